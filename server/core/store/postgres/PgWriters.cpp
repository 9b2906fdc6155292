#include "server/core/store/postgres/PgWriters.h"

#include <algorithm>
#include <cstring>

#include "server/core/store/postgres/PgConnection.h"

namespace velmora::server {

// One writer's batches on its own connection, for the pipeline (see BatchRunner.h).
class PgWriters::Writer final : public BatchStore {
 public:
  explicit Writer(PgWriters& writers) : writers_(writers) {}

  void begin(int run, const std::vector<std::int64_t>& keys) override {
    if (run == 1) {
      careful_ = false;
      reconnected_ = false;
    }
    notes_ = PgBatchNotes{};
    committing_ = false;
    kept_ = false;
    if (connection_ && connection_->unusable()) connection_.reset();
    kept_ = connection_ != nullptr;
    if (!connection_) connection_ = writers_.connect_();
    PgConnection& c = *connection_;
    mark_ = c.roundTrips();
    c.deferNothing(careful_);
    c.clearConflict();
    c.clearDeferredFailed();
    // BEGIN and each SAVEPOINT go out with the unit's first statement, and the end of one
    // unit with the first statement of the next: a unit costs only the round trips whose
    // answers it reads.
    c.defer("BEGIN");
    if (writers_.lockGames_ && !careful_ && !keys.empty()) writers_.lockGames_(c, keys, notes_);
  }

  UnitResult runUnit(WriteJob& job, bool savepoint) override {
    UnitResult result;
    try {
      PgConnection& c = *connection_;
      UnitRun run{savepoint};
      if (savepoint) c.defer("SAVEPOINT unit");
      bool committed = false;
      bool databaseFailed = false;
      try {
        committed = writers_.runUnit_(c, job.unit, notes_, run);
      } catch (const StoreError&) {
        result.error = std::current_exception();
        databaseFailed = true;
      } catch (...) {
        result.error = std::current_exception();
      }
      if (c.conflicted()) {
        result.verdict = BatchVerdict::conflict();
      } else if (c.broken()) {
        throw StoreUnavailable("database: the connection was lost");
      } else if (c.deferredFailed()) {
        // A statement sent without waiting failed: which unit it belongs to is known only with
        // every statement waited for.
        careful_ = true;
        result.verdict = BatchVerdict::again(true);
      } else if (committed) {
        result.wrote = true;
      } else if (savepoint) {
        // What the unit did not commit is undone, and only that.
        c.defer("ROLLBACK TO SAVEPOINT unit");
        c.defer("RELEASE SAVEPOINT unit");
      } else if (run.wrote || databaseFailed) {
        // Its writes, or the failed statement, would stay in the batch without a savepoint.
        result.verdict = BatchVerdict::again(true);
      }
    } catch (const StoreError&) {
      result.verdict = classify(std::current_exception(), Step::Unit);
    }
    return result;
  }

  BatchVerdict commit() override {
    PgConnection& c = *connection_;
    if (writers_.beforeCommit_) writers_.beforeCommit_(c, notes_);
    committing_ = true;
    // A transaction that failed answers its COMMIT with ROLLBACK rather than an error.
    PgResult done = c.run("COMMIT");
    if (std::strcmp(PQcmdStatus(const_cast<PGresult*>(done.raw())), "COMMIT") == 0) return BatchVerdict::go();
    // Nothing of the batch took effect, although no unit saw a failure of its own (one caught
    // it and went on): never answer its units as done. The batch runs once more with a
    // savepoint for each unit and every statement waited for; if it is rolled back then too,
    // its units are told so.
    if (careful_) throw StoreError("database: the transaction was rolled back at its commit");
    careful_ = true;
    return BatchVerdict::again(true);
  }

  void rollback() noexcept override {
    if (connection_) connection_->rollbackQuietly();
    if (connection_ && connection_->broken()) connection_.reset();  // connect again next time
  }

  BatchVerdict classify(std::exception_ptr failure, Step) override {
    try {
      std::rethrow_exception(failure);
    } catch (const StoreError&) {
      PgConnection* c = connection_.get();
      if (c && c->conflicted()) return BatchVerdict::conflict();
      if (c && c->deferredFailed() && !c->broken()) {
        // A failure of a statement sent before the COMMIT: the COMMIT did not run.
        careful_ = true;
        return BatchVerdict::again(true);
      }
      if (c && c->broken() && kept_ && !reconnected_ && !committing_ && c->roundTrips() == mark_) {
        // A connection kept from an earlier batch may just have outlived a restart of the
        // database: nothing of this batch has run, so it starts once more on a new one.
        reconnected_ = true;
        return BatchVerdict::again(false);
      }
    } catch (...) {
    }
    return BatchVerdict::lost(std::move(failure));
  }

  void ended(bool committed) override {
    if (writers_.afterCommit_) writers_.afterCommit_(notes_, committed);
  }

 private:
  PgWriters& writers_;
  std::unique_ptr<PgConnection> connection_;  // the writer thread's alone
  PgBatchNotes notes_;
  // A unit must be undone on its own: the batch runs once more with a savepoint for each unit
  // (the pipeline's), and, when a statement whose answer was not waited for failed, with every
  // statement waited for (careful), so that the failure is told to the unit it belongs to.
  bool careful_ = false;
  bool reconnected_ = false;  // this batch has connected again once
  bool kept_ = false;         // the connection is one kept from an earlier batch
  bool committing_ = false;   // the COMMIT was sent: the batch's writes may have taken effect
  std::uint64_t mark_ = 0;  // the connection's round trips when the run began
};

PgWriters::PgWriters(std::size_t writers, std::chrono::milliseconds queueWait, Connect connect, RunUnit runUnit,
                     BeforeCommit beforeCommit, BatchHook afterCommit, LockGames lockGames, std::size_t batchUnits)
    : connect_(std::move(connect)),
      runUnit_(std::move(runUnit)),
      beforeCommit_(std::move(beforeCommit)),
      afterCommit_(std::move(afterCommit)),
      lockGames_(std::move(lockGames)) {
  BatchRunner::Options options;
  options.writers = std::max<std::size_t>(writers, 1);
  options.queueWait = queueWait;
  options.batchUnits = std::max<std::size_t>(batchUnits, 1);
  // A batch is what the queue held when the writer took it; its units start without savepoints;
  // a lost batch's refusals hear of the loss too.
  options.batchAge = std::nullopt;
  options.savepoints = false;
  options.refusalsStand = false;
  std::vector<BatchStore*> stores;
  for (std::size_t i = 0; i < options.writers; ++i) {
    writers_.push_back(std::make_unique<Writer>(*this));
    stores.push_back(writers_.back().get());
  }
  runner_ = std::make_unique<BatchRunner>(options, std::move(stores));
}

// The pipeline runs and answers what is queued before the writers' connections close.
PgWriters::~PgWriters() { runner_.reset(); }

void PgWriters::write(std::int64_t key, Unit unit, Done done) { runner_->write(key, std::move(unit), std::move(done)); }

void PgWriters::writeAdmitted(std::size_t writer, Unit unit, Done done, std::chrono::steady_clock::time_point queuedAt) {
  runner_->writeAdmitted(writer, std::move(unit), std::move(done), queuedAt);
}

PgWriteStats PgWriters::stats() const { return runner_->stats(); }

std::chrono::nanoseconds PgWriters::wait() { return runner_->wait(); }

}  // namespace velmora::server
