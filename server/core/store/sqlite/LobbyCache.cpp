/*
 * Keeps one list of open games behind a mutex and answers lobby reads by filtering it. A reader
 * that gets nothing from find() reads the list itself and offers it to put() with the generation
 * find() gave. The writing side edits the list in place with apply(), swaps it with replace() or
 * drops it with forget(). Those changes raise the generation, which makes put() refuse a list read
 * before them.
 */
#include "server/core/store/sqlite/LobbyCache.h"

#include <algorithm>
#include <utility>

namespace velmora::server {

std::optional<std::vector<OpenGameRow>> LobbyCache::select(const std::vector<Entry>& entries, bool complete,
                                                            std::int64_t excludePlayer, std::int64_t polledSince,
                                                            int limit) {
  if (!complete && limit > kKept) return std::nullopt;
  return selectLobbyRows(entries, complete, excludePlayer, polledSince, limit);
}

std::optional<std::vector<OpenGameRow>> LobbyCache::find(std::int64_t excludePlayer, std::int64_t polledSince,
                                                          int limit, std::uint64_t& generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  generation = generation_;
  // A later bound only narrows the list, while an earlier one may need games never read: a list
  // kept for 1000 can serve 1200 but not 900.
  if (!kept_ || polledSince < polledSince_) return std::nullopt;
  return select(entries_, complete_, excludePlayer, polledSince, limit);
}

void LobbyCache::put(std::uint64_t generation, std::int64_t polledSince, std::vector<Entry> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastPolledSince_ = polledSince;
  // If find() gave 7 and forget() has since made it 8, this list may lack a committed change and
  // is refused.
  if (generation != generation_) return;
  kept_ = true;
  // Exactly kKept entries count as partial, since the read may have stopped at its limit.
  complete_ = static_cast<int>(entries.size()) < kKept;
  polledSince_ = polledSince;
  entries_ = std::move(entries);
}

std::optional<std::int64_t> LobbyCache::lastPolledSince() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastPolledSince_;
}

void LobbyCache::replace(std::int64_t polledSince, std::vector<Entry> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  kept_ = true;
  complete_ = true;
  polledSince_ = polledSince;
  lastPolledSince_ = polledSince;
  entries_ = std::move(entries);
}

bool LobbyCache::apply(const std::vector<Change>& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The list and generation stay as they were here, so find() may go on answering from a partial
  // list until replace() or forget() is called.
  if (!kept_ || !complete_) return false;
  if (changes.empty()) return true;
  ++generation_;  // a list read from the file before this batch is not kept
  std::vector<Entry>& entries = entries_;
  auto findGame = [&entries](std::int64_t gameId) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.row.gameId == gameId; });
  };
  for (const Change& change : changes) {
    switch (change.kind) {
      case Change::Kind::Listed: {
        auto it = findGame(change.gameId);
        if (it != entries.end()) {
          it->lastPollAt = change.lastPollAt;
          if (it->lastPollAt < polledSince_) entries.erase(it);
          break;
        }
        if (change.lastPollAt < polledSince_) break;  // not polled recently enough to be listed
        if (!change.creatorKnown) {
          // Dropped rather than left half brought up to date.
          kept_ = false;
          entries.clear();
          return false;
        }
        Entry entry{change.row, change.player, change.createdAt, change.lastPollAt};
        entry.row.gameId = change.gameId;
        // Needs entries already in listedBefore order; a tie goes after its equals.
        auto at = std::upper_bound(entries.begin(), entries.end(), entry, listedBefore);
        entries.insert(at, std::move(entry));
        break;
      }
      case Change::Kind::Unlisted: {
        auto it = findGame(change.gameId);
        if (it != entries.end()) entries.erase(it);
        break;
      }
      case Change::Kind::Result:
        // No early exit, as one creator may have several open games. A game listed earlier in this
        // batch gets the increment too, so its row must hold the record from before this result.
        for (Entry& e : entries) {
          if (e.creator != change.player) continue;
          e.row.wins += change.row.wins;
          e.row.losses += change.row.losses;
          e.row.draws += change.row.draws;
        }
        break;
    }
  }
  return true;
}

void LobbyCache::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  kept_ = false;
  entries_.clear();
}

}  // namespace velmora::server
