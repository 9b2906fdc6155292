#include "server/core/store/sqlite/SqliteWriter.h"

#include "server/core/store/sqlite/SqliteConnection.h"

namespace velmora::server {

// Every writing unit of work is a savepoint in one transaction of the writer connection, the
// batch. The pipeline's one writer thread takes the queued units in turn and runs them back to
// back. Once nothing waits in the queue, or the batch is full or old, it
// commits the batch, a single sync of the write-ahead log for all of its units, and only then
// tells each of them it is done, the refused ones included, so that no answer rests on a state
// that is not yet durable. Polls read on other connections, which see a batch only once its
// commit has been synced. While a commit syncs, the next units queue up and form the next
// batch.

namespace {
const char* const kRolledBack = "database: the writes could not be committed and were rolled back";
}  // namespace

SqliteWriter::SqliteWriter(std::unique_ptr<SqliteConnection> connection, Options options, RunUnit runUnit,
                           Forget forget, Ended ended)
    : connection_(std::move(connection)),
      runUnit_(std::move(runUnit)),
      forget_(std::move(forget)),
      ended_(std::move(ended)) {
  BatchRunner::Options pipeline;
  pipeline.writers = 1;
  pipeline.queueWait = options.queueWait;
  pipeline.batchUnits = options.batchUnits;
  pipeline.batchAge = options.batchDelay;
  pipeline.savepoints = true;  // every unit is a savepoint (see SqliteStore's unit of work)
  // A refusal of a batch that could not be committed stands: it was answered from what it read.
  pipeline.refusalsStand = true;
  pipeline.threadName = "sqlite-writer";
  runner_ = std::make_unique<BatchRunner>(pipeline, std::vector<BatchStore*>{this});
}

void SqliteWriter::close() { runner_.reset(); }

SqliteWriter::~SqliteWriter() { close(); }

void SqliteWriter::write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) {
  runner_->write(0, std::move(unit), std::move(done));
}

std::chrono::nanoseconds SqliteWriter::wait() { return runner_->wait(); }

SqliteWriteStats SqliteWriter::stats() { return runner_->stats(); }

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
  batchWritten_ = true;
  ++unitsWritten_;
}

// [SECTION] The batch, for the pipeline

void SqliteWriter::begin(int, const std::vector<std::int64_t>&) {
  connection_->run("BEGIN IMMEDIATE");
  batchOpen_ = true;
  batchWritten_ = false;
}

UnitResult SqliteWriter::runUnit(WriteJob& job, bool) {
  UnitResult result;
  const std::uint64_t writtenBefore = unitsWritten_;
  try {
    runUnit_(job.unit);
  } catch (...) {
    result.error = std::current_exception();
  }
  result.wrote = unitsWritten_ > writtenBefore;
  // An error that made SQLite roll back the whole transaction has taken the batch with it; the
  // units not yet run form the next one.
  if (!connection_->inTransaction()) {
    result.verdict = BatchVerdict::ended(std::make_exception_ptr(StoreError(kRolledBack)));
  }
  return result;
}

BatchVerdict SqliteWriter::commit() {
  connection_->run("COMMIT");
  return BatchVerdict::go();
}

void SqliteWriter::rollback() noexcept {
  if (connection_->inTransaction()) connection_->runQuietly("ROLLBACK");
}

BatchVerdict SqliteWriter::classify(std::exception_ptr failure, Step step) {
  // A batch that could not begin: its units hear why. One that could not be committed: those
  // that wrote hear that their writes are gone.
  if (step == Step::Begin) return BatchVerdict::lost(std::move(failure));
  return BatchVerdict::lost(std::make_exception_ptr(StoreError(kRolledBack)));
}

void SqliteWriter::ended(bool committed) {
  if (!batchOpen_) return;  // it never began: nothing changed
  // Before any unit of the batch is answered, polls stop seeing the states it changed (or
  // would have changed, had it not failed): they see the new state where the batch's units
  // knew it, and otherwise the next poll of such a game reads the file.
  if (forget_) {
    for (const auto& [gameId, view] : batchGames_) forget_(gameId, committed && view ? &*view : nullptr);
  }
  batchGames_.clear();
  if (ended_ && (batchWritten_ || !committed)) {
    ended_(committed, *connection_, batchLobbyKnown_ ? &batchLobby_ : nullptr);
  }
  batchLobby_.clear();
  batchLobbyKnown_ = true;
  batchOpen_ = false;
  batchWritten_ = false;
}

}  // namespace velmora::server
