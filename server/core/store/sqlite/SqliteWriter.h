#pragma once
// The SQLite store's writer: the one way into the file's writes, with group commit. One thread
// runs the writing units of work one after another in the order they were handed over (write()
// queues one; lend() queues a turn for the calling thread and waits for it), each a savepoint
// of the batch the writer connection has open. When none waits any more (or the batch is full
// or old) it commits the batch, one sync of the log for all of its units, and only then tells
// each unit it is done. A unit that would wait longer than the queue's bound is refused at
// once with StoreBusy ("writer").

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/sqlite/LobbyCache.h"

namespace velmora::server {

class SqliteConnection;
struct WriterTurn;

// Writing units committed and the commits (syncs) that made them durable, since opening.
struct SqliteWriteStats {
  std::uint64_t units = 0;
  std::uint64_t commits = 0;
  std::uint64_t refused = 0;  // units refused at once, the queue being over its bound
};

class SqliteWriter {
 public:
  struct Options {
    std::chrono::microseconds batchDelay;  // the longest a batch stays open from its first write
    std::chrono::milliseconds queueWait;   // the queue's bound (0: none)
  };
  // Runs a queued unit as a writing unit of work on the writer connection (the store makes the
  // unit of work; it calls openBatch and the rest below).
  using RunUnit = std::function<void(const std::function<void(StoreTransaction&)>& unit)>;
  // Told, before any unit of an ended batch hears of it, of each game the batch changed, with
  // the game's whole state after a committed batch when its units knew it (the poll cache keeps
  // it), or null (the poll cache drops the game); none when empty.
  using Forget = std::function<void(std::int64_t gameId, const GameView* kept)>;
  // Told, likewise, that a batch with writes has ended, committed (the lobby list takes the
  // batch's changes, null when a unit changed the games in a way it did not note, or is read
  // anew on the writer connection, which then holds the batch's state) or not (the lobby list
  // drops what it kept); none when empty. Runs on the writer thread with the connection outside
  // any transaction.
  using Ended = std::function<void(bool committed, SqliteConnection& connection,
                                   const std::vector<LobbyCache::Change>* lobbyChanges)>;

  // Takes the writer connection and starts the thread.
  SqliteWriter(std::unique_ptr<SqliteConnection> connection, Options options, RunUnit runUnit, Forget forget,
               Ended ended = {});
  // Runs what is queued, commits it and ends.
  ~SqliteWriter();
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  // The writer connection: used only by the writer thread, or by the thread it has lent its
  // turn to (the hand-over of the turn orders the two).
  SqliteConnection& connection() { return *connection_; }

  void write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done);
  // Queues a turn for the calling thread and waits until the writer grants it.
  std::shared_ptr<WriterTurn> lend();

  // Called by the writing units of work, on whichever thread holds the writer's turn.
  void openBatch();
  void markBatchWritten();
  // Notes a game the current batch changes (see Forget); the state kept for it so far, if any,
  // no longer holds.
  void touchGame(std::int64_t gameId);
  // The whole state of a game that a unit which has just committed into the batch changed, as
  // the file will hold it once the batch is durable, unless a later unit changes it again.
  void keepGame(std::int64_t gameId, GameView view);
  // What the open batch has done to a game, for a writing unit that would read it: nothing
  // (null), or changed it to the state held, empty when its units did not know it whole (then
  // only the file knows it).
  const std::optional<GameView>* batchChanged(std::int64_t gameId) const;
  // What a unit that has just committed into the batch did to the lobby, in order (taken from
  // changes); known false when it changed games it did not read, so that only the file knows
  // what the lobby became.
  void noteLobby(std::vector<LobbyCache::Change>& changes, bool known);
  // The unit's end for a thread that took a turn: gives the turn back to the writer and, when
  // the batch holds writes the caller's answer rests on, waits until it is durable. Throws
  // StoreError when that batch could not be committed.
  void returnTurn(WriterTurn& turn, bool batchLost);

  SqliteWriteStats stats();
  // How long a unit handed over now would wait before the writer starts it, as the queue's
  // bound measures it (0 once the writer has caught up).
  std::chrono::nanoseconds wait();
  // Writers waiting for their turn at this moment (tests use it to line writers up).
  int waiting() const;

 private:
  struct QueuedWrite;
  // The wait estimate of wait(), with queueMutex_ held.
  std::chrono::nanoseconds waitedLocked(std::chrono::steady_clock::time_point now) const;
  void runWriter();
  void runQueued(QueuedWrite& job);
  void commitBatch();
  void failBatch();
  void endBatch(bool committed);

  std::unique_ptr<SqliteConnection> connection_;
  Options options_;
  RunUnit runUnit_;
  Forget forget_;
  Ended ended_;

  // The batch: touched only by the thread that holds the writer's turn.
  bool batchOpen_ = false;
  bool batchWritten_ = false;
  int batchUnits_ = 0;         // units that have taken part, refused ones included
  int batchWrittenUnits_ = 0;  // units that have committed into it
  std::uint64_t batchSeq_ = 1;
  std::chrono::steady_clock::time_point batchFirstWrite_;  // its oldest committed unit
  // The games changed by the batch, with their states where its units knew them whole.
  std::unordered_map<std::int64_t, std::optional<GameView>> batchGames_;
  std::vector<LobbyCache::Change> batchLobby_;  // what its units did to the lobby
  bool batchLobbyKnown_ = true;                 // and whether they noted all of it
  // The queued units of the open batch, told of its end once it is durable (or lost).
  struct BatchDone {
    std::function<void(std::exception_ptr)> done;
    std::exception_ptr error;  // the unit's own, if it threw
    bool wrote = false;        // it committed writes into the batch
  };
  std::vector<BatchDone> batchDone_;
  std::atomic<std::uint64_t> commits_{0};
  std::atomic<std::uint64_t> unitsCommitted_{0};

  // The queue the writer takes its work from.
  std::mutex queueMutex_;
  std::condition_variable queueWake_;
  std::deque<QueuedWrite> queue_;
  // The units the writer took from queue_ for its current turn, swapped with it each turn so
  // that neither queue gives its memory back. Only the writer's thread touches it; a member
  // rather than a local of that thread, so that both buffers belong to the writer from its
  // construction to its end.
  std::deque<QueuedWrite> taken_;
  std::atomic<int> writersWaiting_{0};          // threads waiting for their turn
  std::atomic<std::int64_t> startedWaitNs_{0};  // how long the unit started last had waited
  std::atomic<std::uint64_t> refusedUnits_{0};  // units refused past the queue's bound
  bool stopping_ = false;

  // The end of each batch, for the threads whose units wait on it.
  std::mutex durableMutex_;
  std::condition_variable batchEnded_;
  std::uint64_t endedBatch_ = 0;           // every batch up to this one has ended
  std::set<std::uint64_t> failedBatches_;  // the recent ones that were rolled back

  std::thread thread_;
};

}  // namespace velmora::server
