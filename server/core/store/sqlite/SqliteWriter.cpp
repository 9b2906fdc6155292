#include "server/core/store/sqlite/SqliteWriter.h"

#include <pthread.h>

#include <algorithm>

#include "server/core/store/sqlite/SqliteConnection.h"

namespace velmora::server {

// Every writing unit of work is a savepoint in one transaction of the writer connection, the
// batch. One thread, the writer, takes the queued units in turn and runs them back to back (or
// lends its turn to a thread that asked for a unit of work of its own, and waits until that
// unit has ended). Once nothing waits in the queue, or the batch is full or old, it commits the
// batch, a single sync of the write-ahead log for all of its units, and only then tells each
// of them it is done, the refused ones included, so that no answer rests on a state that is not
// yet durable. Polls read on other connections, which see a batch only once its commit has been
// synced. While a commit syncs, the next units queue up and form the next batch.

// The writer's turn lent to a thread that asked for a writing unit of work (begin(Write)).
struct WriterTurn {
  std::mutex mutex;
  std::condition_variable changed;
  bool granted = false;   // the writer waits while the thread holds the turn
  bool returned = false;  // the unit has ended: the writer goes on
};

struct SqliteWriter::QueuedWrite {
  std::function<void(StoreTransaction&)> unit;
  std::function<void(std::exception_ptr)> done;
  std::shared_ptr<WriterTurn> turn;  // instead of a unit: lend the turn to a waiting thread
  std::chrono::steady_clock::time_point queuedAt;
};

namespace {
constexpr int kMaxBatchUnits = 512;
}  // namespace

SqliteWriter::SqliteWriter(std::unique_ptr<SqliteConnection> connection, Options options, RunUnit runUnit,
                           Forget forget, Ended ended)
    : connection_(std::move(connection)),
      options_(options),
      runUnit_(std::move(runUnit)),
      forget_(std::move(forget)),
      ended_(std::move(ended)) {
  thread_ = std::thread([this] {
    // Named so that an operator's top -H or perf tells the writer from the event loops.
    pthread_setname_np(pthread_self(), "sqlite-writer");
    runWriter();
  });
}

SqliteWriter::~SqliteWriter() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  queueWake_.notify_one();
  thread_.join();
}



std::shared_ptr<WriterTurn> SqliteWriter::lend() {
  auto turn = std::make_shared<WriterTurn>();
  writersWaiting_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back({{}, {}, turn, std::chrono::steady_clock::now()});
  }
  queueWake_.notify_one();
  {
    std::unique_lock<std::mutex> lock(turn->mutex);
    turn->changed.wait(lock, [&] { return turn->granted; });
  }
  writersWaiting_.fetch_sub(1);
  return turn;
}

void SqliteWriter::write(std::function<void(StoreTransaction&)> unit,
                        std::function<void(std::exception_ptr)> done) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Past the bound the unit is refused at once: under an overload that would only grow, a
    // prompt refusal is better than an answer after the client has given up.
    if (options_.queueWait.count() > 0 && waitedLocked(now) > options_.queueWait) {
      refusedUnits_.fetch_add(1, std::memory_order_relaxed);
    } else {
      queue_.push_back({std::move(unit), std::move(done), nullptr, now});
      unit = nullptr;
    }
  }
  if (unit) {
    if (done) done(std::make_exception_ptr(StoreBusy("writer")));
    return;
  }
  queueWake_.notify_one();
}

// How long a unit waits before the writer starts it: as long as the one it started last
// waited, or the oldest one it has not yet taken, whichever is longer.
std::chrono::nanoseconds SqliteWriter::waitedLocked(std::chrono::steady_clock::time_point now) const {
  auto waited = std::chrono::nanoseconds(startedWaitNs_.load(std::memory_order_relaxed));
  if (!queue_.empty()) waited = std::max<std::chrono::nanoseconds>(waited, now - queue_.front().queuedAt);
  return waited;
}

std::chrono::nanoseconds SqliteWriter::wait() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(queueMutex_);
  return waitedLocked(now);
}

void SqliteWriter::openBatch() {
  if (!batchOpen_) {
    connection_->run("BEGIN IMMEDIATE");
    batchOpen_ = true;
    batchWritten_ = false;
    batchUnits_ = 0;
    batchWrittenUnits_ = 0;
  }
  ++batchUnits_;
}

void SqliteWriter::touchGame(std::int64_t gameId) {
  if (forget_) batchGames_[gameId].reset();
}

void SqliteWriter::keepGame(std::int64_t gameId, GameView view) {
  if (forget_) batchGames_[gameId] = std::move(view);
}

void SqliteWriter::noteLobby(std::vector<LobbyCache::Change>& changes, bool known) {
  if (!ended_) return;
  batchLobbyKnown_ = batchLobbyKnown_ && known;
  if (batchLobbyKnown_) {
    batchLobby_.insert(batchLobby_.end(), std::make_move_iterator(changes.begin()),
                       std::make_move_iterator(changes.end()));
  }
  changes.clear();
}

const std::optional<GameView>* SqliteWriter::batchChanged(std::int64_t gameId) const {
  auto found = batchGames_.find(gameId);
  return found == batchGames_.end() ? nullptr : &found->second;
}

void SqliteWriter::markBatchWritten() {
  // The batch's age counts from its first committed unit, the one that has waited longest.
  if (!batchWritten_) batchFirstWrite_ = std::chrono::steady_clock::now();
  batchWritten_ = true;
  ++batchWrittenUnits_;
}

void SqliteWriter::returnTurn(WriterTurn& turn, bool batchLost) {
  // Read while the turn is still held: whether this unit's answer rests on writes of the batch.
  const bool mustWait = batchOpen_ && batchWritten_;
  const std::uint64_t batch = batchOpen_ ? batchSeq_ : 0;
  {
    std::lock_guard<std::mutex> lock(turn.mutex);
    turn.returned = true;
  }
  turn.changed.notify_one();
  if (batch == 0 || (!mustWait && !batchLost)) return;
  std::unique_lock<std::mutex> lock(durableMutex_);
  batchEnded_.wait(lock, [&] { return endedBatch_ >= batch; });
  if (failedBatches_.count(batch) > 0)
    throw StoreError("database: the writes could not be committed and were rolled back");
}

void SqliteWriter::runQueued(QueuedWrite& job) {
  startedWaitNs_.store((std::chrono::steady_clock::now() - job.queuedAt).count(), std::memory_order_relaxed);
  if (job.turn) {
    WriterTurn& turn = *job.turn;
    std::unique_lock<std::mutex> lock(turn.mutex);
    turn.granted = true;
    turn.changed.notify_one();
    turn.changed.wait(lock, [&] { return turn.returned; });
  } else {
    std::exception_ptr error;
    const int writtenBefore = batchWrittenUnits_;
    try {
      runUnit_(job.unit);
    } catch (...) {
      error = std::current_exception();
    }
    if (batchOpen_) {
      batchDone_.push_back({std::move(job.done), error, batchWrittenUnits_ > writtenBefore});
    } else if (job.done) {
      job.done(error);  // the batch could not even be opened
    }
  }
  // An error that made SQLite roll back the whole transaction has taken the batch with it.
  if (batchOpen_ && !connection_->inTransaction()) failBatch();
}

void SqliteWriter::runWriter() {
  std::deque<QueuedWrite>& jobs = taken_;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      if (!batchOpen_) queueWake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() && !batchOpen_) return;  // stopping, and everything has been run
      jobs.swap(queue_);
    }
    for (QueuedWrite& job : jobs) {
      runQueued(job);
      if (batchOpen_ &&
          (batchUnits_ >= kMaxBatchUnits ||
           (batchWritten_ &&
            std::chrono::steady_clock::now() - batchFirstWrite_ >= options_.batchDelay))) {
        commitBatch();
      }
    }
    jobs.clear();
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      more = !queue_.empty();
      // Caught up: nothing waits, whether the last unit left its batch open or ended it on its
      // age. Else the wait of the last unit started would stand for the idle writer's, and
      // could refuse every write to come.
      if (!more) startedWaitNs_.store(0, std::memory_order_relaxed);
    }
    if (batchOpen_ && !more) commitBatch();
  }
}

void SqliteWriter::commitBatch() {
  try {
    connection_->run("COMMIT");
  } catch (const StoreError&) {
    failBatch();
    return;
  }
  endBatch(true);
}

void SqliteWriter::failBatch() {
  if (connection_->inTransaction()) connection_->runQuietly("ROLLBACK");
  endBatch(false);
}

void SqliteWriter::endBatch(bool committed) {
  // Before any unit of the batch is answered, polls stop seeing the states it changed (or
  // would have changed, had it not failed): they see the new state where the batch's units
  // knew it, and otherwise the next poll of such a game reads the file.
  for (const auto& [gameId, view] : batchGames_) forget_(gameId, committed && view ? &*view : nullptr);
  batchGames_.clear();
  if (ended_ && (batchWritten_ || !committed)) {
    ended_(committed, *connection_, batchLobbyKnown_ ? &batchLobby_ : nullptr);
  }
  batchLobby_.clear();
  batchLobbyKnown_ = true;
  const std::uint64_t batch = batchSeq_++;
  batchOpen_ = false;
  if (committed && batchWritten_) {
    commits_.fetch_add(1);
    unitsCommitted_.fetch_add(static_cast<std::uint64_t>(batchWrittenUnits_));
  }
  {
    std::lock_guard<std::mutex> lock(durableMutex_);
    endedBatch_ = batch;
    if (!committed) failedBatches_.insert(batch);
    // Every unit of an older batch has long been woken.
    while (!failedBatches_.empty() && *failedBatches_.begin() + 1024 < batch)
      failedBatches_.erase(failedBatches_.begin());
  }
  batchEnded_.notify_all();
  // The queued units of the batch: a refusal stands (it was answered from what the unit
  // read), written units of a failed batch hear that their writes are gone.
  std::vector<BatchDone> done;
  done.swap(batchDone_);
  for (BatchDone& unit : done) {
    if (!unit.done) continue;
    if (!committed && unit.wrote && !unit.error) {
      unit.error = std::make_exception_ptr(
          StoreError("database: the writes could not be committed and were rolled back"));
    }
    unit.done(unit.error);
  }
}

SqliteWriteStats SqliteWriter::stats() {
  return {unitsCommitted_.load(), commits_.load(), refusedUnits_.load()};
}

int SqliteWriter::waiting() const { return writersWaiting_.load(); }

}  // namespace velmora::server
