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
// The database's clock decides every time-based rule of a fleet: databaseNowMs() is this
// machine's clock corrected by its offset from the database's, measured on every new connection
// and refreshed every few seconds. The view leases do not use it (see ViewLeases).
//
// Views of running games in memory. An instance may answer a poll from memory only while it
// holds the game's view and its own lease (ViewLeases, which states the invariants and why
// they hold): a running game's row names one instance as its holder, and each instance has one
// lease (a row of its own), which a thread of the store renews every tenth of a second with one
// small statement, whatever the number of views. A write of a game that leaves it running names
// the writing instance; a poll that finds the game named by nobody, by this instance or by an
// instance whose lease ran out takes it, while its own lease is live. Every unit of work that
// writes a game reads its holder under the row lock; when another live instance holds it, the
// unit's commit first takes the view back: it sends that holder a revocation, which the
// holder's next renewal reads, drops the view and deletes, and the commit waits, on the
// writer's thread and on a connection of the leases' own (never the pool's), until it is
// deleted, or until the database finds the holder's lease run out, or until a lease and a
// margin have gone by since it was sent. A lease that has run out is never renewed: the
// instance drops every view and hold and takes a new lease. The holder's validity is timed on
// its steady clock from the send of the renewal the database accepted, less a margin; lease
// ends are compared with the time only inside SQL, on the database's clock. So no view in
// memory is ever older than a committed write of its game. Once
// the holder's own writes are committed, and before they are answered, its views of the games
// they touch are replaced by the games' new states where the writes knew them whole (a move
// reads the locked row and the moves, and writes the rest itself), no other instance has taken
// the view back since the row was locked and no later write of the game has come; otherwise
// they are dropped. A view read while such a write was under way is never kept. The front sends
// each game to one instance, so views change hands only when instances come and go.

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
#include "server/core/store/postgres/PgPool.h"
#include "server/core/store/postgres/PgReaders.h"
#include "server/core/store/postgres/PgWriters.h"
#include "server/core/store/postgres/ViewLeases.h"

namespace velmora::server {

class PgConnection;
class PgLeaseDatabase;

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

  std::unique_ptr<StoreTransaction> begin(Mode mode) override;
  std::optional<GameView> gameView(std::int64_t id) override;
  // Reads wait on the network: they run on the store's readers (see PgReaders).
  bool readsWait() const override { return true; }
  void read(std::function<void()> work, std::function<void(std::exception_ptr)> done) override;
  std::optional<GameView> viewInMemory(std::int64_t id) override;
  std::optional<std::vector<OpenGameRow>> lobbyInMemory(std::int64_t excludePlayer, std::int64_t polledSince,
                                                        int limit) override;
  bool ping() override;
  bool reportsChangesOf(const GameRecord& game, bool fromMemory) const override;
  std::optional<StorePoolStats> poolStats() override;
  // Writing units run on the writers (see PgWriters), a game's always on the same one.
  void write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) override;
  void writeFor(std::int64_t gameId, std::function<void(StoreTransaction&)> unit,
                std::function<void(std::exception_ptr)> done) override;
  void markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) override;
  bool marksPending(std::int64_t storedBefore) override;
  std::optional<std::chrono::nanoseconds> writerWait() override;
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
  // Before a commit: takes the views of the games the units change back from the other
  // instances that hold them, on the leases' own connection (see the source).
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
  // A reading unit's connection, its transaction begun (see begin()).
  std::unique_ptr<PgConnection> beginRead();
  // Once a commit has ended (committed: it is known to be through): the lobby's list in memory
  // follows what its writes changed, or is dropped.
  void endLobby(const PgBatchNotes& notes, bool committed);

  // A connection lent by acquire(), handed back by a finished unit of work or read. A broken
  // connection is closed instead of kept, and so are the idle ones: they share its fate.
  void release(std::unique_ptr<PgConnection> connection);

 private:
  std::unique_ptr<PgConnection> acquire();
  // A connection on which first has gone through (see the source on the one retry).
  std::unique_ptr<PgConnection> acquireAndRun(const std::function<void(PgConnection&)>& first);
  std::unique_ptr<PgConnection> connect();
  void measureClock(PgConnection& connection);

  void refreshClock(PgConnection& connection);
  // A keep-alive mark has been committed or lost: the units that waited for it go on.
  void markEnded(std::uint64_t seq);

  // The holder a game's row names, and whether that holder's lease is live by the database's
  // clock.
  struct Lease {
    std::string holder;  // empty: nobody
    bool live = false;
  };
  // A game's view in memory; whether the game's row names this instance, with no revocation
  // since; and its version: a view read before a write or a revocation of its game was
  // forgotten carries an older version and is not kept.
  struct CachedView {
    std::optional<GameView> view;
    bool held = false;
    std::uint64_t version = 0;
    int reading = 0;  // polls reading the game from the database meanwhile
  };
  // The order of this instance's latest write of a game whose commit has not ended yet, and
  // whether a revocation of the game's view has come since the write locked the row.
  struct PendingWrite {
    std::uint64_t order = 0;
    bool revoked = false;
    std::uint64_t term = 0;  // the lease's term when the write locked the row (see ViewLeases::term)
  };
  std::optional<GameView> readView(std::int64_t id, Lease* lease);
  bool takeLease(std::int64_t id);
  void renewLeases();
  // On the renewer's thread, from leases_: views taken back by other instances' writes.
  void revokeViews(const std::vector<std::int64_t>& games);
  void reportChanges(const PgBatchNotes& notes);
  // With viewsMutex_ held: a view may be answered from memory.
  bool answersLocked(const CachedView& cached) const;
  // With viewsMutex_ held: the lease is lost, every view and hold goes.
  void dropAllViewsLocked();

  Options options_;
  std::string holder_;
  std::mutex viewsMutex_;
  std::unordered_map<std::int64_t, CachedView> views_;
  std::uint64_t viewVersions_ = 0;  // never reused, even for a game forgotten and seen again
  std::uint64_t writeOrder_ = 0;
  std::unordered_map<std::int64_t, PendingWrite> lastWrite_;
  std::condition_variable renewWake_;
  bool stopping_ = false;
  std::string label_;  // the redacted URI, for messages
  std::atomic<std::int64_t> clockOffsetMs_{0};
  std::atomic<std::int64_t> clockMeasuredAt_{0};  // steady-clock milliseconds
  // The keep-alive marks not yet committed (by order handed over: the stored mark and when it
  // was handed over), and the units of no one game handed over after some of them, which wait
  // for those to end. That wait is part of the unit's queue: it counts in the writers' bound
  // and estimate from the unit's hand-over on (see deferredWaitLocked).
  struct PendingMark {
    std::int64_t stored;
    std::chrono::steady_clock::time_point at;
  };
  struct DeferredWrite {
    std::uint64_t afterMark;
    std::size_t writer;  // the writer it goes to, chosen when it was handed over
    std::chrono::steady_clock::time_point at;  // when it was handed over
    std::function<void(StoreTransaction&)> unit;
    std::function<void(std::exception_ptr)> done;
  };
  // With marksMutex_ held: how long a unit of no one game handed over now would wait before a
  // writer takes it, as the writers' own estimate goes (the oldest unit still held back, or the
  // oldest mark it would wait for; nothing once none is pending).
  std::chrono::nanoseconds deferredWaitLocked(std::chrono::steady_clock::time_point now) const;
  std::mutex marksMutex_;
  std::uint64_t markSeq_ = 0;
  std::map<std::uint64_t, PendingMark> pendingMarks_;
  std::deque<DeferredWrite> deferred_;
  std::mutex healthMutex_;
  std::unique_ptr<PgConnection> health_;  // ping()'s own connection, outside the pool
  PgLobby lobby_;
  PgPool pool_;  // its connections close before the rest goes
  std::unique_ptr<PgReaders> readers_;  // stopped first, then the writers (see the destructor)
  std::unique_ptr<PgWriters> writers_;
  // The lease on the views (nothing when viewLease is 0), on two connections of its own: the
  // renewer's, and the one the writers revoke and wait on (see PgLeaseDatabase).
  std::unique_ptr<PgLeaseDatabase> renewDb_;
  std::unique_ptr<PgLeaseDatabase> waitDb_;
  std::unique_ptr<ViewLeases> leases_;
  std::thread renewer_;  // started once everything else is in place


};

}  // namespace velmora::server
