#include "server/core/PollHolds.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <utility>

namespace velmora::server {

PollHolds::PollHolds(Options options, SteadyClock clock) : options_(options), clock_(std::move(clock)) {}

PollHolds::~PollHolds() {
  stop();
  {
    std::lock_guard lock(mutex_);
    exiting_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
  runDue();  // what the thread had not taken yet (or everything, without a thread)
}

PollHolds::SteadyClock PollHolds::steadyClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

void PollHolds::start() {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "poll-holds");
    run();
  });
}

// Sleeps on the real steady clock until the next deadline or until something is woken. The
// deadlines themselves are read on the clock handed in, which in the server is the same one.
void PollHolds::run() {
  std::optional<std::int64_t> next;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      auto due = [this] { return exiting_ || nudged_ || !ready_.empty(); };
      if (next) {
        const std::int64_t wait = std::max<std::int64_t>(0, *next - clock_());
        work_.wait_for(lock, std::chrono::milliseconds(wait), due);
      } else {
        work_.wait(lock, due);
      }
      if (exiting_) return;
      nudged_ = false;
    }
    next = runDue();
  }
}

std::uint64_t PollHolds::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

bool PollHolds::wouldHoldLocked(std::int64_t gameId, std::int64_t player, std::uint64_t digest,
                                std::uint64_t seen) const {
  if (stopping_ || player == 0) return false;
  auto found = games_.find(gameId);
  if (found == games_.end()) return false;
  const GameEntry& entry = found->second;
  // A change heard after the poll's read, or a memory started over since: the read may be old.
  if (entry.changedAt >= seen || forgottenAt_ >= seen) return false;
  const std::int64_t now = clock_();
  if (now < entry.unsureUntil || now < allUnsureUntil_) return false;
  for (const Answered& a : entry.answers) {
    if (a.player == player) return a.digest == digest;
  }
  return false;
}

bool PollHolds::wouldHold(std::int64_t gameId, std::int64_t player, std::uint64_t digest, std::uint64_t seen) const {
  std::lock_guard lock(mutex_);
  return wouldHoldLocked(gameId, player, digest, seen);
}

PollHolds::GameEntry& PollHolds::entryLocked(std::int64_t gameId) {
  auto found = games_.find(gameId);
  if (found != games_.end()) return found->second;
  if (games_.size() >= options_.maxGames) {
    // The memory starts over, but for the games with polls held: what is forgotten only
    // costs each of those games one poll answered at once.
    for (auto it = games_.begin(); it != games_.end();) it = it->second.holds.empty() ? games_.erase(it) : std::next(it);
    forgottenAt_ = sequence_++;
  }
  GameEntry& entry = games_[gameId];
  entry.changedAt = forgottenAt_;
  return entry;
}

void PollHolds::answered(std::int64_t gameId, std::int64_t player, std::uint64_t digest, bool ended) {
  if (player == 0) return;
  std::lock_guard lock(mutex_);
  if (ended) {
    auto found = games_.find(gameId);
    if (found != games_.end() && found->second.holds.empty()) games_.erase(found);
    return;
  }
  GameEntry& entry = entryLocked(gameId);
  Answered* slot = nullptr;
  for (Answered& a : entry.answers) {
    if (a.player == player) slot = &a;
  }
  if (slot == nullptr) {
    for (Answered& a : entry.answers) {
      if (a.player == 0 && slot == nullptr) slot = &a;
    }
  }
  // A third asker of one game (a player's other account? a stranger's token) takes the
  // second place: at worst one of them is answered at once the next time.
  if (slot == nullptr) slot = &entry.answers[1];
  *slot = {player, digest};
}

bool PollHolds::hold(const std::shared_ptr<HoldTicket>& ticket, std::int64_t gameId, std::int64_t player,
                     std::uint64_t digest, std::uint64_t seen, std::int64_t deadline, Resume resume) {
  std::lock_guard lock(mutex_);
  if (holds_.size() >= options_.maxHeld || (ticket && ticket->dropped)) return false;
  if (!wouldHoldLocked(gameId, player, digest, seen)) return false;
  const std::uint64_t id = nextHold_++;
  games_[gameId].holds.push_back(id);
  holds_.emplace(id, Hold{gameId, deadline, ticket, std::move(resume)});
  deadlines_.emplace(deadline, id);
  if (ticket) ticket->hold = id;
  // The thread may be asleep until a later deadline, or with none.
  nudged_ = true;
  work_.notify_one();
  return true;
}

void PollHolds::wakeLocked(std::uint64_t id, Wake why) {
  auto found = holds_.find(id);
  if (found == holds_.end()) return;
  Hold hold = std::move(found->second);
  holds_.erase(found);
  if (auto game = games_.find(hold.gameId); game != games_.end()) {
    std::erase(game->second.holds, id);
  }
  if (std::shared_ptr<HoldTicket> ticket = hold.ticket.lock()) ticket->hold = 0;
  ready_.emplace_back(std::move(hold.resume), why);
}

void PollHolds::wakeGameLocked(GameEntry& entry, Wake why) {
  std::vector<std::uint64_t> ids = std::move(entry.holds);
  entry.holds.clear();
  for (std::uint64_t id : ids) wakeLocked(id, why);
}

void PollHolds::changed(std::span<const std::int64_t> games) {
  bool woke = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t at = sequence_++;
    for (std::int64_t id : games) {
      auto found = games_.find(id);
      if (found == games_.end()) continue;
      // A game nobody here polls needs no entry: a poll that read it before this change finds
      // no remembered answer and is answered at once.
      found->second.changedAt = at;
      woke = woke || !found->second.holds.empty();
      wakeGameLocked(found->second, Wake::changed);
    }
  }
  if (woke) work_.notify_one();
}

void PollHolds::viewsLost(std::span<const std::int64_t> games, bool all) {
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t at = sequence_++;
    const std::int64_t until = clock_() + options_.unsureAfterViewLossMs;
    if (all) {
      allUnsureUntil_ = until;
      for (auto& [id, entry] : games_) {
        entry.changedAt = at;
        wakeGameLocked(entry, Wake::viewLost);
      }
    } else {
      for (std::int64_t id : games) {
        auto found = games_.find(id);
        if (found == games_.end()) continue;
        found->second.changedAt = at;
        found->second.unsureUntil = until;
        wakeGameLocked(found->second, Wake::viewLost);
      }
    }
  }
  work_.notify_one();
}

void PollHolds::drop(const std::shared_ptr<HoldTicket>& ticket) {
  {
    std::lock_guard lock(mutex_);
    ticket->dropped = true;
    if (ticket->hold == 0) return;
    wakeLocked(ticket->hold, Wake::dropped);
  }
  work_.notify_one();
}

void PollHolds::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::vector<std::uint64_t> ids;
    ids.reserve(holds_.size());
    for (const auto& [id, hold] : holds_) ids.push_back(id);
    for (std::uint64_t id : ids) wakeLocked(id, Wake::stopping);
  }
  work_.notify_one();
}

std::optional<std::int64_t> PollHolds::runDue() {
  // A poll resumed may be held again at once, until a deadline already passed, or be woken
  // again meanwhile: the work goes on until nothing is due.
  for (;;) {
    std::vector<std::pair<Resume, Wake>> ready;
    {
      std::lock_guard lock(mutex_);
      const std::int64_t now = clock_();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        const std::uint64_t id = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        wakeLocked(id, Wake::timedOut);
      }
      ready.swap(ready_);
      if (ready.empty()) {
        if (deadlines_.empty()) return std::nullopt;
        return deadlines_.begin()->first;
      }
    }
    // Outside the lock: resuming runs the poll anew.
    for (auto& [resume, why] : ready) resume(why);
  }
}

std::size_t PollHolds::held() const {
  std::lock_guard lock(mutex_);
  return holds_.size();
}

}  // namespace velmora::server
