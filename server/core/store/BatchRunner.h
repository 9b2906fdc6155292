#pragma once
// The stores' one write pipeline, its second half: the writer threads, each taking the units
// queued for it (WriteQueue.h) and running them back to back in one transaction, the batch,
// committed once (one sync, or one flush of the log, for all of them), and only then telling
// each unit it is done. A store supplies what the statements are (BatchStore): how a batch
// begins, how a unit's statements run (inside a savepoint of their own or not), how the batch
// commits and rolls back, and what a failure means; the runner does the rest, the same for
// every store:
//
// - the units of one key (a game) go to one writer, so they run in the order they were handed
//   over; units of no key go to the writers in turn;
// - a batch holds at most a number of units; a writer that keeps it open for the units that
//   arrive meanwhile (SQLite) commits it once nothing waits any more, or once it is full, or
//   once its first committed unit is older than its age limit; otherwise (PostgreSQL) a batch is
//   what the queue held when the writer took it;
// - a batch the store says must run again (a unit must be undone on its own: with savepoints;
//   a deadlock or a serialization failure with another transaction: after a pause, up to eight
//   runs in all) runs its units again from the start, nothing of it having taken effect;
// - once a batch has ended, committed or not, the store's after-commit hooks (the views and the
//   lobby kept in memory) run before any unit of it is told;
// - then each unit hears what stopped it: nothing when it committed into a committed batch, its
//   own exception, or, when the batch was lost (its commit failed, its connection died), why:
//   every unit that wrote hears it (StoreError at a failed commit), and so does every unit the
//   batch never reached.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "server/core/store/WriteQueue.h"

namespace velmora::server {

// What a store tells the runner after a step of a batch.
struct BatchVerdict {
  enum class Kind {
    Go,        // the batch goes on (after commit(): it is committed)
    Again,     // run the batch's units again at once, from the start
    Conflict,  // lost a race with another transaction: run them again after a pause
    Lost,      // the batch is gone: its units hear error (see BatchRunner.h)
    Ended,     // the batch ended by itself, rolled back, after this unit: its units hear error,
               // and the units it had not reached yet start the next batch
  };
  Kind kind = Kind::Go;
  bool savepoints = false;  // Again: and from now on with a savepoint for each unit
  std::exception_ptr error;  // Lost, Ended: what the units hear

  static BatchVerdict go() { return {}; }
  static BatchVerdict again(bool savepoints) { return {Kind::Again, savepoints, nullptr}; }
  static BatchVerdict conflict() { return {Kind::Conflict, false, nullptr}; }
  static BatchVerdict lost(std::exception_ptr error) { return {Kind::Lost, false, std::move(error)}; }
  static BatchVerdict ended(std::exception_ptr error) { return {Kind::Ended, false, std::move(error)}; }
};

// How one unit ran.
struct UnitResult {
  bool wrote = false;        // it committed writes into the batch
  std::exception_ptr error;  // its own, if it threw
  BatchVerdict verdict;      // what it means for the batch
};

// What a store supplies to run its writes: one per writer thread, used only by that thread.
class BatchStore {
 public:
  // Where a failure that classify() is asked about came from.
  enum class Step { Begin, Unit, Commit };
  virtual ~BatchStore() = default;
  // Begins a batch, or a run of it once more (run counts from 1), whose units name these keys
  // (ascending, each once, none 0). Throws on failure (then classify).
  virtual void begin(int run, const std::vector<std::int64_t>& keys) = 0;
  // Runs one unit's statements, inside a savepoint of its own when savepoint (a store whose
  // units always have one may ignore it).
  virtual UnitResult runUnit(WriteJob& job, bool savepoint) = 0;
  // Commits the batch: go() once it is committed, or what to do instead. Throws on failure.
  virtual BatchVerdict commit() = 0;
  // Ends whatever a run of the batch left open (nothing after a commit); never throws.
  virtual void rollback() noexcept = 0;
  // What a failure thrown by a step means for the batch.
  virtual BatchVerdict classify(std::exception_ptr failure, Step step) = 0;
  // The after-commit hooks: the batch has ended, committed or not (its last run's COMMIT is
  // known to have gone through, or it did not), and none of its units has been told yet.
  virtual void ended(bool committed) = 0;
};

class BatchRunner {
 public:
  struct Options {
    std::size_t writers = 1;
    // The longest a unit may wait for its writer to start it (0: no bound).
    std::chrono::milliseconds queueWait{0};
    std::size_t batchUnits = 256;  // the most units a batch holds, refused and failed ones too
    // How long a batch stays open, from its first committed unit, for the units that arrive
    // meanwhile; none: a batch is what the queue held when the writer took it.
    std::optional<std::chrono::microseconds> batchAge;
    bool savepoints = false;  // the units of a new batch run with a savepoint each
    // When a batch is lost, a unit that ran, wrote nothing and threw nothing keeps its answer
    // (true: a refusal stands, it was answered from what it read) or hears the loss too.
    bool refusalsStand = false;
    const char* threadName = nullptr;  // for top -H and perf; none: unnamed
  };
  // One store per writer (options.writers of them), each outliving the runner.
  BatchRunner(Options options, std::vector<BatchStore*> stores);
  // Runs what is queued, commits it and ends: each writer once no unit is left anywhere (a
  // unit that ends on one writer may still hand another to this one).
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // The writer of key (0: the next one in turn).
  std::size_t writerFor(std::int64_t key);
  // Queues unit on the writer of key, or refuses it at once past the bound (done then hears
  // StoreBusy("writer") on the calling thread). done is otherwise called on the writer's
  // thread once the batch holding the unit has ended, so it must be quick and must not wait on
  // the store.
  void write(std::int64_t key, WriteUnit unit, WriteDone done);
  // True when writer would take a unit now that has waited (or will wait) ahead before it.
  bool admits(std::size_t writer, std::chrono::nanoseconds ahead);
  // Queues a unit admitted earlier on writer, its wait counted from queuedAt: never refused.
  void writeAdmitted(std::size_t writer, WriteUnit unit, WriteDone done,
                     std::chrono::steady_clock::time_point queuedAt);
  // Refuses a unit as the bound does: counted, and done hears StoreBusy("writer").
  void refuse(const WriteDone& done);

  // How long a unit handed over now would wait before its writer starts it: the longest of the
  // writers' estimates (see WriteQueue.h).
  std::chrono::nanoseconds wait();
  WriteStats stats() const;

 private:
  struct Writer;
  void run(Writer& w);
  void runBatch(Writer& w, std::deque<WriteJob>& pending);
  void ended(std::size_t units);

  const Options options_;
  std::vector<std::unique_ptr<Writer>> writers_;
  std::atomic<std::uint64_t> nextWriter_{0};
  std::atomic<std::uint64_t> units_{0};
  std::atomic<std::uint64_t> commits_{0};
  std::atomic<std::uint64_t> retries_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> inFlight_{0};  // units queued or running, not yet told
  std::atomic<bool> stopping_{false};
};

}  // namespace velmora::server
