#pragma once
// The SQLite store's writer: the one way into the file's writes, with group commit, on the
// stores' write pipeline (server/core/store/BatchRunner.h) with one writer thread. The thread
// runs the writing units of work one after another in the order they were handed over (write()
// queues one), each a savepoint of the batch the writer connection has open (BEGIN IMMEDIATE). When none waits any more (or
// the batch is full or old) the pipeline commits the batch, one sync of the log for all of its
// units, and only then tells each unit it is done. A unit that would wait longer than the
// queue's bound is refused at once with StoreBusy ("writer"). What is SQLite's own lives here:
// the batch's statements, the games and the lobby changes its units noted for the poll cache
// and the lobby list (handed to Forget and Ended before any unit is told).

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/BatchRunner.h"
#include "server/core/store/WriteQueue.h"
#include "server/core/store/sqlite/LobbyCache.h"

namespace velmora::server {

class SqliteConnection;

// Writing units committed and the commits (syncs) that made them durable, since opening, and
// the units refused at once, the queue being over its bound (retries: always 0 on SQLite).
using SqliteWriteStats = WriteStats;

class SqliteWriter final : private BatchStore {
 public:
  struct Options {
    std::chrono::microseconds batchDelay;  // the longest a batch stays open from its first write
    std::size_t batchUnits;                // the most units a batch holds
    std::chrono::milliseconds queueWait;   // the queue's bound (0: none)
  };
  // Runs a queued unit as a writing unit of work on the writer connection (the store makes the
  // unit of work; it calls markBatchWritten and the rest below).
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
  // Runs what is queued, commits it and ends; after it only the destructor may be called.
  void close();
  // The same, unless close() has already.
  ~SqliteWriter() override;
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  // The writer connection: used only by the writer thread.
  SqliteConnection& connection() { return *connection_; }

  void write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done);

  // Called by the writing units of work, on the writer thread.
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

  SqliteWriteStats stats();
  // How long a unit handed over now would wait before the writer starts it, as the queue's
  // bound measures it (0 once the writer has caught up).
  std::chrono::nanoseconds wait();

 private:
  // The batch's statements, for the pipeline (see BatchRunner.h).
  void begin(int run, const std::vector<std::int64_t>& keys) override;
  UnitResult runUnit(WriteJob& job, bool savepoint) override;
  BatchVerdict commit() override;
  void rollback() noexcept override;
  BatchVerdict classify(std::exception_ptr failure, Step step) override;
  void ended(bool committed) override;

  std::unique_ptr<SqliteConnection> connection_;
  RunUnit runUnit_;
  Forget forget_;
  Ended ended_;

  // The batch: touched only by the writer thread.
  bool batchOpen_ = false;
  bool batchWritten_ = false;           // a unit has committed into it
  std::uint64_t unitsWritten_ = 0;      // units that committed into a batch, ever
  // The games changed by the batch, with their states where its units knew them whole.
  std::unordered_map<std::int64_t, std::optional<GameView>> batchGames_;
  std::vector<LobbyCache::Change> batchLobby_;  // what its units did to the lobby
  bool batchLobbyKnown_ = true;                 // and whether they noted all of it

  std::unique_ptr<BatchRunner> runner_;  // last: it runs and ends what is queued first
};

}  // namespace velmora::server
