#pragma once
// The Store of a fleet: one PostgreSQL database shared by any number of server instances,
// through libpq. Every statement is prepared once per connection and run with bound values.
// A unit of work is a READ COMMITTED transaction whose game rows are locked when read for
// update (SELECT ... FOR UPDATE), so writers of different games never wait for each other;
// reads run in a REPEATABLE READ READ ONLY transaction (one snapshot, as on SQLite). The
// connections come from a pool of a fixed size (PgPool); a caller that finds every connection
// busy waits a short while and is then refused with StoreBusy, so that no request hangs. The
// writing units of work do not take the caller's thread: they run in batches on writer threads
// of the store's own (PgWriters), which answer each once the commit holding it is done. The schema is migrated at start-up under an advisory lock, so instances that
// start at the same moment migrate once.
//
// The database's clock decides every time-based rule of a fleet (PgClock). Polls of running
// games are answered from views in memory while this instance holds them (PgViews, with the
// lease protocol that keeps them true across a fleet); the lobby's list is kept likewise
// (PgLobby). The keep-alive marks and the units that must follow them: PgKeepAlive. The SQL
// of a unit of work: PgTransaction; of the schema: PgSchema.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/postgres/PgClock.h"
#include "server/core/store/postgres/PgKeepAlive.h"
#include "server/core/store/postgres/PgLobby.h"
#include "server/core/store/postgres/PgPool.h"
#include "server/core/store/postgres/PgReaders.h"
#include "server/core/store/postgres/PgViews.h"
#include "server/core/store/postgres/PgWriters.h"

namespace velmora::server {

class PgConnection;

class PostgresStore final : public Store {
 public:
  struct Options {
    std::string uri;  // postgresql://... or postgres://..., in libpq's syntax
    std::size_t poolSize = 8;
    // How long a caller waits for a busy pool before it is refused with StoreBusy: a request
    // that finds every connection busy for that long meets a database that is far behind.
    std::chrono::milliseconds acquireTimeout{2000};
    // Threads that run the writing units, each on a connection of its own besides the pool's;
    // the same bound as the pool's refuses a unit that would wait longer for its writer.
    std::size_t writers = 4;
    // The most units a writer takes into one batch.
    std::size_t writerBatchUnits = 256;
    // How long the instance's lease on its views lasts (renewed every 100 ms); a
    // writer on another instance waits at most this long (plus a margin) for a holder to let a
    // view go. Well under the writers' queue bound (acquireTimeout), so that such a wait refuses
    // no unit queued behind it. 0: no views in memory, every poll reads the database.
    std::chrono::milliseconds viewLease{1500};
    // How old the lobby's list kept in memory may be when answered: another instance's new or
    // joined game shows this much later at most (this instance's own writes show at once).
    // 0: every lobby read reads the database.
    std::chrono::milliseconds lobbyMaxAge{500};
  };

  // Connects and brings the schema up to date; throws StoreError (StoreUnavailable when the
  // database cannot be reached) whose text names the database without its password.
  explicit PostgresStore(Options options);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  std::unique_ptr<StoreTransaction> beginRead() override;
  std::optional<GameView> gameView(std::int64_t id) override;
  // Reads wait on the network: those that memory does not answer (the views, the lobby's
  // list) run on the store's readers (see PgReaders).
  void readView(std::int64_t id, ViewDone& done) override;
  void readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, LobbyDone& done) override;
  void read(std::function<void()> work, std::function<void(std::exception_ptr)> done) override;
  // The game's view when memory answers it now, without waiting on the database; nothing
  // otherwise.
  std::optional<GameView> viewInMemory(std::int64_t id);
  bool ping() override;
  bool reportsChangesOf(const GameRecord& game, bool fromMemory) const override;
  std::optional<StorePoolStats> poolStats() override;
  // Writing units run on the writers (see PgWriters), a game's always on the same one.
  void write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) override;
  void writeFor(std::int64_t gameId, std::function<void(StoreTransaction&)> unit,
                std::function<void(std::exception_ptr)> done) override;
  void markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) override;
  bool marksPending(std::int64_t storedBefore) override;
  std::chrono::nanoseconds writerWait() override;
  PgWriteStats writeStats() const;

  // Milliseconds since the Unix epoch on the database's clock (see the class comment).
  std::int64_t databaseNowMs() const;

  // The schema version this build writes.
  static int currentSchemaVersion();
  // True when text is a PostgreSQL connection URI rather than a file path.
  static bool isUri(const std::string& text);
  // The URI without its password (in the user part or in a "password" parameter), for logs.
  static std::string redacted(const std::string& uri);

  // This process's name as a lease holder (random, new at every start).
  const std::string& leaseHolder() const { return holder_; }
  // The views' side of a writer's batch (see PgViews).
  void waitOutLeases(const PgBatchNotes& notes);
  // Once a commit has ended (committed: it is known to be through): the views of the games it
  // changed are replaced by their new states where those are known and certain (see the
  // source), and dropped otherwise; views being read meanwhile are not kept.
  void endViews(const PgBatchNotes& notes, bool committed);
  // The moves of each of these games that this instance knows as a commit left them (the views
  // it keeps, answered from memory or not); a game it knows nothing of is left out.
  std::map<std::int64_t, std::vector<MoveRecord>> committedMoves(const std::vector<std::int64_t>& games);
  // Called by a unit once it holds a game's row lock and writes the game: the order of that
  // write among this instance's writes of the game (see PgBatchNotes::Change).
  std::uint64_t orderWrite(std::int64_t id);

  // The lobby for a reading unit, from the list in memory (see PgLobby); nothing when that
  // cannot answer exactly, and the unit then reads the database.
  std::optional<std::vector<OpenGameRow>> lobbyRows(std::int64_t excludePlayer, std::int64_t polledSince, int limit);
  // A reading unit's connection, its transaction begun.
  std::unique_ptr<PgConnection> readConnection();
  // Once a commit has ended (committed: it is known to be through): the lobby's list in memory
  // follows what its writes changed, or is dropped.
  void endLobby(const PgBatchNotes& notes, bool committed);
  // After a batch's commit has ended: the games it wrote, to the change listener.
  void reportChanges(const PgBatchNotes& notes);

  // A connection lent by acquire(), handed back by a finished unit of work or read. A broken
  // connection is closed instead of kept, and so are the idle ones: they share its fate.
  void release(std::unique_ptr<PgConnection> connection);

 private:
  std::unique_ptr<PgConnection> acquire();
  // A connection on which first has gone through (see the source on the one retry).
  std::unique_ptr<PgConnection> acquireAndRun(const std::function<void(PgConnection&)>& first);
  std::unique_ptr<PgConnection> connect();

  Options options_;
  std::string holder_;
  std::string label_;  // the redacted URI, for messages
  PgClock clock_;
  std::mutex healthMutex_;
  std::unique_ptr<PgConnection> health_;  // ping()'s own connection, outside the pool
  PgLobby lobby_;
  PgPool pool_;  // its connections close before the rest goes
  std::unique_ptr<PgViews> views_;
  std::unique_ptr<PgWriters> writers_;
  std::unique_ptr<PgKeepAlive> keepAlive_;
  std::unique_ptr<PgReaders> readers_;  // stopped first, then the writers (see the destructor)
};

}  // namespace velmora::server
