#pragma once
// This instance's lease on the views of running games it keeps in memory, and the other side of
// it: the wait of a writer for another instance to let a game's view go. The store keeps the
// views; this class decides when they may be answered, delivers the revocations sent to this
// instance, and waits out the holders of the games a batch writes. It is handed a steady clock
// and the statements it needs (Database), so that a test drives it on fake time against a fake
// database.
//
// The invariants, and what makes them hold:
//
//   (A) No two instances answer one game from memory at once.
//   (B) No answer from memory is older than a move committed before the poll was sent.
//
// An instance answers a game from memory only while the game's row names it as holder, no
// revocation of it has been delivered since it took it, and valid() holds. A writer of the game
// locks its row and, when another instance is named, makes it let go before it commits: after
// that commit the row names the writer (or nobody), so (B) follows from (A) and from the writer
// dropping or replacing its own view at its commit.
//
//   - Validity is timed on this instance's steady clock from the moment it sent the renewal
//     that the database accepted: send time + lease - margin. The database set the lease row's
//     end at its now + lease when it ran the statement, which is after the send; so the
//     instance stops answering at least `margin` before its lease row ends, however long the
//     round trip took and whatever the system clocks do. The margin covers the rates of the two
//     clocks and a step of the database's clock (up to the margin).
//   - Every comparison of a lease's end with the time is made by the database on its own clock:
//     a lease row that has run out is never renewed (the instance then drops every view and
//     takes a new lease), and a writer treats a holder as gone only once the database finds the
//     holder's lease run out. By then the holder's validity ended `margin` earlier.
//   - A revocation is committed before the writer waits. Every renewal that the database runs
//     after that delivers it, and the holder drops the views it names before its validity
//     moves on, and deletes it only after. A renewal run before it was sent was itself sent
//     earlier, so the validity it gave ends before the revocation's commit + lease. So the
//     writer may commit once the revocation is gone, once the database finds the holder's
//     lease run out, or once lease + margin have gone by on its steady clock since the
//     revocation's commit was confirmed: each means the holder no longer answers from memory.
//   - A holder whose lease the database already finds run out is not sent anything: it stopped
//     answering `margin` before, and it cannot renew that lease.
//
// Threads: the renewer calls registerHolder() and renewOnce(); any thread calls valid(); the
// writers call waitOut() (or startWait() and waitOver()) with the Database they wait on, which
// is never the store's pool, so that a busy pool cannot fail a batch.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::server {

class ViewLeases {
 public:
  // Steady time in milliseconds (any origin, never steps back), and a way to wait on it.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual std::int64_t steadyMs() = 0;
    virtual void sleepMs(std::int64_t ms) = 0;
  };
  // The process's steady clock.
  static Clock& steadyClock();

  struct Revocation {
    std::int64_t id = 0;
    std::int64_t game = 0;
  };
  // The statements the leases need. Every time in them is the database's own.
  class Database {
   public:
    virtual ~Database() = default;
    // Takes holder's lease anew (until the database's now + leaseMs), and forgets what was sent
    // to it before.
    virtual void registerHolder(const std::string& holder, std::int64_t leaseMs) = 0;
    // Renews holder's lease to the database's now + leaseMs unless it has run out by the
    // database's now, and reads the revocations sent to it; nothing when it had run out.
    virtual std::optional<std::vector<Revocation>> renew(const std::string& holder,
                                                         std::int64_t leaseMs) = 0;
    // Deletes revocations that have been delivered.
    virtual void forget(const std::vector<std::int64_t>& revocations) = 0;
    // Commits a revocation of holder's view of game, unless holder's lease has run out by the
    // database's now: its id, or nothing.
    virtual std::optional<std::int64_t> revoke(const std::string& holder, std::int64_t game) = 0;
    // True when holder's lease has run out (or is gone) by the database's now.
    virtual bool expired(const std::string& holder) = 0;
    // True once revocation id has been deleted by its holder.
    virtual bool revocationGone(std::int64_t id) = 0;
  };

  struct Options {
    std::int64_t leaseMs = 1500;
    std::int64_t marginMs = 200;
    std::int64_t revocationPollMs = 5;  // how often a writer looks whether a holder let go
  };
  // What the store does when views go: the views of these games, revoked (and the writes of them
  // under way lose their claim); every view, once the lease was lost. Called on the renewer's
  // thread, before the validity moves on and before the revocations are deleted.
  struct Hooks {
    std::function<void(const std::vector<std::int64_t>& games)> revoked;
    std::function<void()> lost;
  };

  // holder: this instance's name; renewer: the database of the renewals (the renewer's own
  // connection). Both, and the clock, outlive this.
  ViewLeases(std::string holder, Options options, Clock& clock, Database& renewer, Hooks hooks);

  // The renewer's steps. registerHolder() takes the lease (at the start, or once it was lost);
  // renewOnce() renews it and delivers the revocations; a lease found run out is lost (every
  // view goes) and taken again. Both throw what the Database throws, with nothing renewed.
  void registerHolder();
  void renewOnce();
  // Nothing may be answered from memory any more (the store is stopping).
  void end();

  // True while this instance may answer its held views from memory.
  bool valid() const;
  // The lease taken last: a number new at every registration, 0 while the lease is being taken
  // (lost and not yet taken again). A view claimed by a write is kept only when the term at its
  // row lock is not 0 and still the term at its commit: a write that locked while the lease was
  // being taken may have committed while the lease row had run out, which no writer waits for.
  std::uint64_t term() const { return term_.load(); }

  // A writer's wait for holder to let go of game's view (see the comment at the top).
  struct Wait {
    std::string holder;
    std::optional<std::int64_t> revocation;  // nothing: the holder's lease had run out
    std::int64_t giveUpAt = 0;               // on the writer's steady clock
  };
  Wait startWait(Database& db, const std::string& holder, std::int64_t game);
  // One look: true once the holder no longer answers the game from memory.
  bool waitOver(Database& db, const Wait& wait);
  // Revokes every (holder, game) and waits until each has let go.
  void waitOut(Database& db, const std::vector<std::pair<std::string, std::int64_t>>& views);

 private:
  std::string holder_;
  Options options_;
  Clock* clock_;
  Database* renewer_;
  Hooks hooks_;
  // The steady time until which the views may be answered (see valid()).
  std::atomic<std::int64_t> validUntil_;
  std::atomic<std::uint64_t> term_{0};
  std::uint64_t terms_ = 0;
};

}  // namespace velmora::server
