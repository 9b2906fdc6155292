#include "server/core/store/BatchRunner.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>

namespace velmora::server {

namespace {
// A batch that keeps losing races with other transactions is given up after this many runs.
constexpr int kMaxRuns = 8;
}  // namespace

struct BatchRunner::Writer {
  Writer(std::chrono::milliseconds bound, BatchStore& s) : queue(bound), store(s) {}
  WriteQueue queue;
  BatchStore& store;
  // The batch being run, each unit with how it ran in the batch's latest run. Only the writer's
  // thread touches it; a member rather than a local, so that its memory stays from batch to
  // batch.
  struct Entry {
    explicit Entry(WriteJob j) : job(std::move(j)) {}
    WriteJob job;
    bool ran = false;    // the run reached it, and it ended
    bool wrote = false;  // it committed writes into the batch
    std::exception_ptr error;
  };
  std::vector<Entry> batch;
  std::vector<std::int64_t> keys;
  std::thread thread;
};

BatchRunner::BatchRunner(Options options, std::vector<BatchStore*> stores) : options_(options) {
  for (BatchStore* store : stores) writers_.push_back(std::make_unique<Writer>(options_.queueWait, *store));
  for (auto& w : writers_) {
    w->thread = std::thread([this, writer = w.get()] {
      // Named so that an operator's top -H or perf tells a writer from the event loops.
      if (options_.threadName != nullptr) pthread_setname_np(pthread_self(), options_.threadName);
      run(*writer);
    });
  }
}

BatchRunner::~BatchRunner() {
  stopping_.store(true);
  for (auto& w : writers_) w->queue.wake();
  for (auto& w : writers_) w->thread.join();
}

std::size_t BatchRunner::writerFor(std::int64_t key) {
  const std::uint64_t n = writers_.size();
  return static_cast<std::size_t>(key != 0 ? static_cast<std::uint64_t>(key) % n
                                           : nextWriter_.fetch_add(1, std::memory_order_relaxed) % n);
}

void BatchRunner::write(std::int64_t key, WriteUnit unit, WriteDone done) {
  Writer& w = *writers_[writerFor(key)];
  WriteJob job{key, std::move(unit), std::move(done), {}};
  inFlight_.fetch_add(1);
  if (w.queue.push(job)) return;
  ended(1);
  refuse(job.done);
}

bool BatchRunner::admits(std::size_t writer, std::chrono::nanoseconds ahead) {
  return writers_[writer]->queue.admits(ahead);
}

void BatchRunner::writeAdmitted(std::size_t writer, WriteUnit unit, WriteDone done,
                                std::chrono::steady_clock::time_point queuedAt) {
  inFlight_.fetch_add(1);
  writers_[writer]->queue.pushAdmitted({0, std::move(unit), std::move(done), queuedAt});
}

void BatchRunner::refuse(const WriteDone& done) {
  refused_.fetch_add(1, std::memory_order_relaxed);
  if (done) done(std::make_exception_ptr(StoreBusy("writer")));
}

std::chrono::nanoseconds BatchRunner::wait() {
  std::chrono::nanoseconds longest{0};
  for (auto& w : writers_) longest = std::max(longest, w->queue.wait());
  return longest;
}

WriteStats BatchRunner::stats() const {
  return {units_.load(), commits_.load(), retries_.load(), refused_.load()};
}

void BatchRunner::ended(std::size_t units) {
  if (inFlight_.fetch_sub(units) == units && stopping_.load()) {
    for (auto& w : writers_) w->queue.wake();
  }
}

void BatchRunner::run(Writer& w) {
  std::deque<WriteJob> pending;  // taken from the queue, not yet part of a batch
  const auto finished = [this] { return stopping_.load() && inFlight_.load() == 0; };
  for (;;) {
    if (pending.empty() && !w.queue.take(pending, options_.batchUnits, finished)) return;
    runBatch(w, pending);
  }
}

void BatchRunner::runBatch(Writer& w, std::deque<WriteJob>& pending) {
  using Clock = std::chrono::steady_clock;
  using Entry = Writer::Entry;
  std::vector<Entry>& batch = w.batch;
  auto takeIn = [&](std::size_t max) {
    for (std::size_t n = 0; n < max && !pending.empty(); ++n) {
      batch.emplace_back(std::move(pending.front()));
      pending.pop_front();
    }
  };
  // Units the batch will not hold after all go back, in order, before those not yet taken.
  auto giveBack = [&](std::size_t from) {
    for (std::size_t i = batch.size(); i > from; --i) pending.push_front(std::move(batch[i - 1].job));
    batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(from), batch.end());
  };
  takeIn(options_.batchUnits);

  bool savepoints = options_.savepoints;
  BatchVerdict end;
  for (int run = 1;; ++run) {
    for (Entry& e : batch) {
      e.ran = false;
      e.wrote = false;
      e.error = nullptr;
    }
    w.keys.clear();
    for (const Entry& e : batch) {
      if (e.job.key != 0) w.keys.push_back(e.job.key);
    }
    std::sort(w.keys.begin(), w.keys.end());
    w.keys.erase(std::unique(w.keys.begin(), w.keys.end()), w.keys.end());

    BatchVerdict v;
    std::size_t next = 0;  // the units this run has reached
    try {
      w.store.begin(run, w.keys);
    } catch (...) {
      v = w.store.classify(std::current_exception(), BatchStore::Step::Begin);
    }
    std::optional<Clock::time_point> firstWrite;  // when its oldest committed unit committed
    while (v.kind == BatchVerdict::Kind::Go) {
      bool due = false;
      while (next < batch.size()) {
        Entry& e = batch[next++];
        if (run == 1) w.queue.started(Clock::now() - e.job.queuedAt);
        UnitResult r;
        try {
          r = w.store.runUnit(e.job, savepoints);
          e.ran = true;
        } catch (...) {
          r.verdict = w.store.classify(std::current_exception(), BatchStore::Step::Unit);
        }
        e.wrote = r.wrote;
        e.error = r.error;
        v = r.verdict;
        if (v.kind != BatchVerdict::Kind::Go) break;
        if (!options_.batchAge) continue;
        // A batch kept open for the units that arrive is committed on its age, counted from its
        // first committed unit, the one that has waited longest.
        const Clock::time_point now = Clock::now();
        if (r.wrote && !firstWrite) firstWrite = now;
        if (firstWrite && now - *firstWrite >= *options_.batchAge) {
          giveBack(next);
          due = true;
          break;
        }
      }
      if (v.kind != BatchVerdict::Kind::Go || due || !options_.batchAge || batch.size() >= options_.batchUnits) break;
      // Kept open: the units queued meanwhile join it, until nothing waits any more.
      if (!w.queue.takeNow(pending, options_.batchUnits - batch.size())) break;
      takeIn(options_.batchUnits - batch.size());
    }
    if (v.kind == BatchVerdict::Kind::Go) {
      try {
        v = w.store.commit();
      } catch (...) {
        v = w.store.classify(std::current_exception(), BatchStore::Step::Commit);
      }
    }
    w.store.rollback();
    if (v.kind == BatchVerdict::Kind::Again) {
      savepoints = savepoints || v.savepoints;
      continue;
    }
    if (v.kind == BatchVerdict::Kind::Conflict) {
      if (run < kMaxRuns) {
        // Nothing of the batch took effect: its units run again, after a pause that differs
        // from run to run so that two crossing writers do not meet again in step.
        retries_.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(run * 2 + (std::rand() % 5)));
        continue;
      }
      v = BatchVerdict::lost(std::make_exception_ptr(
          StoreError("database: the writes kept losing to other transactions and were rolled back")));
    }
    if (v.kind == BatchVerdict::Kind::Ended) giveBack(next);
    end = std::move(v);
    break;
  }

  const bool committed = end.kind == BatchVerdict::Kind::Go;
  w.store.ended(committed);
  if (committed) {
    std::uint64_t wrote = 0;
    for (const Entry& e : batch) wrote += e.wrote ? 1 : 0;
    if (wrote > 0) {
      commits_.fetch_add(1, std::memory_order_relaxed);
      units_.fetch_add(wrote, std::memory_order_relaxed);
    }
  }
  // Only now, after the commit (or the loss), is any unit of the batch told.
  for (Entry& e : batch) {
    if (!e.job.done) continue;
    std::exception_ptr error = std::move(e.error);
    if (!committed) {
      if (!e.ran || (!error && (e.wrote || !options_.refusalsStand))) error = end.error;
    }
    e.job.done(std::move(error));
  }
  const std::size_t units = batch.size();
  batch.clear();
  // Caught up: nothing waits, however the batch ended (on its age, its size or a failure), and
  // the wait of the unit started last no longer stands for the idle writer's.
  if (pending.empty()) w.queue.caughtUp();
  ended(units);
}

}  // namespace velmora::server
