#include "server/core/store/postgres/PgKeepAlive.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/core/store/postgres/PgWriters.h"

namespace velmora::server {

void PgKeepAlive::write(std::int64_t gameId, Unit unit, Done done) {
  if (gameId == 0) {
    const auto now = std::chrono::steady_clock::now();
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pendingMarks_.empty()) {
        const std::size_t writer = writers_.writerFor(0);
        refused = !writers_.admits(writer, waitLocked(now));
        if (!refused) {
          deferred_.push_back({markSeq_, writer, now, std::move(unit), std::move(done)});
          return;
        }
      }
    }
    if (refused) {
      writers_.refuse(done);
      return;
    }
  }
  writers_.write(gameId, std::move(unit), std::move(done));
}

void PgKeepAlive::mark(std::int64_t gameId, std::int64_t at, std::int64_t stored) {
  std::uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seq = ++markSeq_;
    pendingMarks_.emplace(seq, PendingMark{stored, std::chrono::steady_clock::now()});
  }
  // Behind the game's own units, and not waited for: a mark lost to a failure of the database
  // only shortens a lobby entry's life until the creator's next poll.
  writers_.write(
      gameId,
      [gameId, at](StoreTransaction& tx) {
        Store::applyPollMark(tx, gameId, at);
        tx.commit();
      },
      [this, seq](std::exception_ptr) { ended(seq); });
}

void PgKeepAlive::ended(std::uint64_t seq) {
  std::vector<Deferred> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingMarks_.erase(seq);
    const std::uint64_t oldest = pendingMarks_.empty() ? UINT64_MAX : pendingMarks_.begin()->first;
    while (!deferred_.empty() && deferred_.front().afterMark < oldest) {
      ready.push_back(std::move(deferred_.front()));
      deferred_.pop_front();
    }
  }
  // Admitted when they were handed over: their writers take them, their waits counted from then.
  for (Deferred& d : ready) writers_.writeAdmitted(d.writer, std::move(d.unit), std::move(d.done), d.at);
}

std::chrono::nanoseconds PgKeepAlive::waitLocked(std::chrono::steady_clock::time_point now) const {
  std::chrono::nanoseconds waited{0};
  if (!deferred_.empty()) waited = now - deferred_.front().at;
  // A unit held back now waits at least for the oldest pending mark, which has waited this long.
  if (!pendingMarks_.empty()) waited = std::max<std::chrono::nanoseconds>(waited, now - pendingMarks_.begin()->second.at);
  return waited;
}

bool PgKeepAlive::pending(std::int64_t storedBefore) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [seq, mark] : pendingMarks_) {
    if (mark.stored < storedBefore) return true;
  }
  return false;
}

std::chrono::nanoseconds PgKeepAlive::wait() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  return waitLocked(now);
}

}  // namespace velmora::server
