#include "server/core/store/sqlite/LobbyCache.h"

#include <utility>

namespace velmora::server {

std::optional<std::vector<OpenGameRow>> LobbyCache::select(const std::vector<Entry>& entries,
                                                            std::int64_t excludePlayer, std::int64_t polledSince,
                                                            int limit) {
  if (limit > kKept) return std::nullopt;
  std::vector<OpenGameRow> rows;
  rows.reserve(static_cast<std::size_t>(limit));
  for (const Entry& entry : entries) {
    if (static_cast<int>(rows.size()) == limit) break;
    if (entry.creator == excludePlayer || entry.lastPollAt < polledSince) continue;
    rows.push_back(entry.row);
  }
  // A full read may have left out games that this asker's filter would now reach.
  if (static_cast<int>(rows.size()) < limit && static_cast<int>(entries.size()) >= kKept) return std::nullopt;
  return rows;
}

std::optional<std::vector<OpenGameRow>> LobbyCache::find(std::int64_t excludePlayer, std::int64_t polledSince,
                                                          int limit, std::uint64_t& generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  generation = generation_;
  if (!kept_ || polledSince < polledSince_) return std::nullopt;
  return select(entries_, excludePlayer, polledSince, limit);
}

void LobbyCache::put(std::uint64_t generation, std::int64_t polledSince, std::vector<Entry> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastPolledSince_ = polledSince;
  if (generation != generation_) return;
  kept_ = true;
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
  polledSince_ = polledSince;
  lastPolledSince_ = polledSince;
  entries_ = std::move(entries);
}

void LobbyCache::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  kept_ = false;
  entries_.clear();
}

}  // namespace velmora::server
