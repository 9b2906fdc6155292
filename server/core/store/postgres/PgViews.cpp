#include "server/core/store/postgres/PgViews.h"

#include <algorithm>
#include <iterator>

#include "server/core/store/RowCodec.h"
#include "server/core/store/postgres/PgClock.h"
#include "server/core/store/postgres/PgConnection.h"
#include "server/core/store/postgres/PgLeaseDatabase.h"

namespace velmora::server {

namespace {

// The view leases' margin (see ViewLeases): a holder stops answering from memory this long
// before its lease row ends, and a writer that gives up waiting waits this much longer.
constexpr std::int64_t kLeaseMarginMs = 200;
// How often a writer that has taken views back from a live holder looks whether the holder has
// let them go.
constexpr std::int64_t kRevocationPollMs = 5;
// How often an instance renews its lease (at least three times per lease) and reads the
// revocations sent to it: a write on another instance waits about this long for a live holder
// to let a view go, and the database runs one small statement for it.
constexpr std::chrono::milliseconds kRenewEvery{100};

}  // namespace

PgViews::PgViews(std::string holder, std::chrono::milliseconds lease, const Connect& connect,
                 WithConnection withConnection, Lost lost)
    : holder_(std::move(holder)), lease_(lease), withConnection_(std::move(withConnection)), lost_(std::move(lost)) {
  if (lease_.count() == 0) return;
  renewDb_ = std::make_unique<PgLeaseDatabase>(connect);
  waitDb_ = std::make_unique<PgLeaseDatabase>(connect);
  ViewLeases::Options leaseOptions;
  leaseOptions.leaseMs = lease_.count();
  leaseOptions.marginMs = kLeaseMarginMs;
  leaseOptions.revocationPollMs = kRevocationPollMs;
  ViewLeases::Hooks hooks;
  hooks.revoked = [this](const std::vector<std::int64_t>& games) {
    revokeViews(games);
    if (lost_ && !games.empty()) lost_(games, false);
  };
  hooks.lost = [this] {
    {
      std::lock_guard lock(viewsMutex_);
      dropAllViewsLocked();
    }
    if (lost_) lost_({}, true);
  };
  leases_ = std::make_unique<ViewLeases>(holder_, leaseOptions, ViewLeases::steadyClock(), *renewDb_,
                                         std::move(hooks));
  leases_->registerHolder();
}

PgViews::~PgViews() { stopRenewing(); }

void PgViews::startRenewing() {
  if (lease_.count() > 0) renewer_ = std::thread([this] { renewLeases(); });
}

void PgViews::stopRenewing() {
  {
    std::lock_guard lock(viewsMutex_);
    stopping_ = true;
  }
  renewWake_.notify_all();
  if (renewer_.joinable()) renewer_.join();
}

void PgViews::end() {
  if (lease_.count() == 0) return;
  // Nothing is answered from memory any more: this instance's lease ends now, and other
  // instances write its games without waiting for it.
  leases_->end();
  {
    std::lock_guard lock(viewsMutex_);
    dropAllViewsLocked();
  }
  try {
    renewDb_->endHolder(holder_);
  } catch (const StoreError&) {
    // The lease then runs out by itself.
  }
}

std::optional<GameView> PgViews::readView(std::int64_t id, Lease* lease) {
  std::optional<GameView> view;
  withConnection_([&view, lease, id](PgConnection& c) {
    // One statement sees one state of the database: the game, its moves and its holder agree.
    PgResult q = c.run(
        "SELECT g.id, g.player1, g.player2, g.creator, g.status, g.current_player, "
        "g.next_turn, g.result, g.loser, COALESCE(g.rematch_of, 0), g.created_at, "
        "g.started_at, g.last_poll_at, g.deadline, g.ended_at, g.player1_left, "
        "g.player2_left, g.result_reported, m.turn, m.player_id, m.column_index, "
        "m.row_index, m.at, g.lease_holder, COALESCE(h.until >= " VELMORA_PG_NOW ", FALSE) FROM games g "
        "LEFT JOIN view_holders h ON h.holder = g.lease_holder "
        "LEFT JOIN moves m ON m.game_id = g.id WHERE g.id = $1 ORDER BY m.turn",
        PgValues().add(id));
    view.reset();
    for (int i = 0; i < q.rows(); ++i) {
      if (!view) {
        view.emplace().game = gameFromRow(PgRow{q, i});
        *lease = {q.isNull(i, 23) ? std::string() : q.text(i, 23), q.boolean(i, 24)};
      }
      if (q.isNull(i, kGameRowColumns)) continue;
      view->moves.push_back(moveFromRow(PgRow{q, i}, id, kGameRowColumns));
    }
  });
  return view;
}

// The game's row comes to name this instance when it names nobody, this instance, or an instance
// whose lease ran out (which can no longer renew it, see ViewLeases), and only while this
// instance's own lease is live: a game taken with a lease run out could be written by another
// instance without a revocation, and then be answered once the lease is taken again. A row that a writer has
// locked is skipped rather than waited for: the writer may be waiting for a holder to let the
// view go, and a poll must not wait with it; and a writer that comes later finds this instance
// named and takes the view back from it.
bool PgViews::takeLease(std::int64_t id) {
  bool taken = false;
  withConnection_([&](PgConnection& c) {
    taken = c.run("UPDATE games SET lease_holder = $1 WHERE id = (SELECT g.id FROM games g "
                  "WHERE g.id = $2 AND g.status = 1 AND (g.lease_holder IS NULL OR g.lease_holder = $1 "
                  "OR NOT EXISTS (SELECT 1 FROM view_holders h WHERE h.holder = g.lease_holder "
                  "AND h.until >= " VELMORA_PG_NOW ")) AND EXISTS (SELECT 1 FROM view_holders m "
                  "WHERE m.holder = $1 AND m.until >= " VELMORA_PG_NOW ") FOR UPDATE OF g SKIP LOCKED) RETURNING id",
                  PgValues().add(holder_).add(id))
                .rows() > 0;
  });
  return taken;
}


bool PgViews::answersLocked(const CachedView& cached) const {
  return cached.view && cached.held && leases_->valid();
}

std::optional<GameView> PgViews::viewInMemory(std::int64_t id) {
  if (lease_.count() == 0) return std::nullopt;
  std::lock_guard lock(viewsMutex_);
  auto it = views_.find(id);
  if (it == views_.end() || !answersLocked(it->second)) return std::nullopt;
  return it->second.view;
}

std::optional<GameView> PgViews::gameView(std::int64_t id) {
  Lease lease;
  if (lease_.count() == 0) return readView(id, &lease);
  std::uint64_t version = 0;
  bool held = false;
  {
    std::lock_guard lock(viewsMutex_);
    CachedView& cached = views_[id];
    if (answersLocked(cached)) return cached.view;
    if (cached.version == 0) cached.version = ++viewVersions_;
    version = cached.version;
    held = cached.held;
    ++cached.reading;
  }
  // The entry stays while this read goes on, so that what the read learns is not lost.
  struct Done {
    PgViews& store;
    std::int64_t id;
    ~Done() {
      std::lock_guard lock(store.viewsMutex_);
      auto it = store.views_.find(id);
      if (it != store.views_.end()) --it->second.reading;
    }
  } done{*this, id};
  std::optional<GameView> view = readView(id, &lease);
  if (!view || view->game.status != GameStatus::Running) return view;
  if (!held || lease.holder != holder_) {
    // Another live instance's view is left to it: this instance's first write of the game takes
    // it back.
    if (!lease.holder.empty() && lease.holder != holder_ && lease.live) {
      return view;
    }
    if (!takeLease(id)) return view;
    {
      std::lock_guard lock(viewsMutex_);
      auto it = views_.find(id);
      if (it == views_.end() || it->second.version != version) return view;  // taken back meanwhile
      it->second.held = true;
    }
    // A writer that found the game free may have committed since the read: read again.
    view = readView(id, &lease);
    if (!view || view->game.status != GameStatus::Running || lease.holder != holder_) return view;
  }
  std::lock_guard lock(viewsMutex_);
  auto it = views_.find(id);
  if (it != views_.end() && it->second.version == version && it->second.held) it->second.view = view;
  return view;
}

// The holders named by the games this batch changes let their views go before its commit (see
// ViewLeases for the wait and why it suffices). The revocations and the looks whether they were
// taken run on the leases' own connection, never the pool's, so that a pool busy with reads
// neither fails the batch nor holds its locks longer; the batch's own connection keeps to its
// transaction.
void PgViews::waitOutLeases(const PgBatchNotes& notes) {
  std::vector<std::pair<std::string, std::int64_t>> views;
  for (const auto& entry : notes.foreignHolders) {
    if (notes.changed.count(entry.first) == 0) continue;
    views.emplace_back(entry.second, entry.first);
  }
  if (views.empty() || !leases_) return;
  leases_->waitOut(*waitDb_, views);
}

std::map<std::int64_t, std::vector<MoveRecord>> PgViews::committedMoves(const std::vector<std::int64_t>& games) {
  std::map<std::int64_t, std::vector<MoveRecord>> known;
  if (lease_.count() == 0) return known;
  std::lock_guard lock(viewsMutex_);
  for (std::int64_t id : games) {
    auto it = views_.find(id);
    if (it != views_.end() && it->second.view) known.emplace(id, it->second.view->moves);
  }
  return known;
}

std::uint64_t PgViews::orderWrite(std::int64_t id) {
  std::lock_guard lock(viewsMutex_);
  const std::uint64_t order = ++writeOrder_;
  lastWrite_[id] = {order, false, leases_ ? leases_->term() : 0};
  return order;
}

void PgViews::endViews(const PgBatchNotes& notes, bool committed) {
  if (notes.changed.empty()) return;
  std::lock_guard lock(viewsMutex_);
  for (const auto& [id, change] : notes.changed) {
    auto last = lastWrite_.find(id);
    const bool latest = last != lastWrite_.end() && last->second.order == change.order;
    const bool revoked =
        latest && leases_ && (last->second.revoked || last->second.term == 0 || last->second.term != leases_->term());
    if (latest) lastWrite_.erase(last);
    if (lease_.count() == 0) continue;
    CachedView& cached = views_[id];
    cached.version = ++viewVersions_;  // a view read from the database before this commit is not kept
    cached.view.reset();
    if (!latest) continue;  // a later write of the game, whose commit may have been told first, decides
    // The write made this instance the game's holder, and nothing is uncertain: the commit is
    // through and no other instance has taken the view back since the write locked the row. The
    // game's new state, when the write knew it whole, is the view.
    cached.held = committed && !revoked && change.claimed;
    if (cached.held) cached.view = change.state;
  }
}

// Every tenth of a second, one statement renews this instance's lease and delivers the
// revocations sent to it (see ViewLeases). The renewals run on a connection of their own, so
// that a busy pool does not cost the instance its views. A renewal that fails renews nothing:
// the views lapse at the end of the lease, and the next polls read the database, until a
// renewal comes through (which finds the lease run out, or delivers what was sent meanwhile).
void PgViews::renewLeases() {
  const auto period = std::min<std::chrono::milliseconds>(lease_ / 3, kRenewEvery);
  std::unique_lock lock(viewsMutex_);
  while (!stopping_) {
    renewWake_.wait_for(lock, period, [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    try {
      leases_->renewOnce();
    } catch (const StoreError&) {
    }
    lock.lock();
    // A game neither held, kept nor being read is forgotten.
    for (auto it = views_.begin(); it != views_.end();) {
      it = !it->second.view && !it->second.held && it->second.reading == 0 ? views_.erase(it) : std::next(it);
    }
  }
}

void PgViews::revokeViews(const std::vector<std::int64_t>& games) {
  std::lock_guard lock(viewsMutex_);
  for (std::int64_t id : games) {
    auto last = lastWrite_.find(id);
    if (last != lastWrite_.end()) last->second.revoked = true;
    auto it = views_.find(id);
    if (it == views_.end()) continue;
    it->second.view.reset();
    it->second.held = false;
    it->second.version = ++viewVersions_;
  }
}

void PgViews::dropAllViewsLocked() {
  for (auto& [id, cached] : views_) {
    cached.view.reset();
    cached.held = false;
    cached.version = ++viewVersions_;
  }
  for (auto& [id, last] : lastWrite_) last.revoked = true;
}

// On a connection of its own, outside the pool: an instance whose pool is busy with its load
// still answers its health check, and so stays in the front's rotation. A kept connection that
// fails is tried once on a new one, as after a restart of the database.

}  // namespace velmora::server
