#pragma once
// The PostgreSQL store's views of running games in memory, and the protocol that keeps them
// true across a fleet. An instance may answer a poll from memory only while it holds the game's
// view and its own lease (ViewLeases, which states the invariants and why they hold): a running
// game's row names one instance as its holder, and each instance has one lease (a row of its
// own), which a thread of this class renews every tenth of a second with one small statement,
// whatever the number of views. A write of a game that leaves it running names the writing
// instance; a poll that finds the game named by nobody, by this instance or by an instance whose
// lease ran out takes it, while its own lease is live. Every unit of work that writes a game
// reads its holder under the row lock; when another live instance holds it, the unit's commit
// first takes the view back: it sends that holder a revocation, which the holder's next renewal
// reads, drops the view and deletes, and the commit waits, on the writer's thread and on a
// connection of the leases' own (never the pool's), until it is deleted, or until the database
// finds the holder's lease run out, or until a lease and a margin have gone by since it was
// sent. A lease that has run out is never renewed: the instance drops every view and hold and
// takes a new lease. The holder's validity is timed on its steady clock from the send of the
// renewal the database accepted, less a margin; lease ends are compared with the time only
// inside SQL, on the database's clock. So no view in memory is ever older than a committed
// write of its game. Once the holder's own writes are committed, and before they are answered,
// its views of the games they touch are replaced by the games' new states where the writes knew
// them whole (a move reads the locked row and the moves, and writes the rest itself), no other
// instance has taken the view back since the row was locked and no later write of the game has
// come; otherwise they are dropped. A view read while such a write was under way is never kept.
// The front sends each game to one instance, so views change hands only when instances come and
// go. Thread-safe: the readers, the writers and the renewer share the views under one mutex.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/postgres/PgWriters.h"
#include "server/core/store/postgres/ViewLeases.h"

namespace velmora::server {

class PgConnection;
class PgLeaseDatabase;

class PgViews {
 public:
  using Connect = std::function<std::unique_ptr<PgConnection>()>;
  // Runs a step on a connection of the store's pool and hands the connection back.
  using WithConnection = std::function<void(const std::function<void(PgConnection&)>&)>;

  // Told, on the renewer's thread and outside the views' lock, of the views this instance has
  // just lost: those of games, taken back by other instances' writes, or every one (all) with
  // its lease. Those games' next writes are made elsewhere. Must be quick.
  using Lost = std::function<void(const std::vector<std::int64_t>& games, bool all)>;

  // holder: this instance's name as a lease holder. lease 0: no views in memory, every poll
  // reads the database. Otherwise takes the lease, on connections of its own made by connect
  // (the renewer's, and the one the writers revoke and wait on); throws StoreError when it
  // cannot.
  PgViews(std::string holder, std::chrono::milliseconds lease, const Connect& connect,
          WithConnection withConnection, Lost lost = {});
  ~PgViews();
  PgViews(const PgViews&) = delete;
  PgViews& operator=(const PgViews&) = delete;

  // The renewer: started once everything else of the store is in place, stopped first.
  void startRenewing();
  void stopRenewing();
  // Once the writers have ended: nothing is answered from memory any more, and the lease ends.
  void end();

  // The game's view when memory answers it now; nothing otherwise.
  std::optional<GameView> viewInMemory(std::int64_t id);
  // The game's view, from memory or read from the database (and then kept when this instance
  // holds, or takes, the game's view).
  std::optional<GameView> gameView(std::int64_t id);

  // Before a commit: takes the views of the games the units change back from the other
  // instances that hold them, on the leases' own connection.
  void waitOutLeases(const PgBatchNotes& notes);
  // Once a commit has ended (committed: it is known to be through): the views of the games it
  // changed are replaced by their new states where those are known and certain, and dropped
  // otherwise; views being read meanwhile are not kept.
  void endViews(const PgBatchNotes& notes, bool committed);
  // The moves of each of these games that this instance knows as a commit left them (the views
  // it keeps, answered from memory or not); a game it knows nothing of is left out.
  std::map<std::int64_t, std::vector<MoveRecord>> committedMoves(const std::vector<std::int64_t>& games);
  // Called by a unit once it holds a game's row lock and writes the game: the order of that
  // write among this instance's writes of the game (see PgBatchNotes::Change).
  std::uint64_t orderWrite(std::int64_t id);

 private:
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
  // With viewsMutex_ held: a view may be answered from memory.
  bool answersLocked(const CachedView& cached) const;
  // With viewsMutex_ held: the lease is lost, every view and hold goes.
  void dropAllViewsLocked();

  const std::string holder_;
  const std::chrono::milliseconds lease_;
  WithConnection withConnection_;
  Lost lost_;
  std::mutex viewsMutex_;
  std::unordered_map<std::int64_t, CachedView> views_;
  std::uint64_t viewVersions_ = 0;  // never reused, even for a game forgotten and seen again
  std::uint64_t writeOrder_ = 0;
  std::unordered_map<std::int64_t, PendingWrite> lastWrite_;
  std::condition_variable renewWake_;
  bool stopping_ = false;
  // The lease on the views (nothing when lease_ is 0), on two connections of its own: the
  // renewer's, and the one the writers revoke and wait on (see PgLeaseDatabase).
  std::unique_ptr<PgLeaseDatabase> renewDb_;
  std::unique_ptr<PgLeaseDatabase> waitDb_;
  std::unique_ptr<ViewLeases> leases_;
  std::thread renewer_;
};

}  // namespace velmora::server
