#include "server/core/store/postgres/PgWriters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/core/store/postgres/PgConnection.h"

namespace velmora::server {

namespace {
constexpr std::size_t kMaxBatchUnits = 256;
// A batch that keeps losing races with other transactions is given up after this many runs.
constexpr int kMaxRuns = 8;
}  // namespace

PgWriters::PgWriters(std::size_t writers, std::chrono::milliseconds queueWait, Connect connect, RunUnit runUnit,
                     BeforeCommit beforeCommit, BatchHook afterCommit, LockGames lockGames)
    : queueWait_(queueWait),
      connect_(std::move(connect)),
      runUnit_(std::move(runUnit)),
      beforeCommit_(std::move(beforeCommit)),
      afterCommit_(std::move(afterCommit)),
      lockGames_(std::move(lockGames)) {
  writers = std::max<std::size_t>(writers, 1);
  for (std::size_t i = 0; i < writers; ++i) writers_.push_back(std::make_unique<Writer>());
  for (auto& w : writers_) w->thread = std::thread([this, writer = w.get()] { run(*writer); });
}

PgWriters::~PgWriters() {
  for (auto& w : writers_) {
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      w->stopping = true;
    }
    w->wake.notify_one();
  }
  for (auto& w : writers_) w->thread.join();
}

std::chrono::nanoseconds PgWriters::waitedLocked(const Writer& w, std::chrono::steady_clock::time_point now) {
  auto waited = std::chrono::nanoseconds(w.startedWaitNs.load(std::memory_order_relaxed));
  if (!w.queue.empty()) waited = std::max<std::chrono::nanoseconds>(waited, now - w.queue.front().queuedAt);
  return waited;
}

void PgWriters::write(std::int64_t key, Unit unit, Done done) {
  const std::size_t index =
      key != 0 ? static_cast<std::size_t>(static_cast<std::uint64_t>(key) % writers_.size())
               : static_cast<std::size_t>(nextWriter_.fetch_add(1, std::memory_order_relaxed) % writers_.size());
  Writer& w = *writers_[index];
  const auto now = std::chrono::steady_clock::now();
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    // Past the bound the unit is refused at once: an answer after the client has given up is
    // worse than a prompt refusal.
    if (queueWait_.count() > 0 && waitedLocked(w, now) > queueWait_) {
      refused = true;
    } else {
      inFlight_.fetch_add(1);
      w.queue.push_back({key, std::move(unit), std::move(done), now});
    }
  }
  if (refused) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    if (done) done(std::make_exception_ptr(StoreBusy("writer")));
    return;
  }
  w.wake.notify_one();
}

std::chrono::nanoseconds PgWriters::wait() {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::nanoseconds longest{0};
  for (auto& w : writers_) {
    std::lock_guard<std::mutex> lock(w->mutex);
    longest = std::max(longest, waitedLocked(*w, now));
  }
  return longest;
}

PgWriteStats PgWriters::stats() const {
  return {units_.load(), commits_.load(), retries_.load(), refused_.load()};
}

void PgWriters::run(Writer& w) {
  std::vector<Job> jobs;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      // A stopping writer ends once no unit is left anywhere: a unit that ends on one writer
      // may still hand another to this one (see PostgresStore's deferred units).
      while (w.queue.empty() && !(w.stopping && inFlight_.load() == 0)) {
        w.wake.wait_for(lock, std::chrono::milliseconds(w.stopping ? 5 : 1000));
      }
      if (w.queue.empty()) return;
      w.startedWaitNs.store((std::chrono::steady_clock::now() - w.queue.front().queuedAt).count(),
                            std::memory_order_relaxed);
      while (!w.queue.empty() && jobs.size() < kMaxBatchUnits) {
        jobs.push_back(std::move(w.queue.front()));
        w.queue.pop_front();
      }
    }
    runBatch(w, jobs);
    jobs.clear();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.queue.empty()) w.startedWaitNs.store(0, std::memory_order_relaxed);  // caught up
  }
}

void PgWriters::runBatch(Writer& w, std::vector<Job>& jobs) {
  struct Outcome {
    std::exception_ptr error;  // the unit's own, if it threw
    bool wrote = false;        // it committed writes into the batch
  };
  std::vector<Outcome> outcomes(jobs.size());
  std::exception_ptr lost;  // what took the whole batch with it
  PgBatchNotes notes;
  bool committing = false;  // the COMMIT was sent: the batch's writes may have taken effect
  bool committed = false;   // and it answered that the transaction committed
  // A unit must be undone on its own: the batch runs once more with a savepoint for each unit
  // (savepoints), and, when a statement whose answer was not waited for failed, with every
  // statement waited for (careful), so that the failure is told to the unit it belongs to.
  bool savepoints = false;
  bool careful = false;
  bool reconnected = false;
  for (int runs = 1;; ++runs) {
    std::fill(outcomes.begin(), outcomes.end(), Outcome{});
    lost = nullptr;
    notes = PgBatchNotes{};
    committing = false;
    committed = false;
    bool conflict = false;
    bool again = false;  // run the batch once more, not for a lost race
    bool kept = false;   // the connection is one kept from an earlier batch
    std::uint64_t mark = 0;
    try {
      if (w.connection && w.connection->unusable()) w.connection.reset();
      kept = w.connection != nullptr;
      if (!w.connection) w.connection = connect_();
      PgConnection& c = *w.connection;
      mark = c.roundTrips();
      c.deferNothing(careful);
      c.clearConflict();
      c.clearDeferredFailed();
      // BEGIN and each SAVEPOINT go out with the unit's first statement, and the end of one
      // unit with the first statement of the next: a unit costs only the round trips whose
      // answers it reads.
      c.defer("BEGIN");
      if (lockGames_ && !careful) {
        std::vector<std::int64_t> games;
        for (const Job& job : jobs) {
          if (job.key != 0) games.push_back(job.key);
        }
        std::sort(games.begin(), games.end());
        games.erase(std::unique(games.begin(), games.end()), games.end());
        if (!games.empty()) lockGames_(c, games, notes);
      }
      for (std::size_t i = 0; i < jobs.size() && !conflict && !again; ++i) {
        UnitRun run{savepoints};
        if (savepoints) c.defer("SAVEPOINT unit");
        bool committed = false;
        bool databaseFailed = false;
        try {
          committed = runUnit_(c, jobs[i].unit, notes, run);
        } catch (const StoreError&) {
          outcomes[i].error = std::current_exception();
          databaseFailed = true;
        } catch (...) {
          outcomes[i].error = std::current_exception();
        }
        if (c.conflicted()) {
          conflict = true;
        } else if (c.broken()) {
          throw StoreUnavailable("database: the connection was lost");
        } else if (c.deferredFailed()) {
          again = savepoints = careful = true;
        } else if (committed) {
          outcomes[i].wrote = true;
        } else if (savepoints) {
          // What the unit did not commit is undone, and only that.
          c.defer("ROLLBACK TO SAVEPOINT unit");
          c.defer("RELEASE SAVEPOINT unit");
        } else if (run.wrote || databaseFailed) {
          // Its writes, or the failed statement, would stay in the batch without a savepoint.
          again = savepoints = true;
        }
      }
      if (!conflict && !again) {
        if (beforeCommit_) beforeCommit_(c, notes);
        committing = true;
        // A transaction that failed answers its COMMIT with ROLLBACK rather than an error.
        PgResult done = c.run("COMMIT");
        committed = std::strcmp(PQcmdStatus(const_cast<PGresult*>(done.raw())), "COMMIT") == 0;
        if (!committed) {
          // Nothing of the batch took effect, although no unit saw a failure of its own (one
          // caught it and went on): never answer its units as done. The batch runs once more
          // with a savepoint for each unit and every statement waited for; if it is rolled back
          // then too, its units are told so.
          if (careful) throw StoreError("database: the transaction was rolled back at its commit");
          again = savepoints = careful = true;
        }
      }
    } catch (const StoreError&) {
      PgConnection* c = w.connection.get();
      if (c && c->conflicted()) {
        conflict = true;
      } else if (c && c->deferredFailed() && !c->broken()) {
        // A failure of a statement sent before the COMMIT: the COMMIT did not run.
        again = savepoints = careful = true;
      } else if (c && c->broken() && kept && !reconnected && !committing && c->roundTrips() == mark) {
        // A connection kept from an earlier batch may just have outlived a restart of the
        // database: nothing of this batch has run, so it starts once more on a new one.
        again = true;
        reconnected = true;
      } else {
        lost = std::current_exception();
      }
    }
    if (w.connection) w.connection->rollbackQuietly();
    if (w.connection && w.connection->broken()) w.connection.reset();  // connect again next time
    if (again && !conflict) continue;
    if (conflict) {
      if (runs < kMaxRuns) {
        // Nothing of the batch took effect: its units run again, after a pause that differs
        // from run to run so that two crossing writers do not meet again in step.
        retries_.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(runs * 2 + (std::rand() % 5)));
        continue;
      }
      lost = std::make_exception_ptr(
          StoreError("database: the writes kept losing to other transactions and were rolled back"));
    }
    break;
  }
  if (afterCommit_) afterCommit_(notes, !lost && committed);
  if (!lost) {
    std::uint64_t wrote = 0;
    for (const Outcome& o : outcomes) wrote += o.wrote ? 1 : 0;
    if (wrote > 0) {
      commits_.fetch_add(1, std::memory_order_relaxed);
      units_.fetch_add(wrote, std::memory_order_relaxed);
    }
  }
  // Only now, after the commit (or the loss), is any unit of the batch told. A refusal stands
  // (it was answered from what the unit read); writes of a lost batch are gone.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].done) continue;
    std::exception_ptr error = outcomes[i].error;
    if (lost && (outcomes[i].wrote || !error)) error = lost;
    jobs[i].done(error);
  }
  inFlight_.fetch_sub(jobs.size());
}

}  // namespace velmora::server
