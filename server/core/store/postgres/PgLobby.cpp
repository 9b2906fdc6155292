#include "server/core/store/postgres/PgLobby.h"

#include <algorithm>
#include <utility>

namespace velmora::server {

std::optional<std::vector<OpenGameRow>> PgLobby::rows(std::int64_t excludePlayer, std::int64_t polledSince,
                                                      int limit, const Load& load) {
  if (limit > kKept || maxAge_.count() == 0) return std::nullopt;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto rows = keptLocked(excludePlayer, polledSince, limit)) return rows;
    if (!loading_) break;
    loaded_.wait(lock);  // the list being read may answer this asker too
  }
  // This asker reads the list for everyone.
  loading_ = true;
  sinceRead_.clear();
  dropped_ = false;
  const Clock::time_point started = Clock::now();
  lock.unlock();
  std::vector<Entry> entries;
  try {
    entries = load(polledSince);
  } catch (...) {
    lock.lock();
    loading_ = false;
    lock.unlock();
    loaded_.notify_all();
    throw;
  }
  lock.lock();
  loading_ = false;
  bool complete = entries.size() < static_cast<std::size_t>(kKept);
  bool exact = !dropped_;
  for (const Change& c : sinceRead_) exact = change(entries, complete, c) && exact;
  sinceRead_.clear();
  // A list that misses a committed write is answered to this asker alone, whose read began
  // before that write was answered, and is not kept.
  kept_ = exact;
  readAt_ = started;
  polledSince_ = polledSince;
  complete_ = complete;
  entries_ = std::move(entries);
  std::optional<std::vector<OpenGameRow>> rows = select(excludePlayer, polledSince, limit);
  if (!exact) entries_.clear();
  lock.unlock();
  loaded_.notify_all();
  return rows;
}

std::optional<std::vector<OpenGameRow>> PgLobby::kept(std::int64_t excludePlayer, std::int64_t polledSince,
                                                      int limit) const {
  if (limit > kKept) return std::nullopt;
  std::lock_guard lock(mutex_);
  return keptLocked(excludePlayer, polledSince, limit);
}

std::optional<std::vector<OpenGameRow>> PgLobby::keptLocked(std::int64_t excludePlayer, std::int64_t polledSince,
                                                            int limit) const {
  if (!kept_ || Clock::now() - readAt_ >= maxAge_ || polledSince < polledSince_) return std::nullopt;
  return select(excludePlayer, polledSince, limit);
}

void PgLobby::apply(const std::vector<Change>& changes, bool committed) {
  if (changes.empty()) return;
  std::lock_guard lock(mutex_);
  if (!committed) {
    kept_ = false;
    entries_.clear();
    dropped_ = loading_;
    return;
  }
  for (const Change& c : changes) {
    if (kept_ && !change(entries_, complete_, c)) {
      kept_ = false;
      entries_.clear();
    }
    if (loading_) sinceRead_.push_back(c);
  }
}

std::optional<std::vector<OpenGameRow>> PgLobby::select(std::int64_t excludePlayer, std::int64_t polledSince,
                                                        int limit) const {
  return selectLobbyRows(entries_, complete_, excludePlayer, polledSince, limit);
}

// entries holds, newest first, the open games polled since its read began: all of them when
// complete, else those up to its last. Each change leaves it so (applied twice, or to a list
// read after its write, it changes nothing more); false when it cannot.
bool PgLobby::change(std::vector<Entry>& entries, bool& complete, const Change& c) {
  auto at = std::lower_bound(entries.begin(), entries.end(), c.entry, listedBefore);
  const bool found = at != entries.end() && at->row.gameId == c.entry.row.gameId;
  const bool past = !complete && at == entries.end();  // beyond what the list holds
  switch (c.kind) {
    case Change::Kind::closed:
      if (found) entries.erase(at);
      return true;
    case Change::Kind::polled:
      if (found) {
        at->lastPollAt = std::max(at->lastPollAt, c.entry.lastPollAt);
        return true;
      }
      // A game the read left out as no longer polled, alive again: its row is not known here.
      return past;
    case Change::Kind::added:
      if (found) {
        at->lastPollAt = std::max(at->lastPollAt, c.entry.lastPollAt);
      } else if (!past) {
        entries.insert(at, c.entry);
      }
      return true;
    case Change::Kind::unknown:
      break;
  }
  return false;
}

}  // namespace velmora::server
