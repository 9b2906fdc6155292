#pragma once
// The PostgreSQL store's writers: a few threads of the stores' write pipeline
// (server/core/store/BatchRunner.h), each with a connection of its own, that run the writing
// units of work so that no event loop waits on the database. A unit goes to the writer its key
// names (a game's units always to the same one, so they run in the order they were handed
// over; units without a key go to the writers in turn). A writer takes what is queued for it
// (up to its batch limit, 256 units as PostgresStore sets it) and runs it back to back in one
// transaction, commits that transaction once (one flush of the log for all of them) and only
// then tells each unit it is done. A unit that would wait longer than the queue's bound is
// refused at once with StoreBusy ("writer").
//
// What is PostgreSQL's own lives here, as the pipeline's BatchStore: the units run without
// savepoints as long as each one either commits or writes nothing (as the rules' units do); a
// unit that wrote and then did not commit, or whose statement failed, runs the batch once more
// with a savepoint for each unit, so that a unit that throws rolls back its own writes only.
// The connection is in pipeline mode: the BEGIN and the units' writes whose answers they do not
// read go out with the next statement that is waited for, so that a unit costs only the round
// trips whose answers it reads, and a failure of one of them runs the batch once more with
// savepoints and every statement waited for, so that it reaches the unit it belongs to. The
// games the batch's units are keyed on are locked and read at its start, all in one round trip
// (in ascending order, as every writer locks them), so that a batch of moves costs two round
// trips, that one and its COMMIT's (see PgBatchLocks.cpp for the games' moves). A
// deadlock or a serialization failure, at any point of the batch, runs the batch's units again
// from the start (the pipeline pauses between runs, and gives up after eight); a COMMIT the
// database answers with ROLLBACK runs it once more with every statement waited for, and then
// tells every unit of it that did not fail on its own that the batch is gone (a lost batch's
// refusals too: what they read may be gone with it); a lost connection answers the batch's
// units with StoreUnavailable, and the writer connects again for its next batch (at once, for
// a kept connection that failed before anything of the batch ran: it may have outlived a
// restart of the database).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/BatchRunner.h"
#include "server/core/store/postgres/PgConnection.h"
#include "server/core/store/postgres/PgLobby.h"

namespace velmora::server {

// What the units of one batch leave for its commit: the games they change that another instance
// named as the holder of their views when the units locked them (game id to holder), which the
// commit first has stop answering them from memory, and the games they change, whose views in
// memory are replaced or dropped once the commit is through.
// Also what the batch read at its start: for each game its units are keyed on, the game's
// locked row, the holder it names and its moves (see PgWriters::LockGames).
struct PgBatchNotes {
  std::map<std::int64_t, std::string> foreignHolders;
  // A game the units change: when its last write was ordered (a number taken once its row lock
  // was held, so that of two writes of one game the later commit has the larger one), whether
  // that write named this instance as the holder of the game's view (it left the game running),
  // and the game's whole state after it, when the unit that wrote last knew it (it read the
  // locked row and its moves and wrote the rest itself).
  struct Change {
    std::uint64_t order = 0;
    bool claimed = false;
    std::optional<GameView> state;
  };
  std::map<std::int64_t, Change> changed;
  struct Locked {
    std::optional<GameRecord> row;      // none: there is no such game
    std::optional<std::string> holder;  // the holder of its view that the row names, if any
    std::optional<std::vector<MoveRecord>> moves;  // none: not known (read by a unit that needs them)
  };
  std::map<std::int64_t, Locked> locked;
  // The players' results the units added (wins, losses, draws by player), written just before
  // the commit in ascending order of players, so that writers never lock two players in
  // opposite orders.
  struct Results {
    int wins = 0;
    int losses = 0;
    int draws = 0;
    void add(int w, int l, int d) {
      wins += w;
      losses += l;
      draws += d;
    }
  };
  std::map<std::int64_t, Results> results;
  // What the units' writes changed of the lobby, applied to its list in memory once the commit
  // is through (see PgLobby).
  std::vector<PgLobby::Change> lobby;
};

// Units committed, the commits that held them, the batches run again and the units refused,
// since opening.
using PgWriteStats = WriteStats;

class PgWriters {
 public:
  using Unit = std::function<void(StoreTransaction&)>;
  using Done = std::function<void(std::exception_ptr)>;
  using Connect = std::function<std::unique_ptr<PgConnection>()>;
  // How the writer runs a unit: inside a savepoint of its own, or not (a unit that commits, or
  // writes nothing, needs none); the unit tells whether it sent any write.
  struct UnitRun {
    bool savepoint = false;
    bool wrote = false;
  };
  // Runs unit on connection (inside the savepoint the writer has opened, when run.savepoint);
  // true when the unit committed (its writes belong to the batch), and then it has added what
  // it leaves for the commit to notes.
  using RunUnit = std::function<bool(PgConnection& connection, const Unit& unit, PgBatchNotes& notes, UnitRun& run)>;
  // Called on the writer's thread once the batch has ended, before any unit is told: committed
  // when its COMMIT is known to have gone through, false when it did not or its outcome is unknown.
  using BatchHook = std::function<void(const PgBatchNotes& notes, bool committed)>;
  // Called just before the batch's COMMIT, on its connection.
  using BeforeCommit = std::function<void(PgConnection& connection, const PgBatchNotes& notes)>;
  // Called once a batch has begun, with the games its units are keyed on (ascending, each
  // once): locks them and reads them for the units, into notes.locked.
  using LockGames =
      std::function<void(PgConnection& connection, const std::vector<std::int64_t>& games, PgBatchNotes& notes)>;

  // batchUnits: the most units a writer takes into one batch.
  PgWriters(std::size_t writers, std::chrono::milliseconds queueWait, Connect connect, RunUnit runUnit,
            BeforeCommit beforeCommit = {}, BatchHook afterCommit = {}, LockGames lockGames = {},
            std::size_t batchUnits = 256);
  // Runs what is queued, commits it and ends.
  ~PgWriters();
  PgWriters(const PgWriters&) = delete;
  PgWriters& operator=(const PgWriters&) = delete;

  // Queues unit on the writer of key (0: any writer); done is called on that writer's thread,
  // after the commit that holds the unit, so it must be quick and must not wait on the store.
  void write(std::int64_t key, Unit unit, Done done);
  // For a unit the store holds back before it hands it over (see PostgresStore's deferred
  // units): the writer it will go to (key 0: the next in turn), whether that writer would take
  // it now after the wait ahead of it, its refusal (counted, done hears StoreBusy("writer")),
  // and its hand-over once admitted, its wait counted from queuedAt.
  std::size_t writerFor(std::int64_t key) { return runner_->writerFor(key); }
  bool admits(std::size_t writer, std::chrono::nanoseconds ahead) { return runner_->admits(writer, ahead); }
  void refuse(const Done& done) { runner_->refuse(done); }
  void writeAdmitted(std::size_t writer, Unit unit, Done done, std::chrono::steady_clock::time_point queuedAt);
  PgWriteStats stats() const;
  // How long a unit handed over now would wait before a writer starts it (the longest of them).
  std::chrono::nanoseconds wait();

 private:
  class Writer;

  Connect connect_;
  RunUnit runUnit_;
  BeforeCommit beforeCommit_;
  BatchHook afterCommit_;
  LockGames lockGames_;
  std::vector<std::unique_ptr<Writer>> writers_;
  std::unique_ptr<BatchRunner> runner_;  // ended first (see the destructor)
};

}  // namespace velmora::server
