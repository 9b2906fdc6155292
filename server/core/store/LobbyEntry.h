#pragma once
// The lobby's list as both stores keep it in memory: the open games, newest first, each with
// what an asker's filter needs, and the one way a list answers an asker.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/core/Store.h"

namespace velmora::server {

// One open game as the database listed it.
struct LobbyEntry {
  OpenGameRow row;
  std::int64_t creator = 0;
  std::int64_t createdAt = 0;  // the list's order: newest first, then by id, the latest first
  std::int64_t lastPollAt = 0;
};

// Open games read at most for one list: a few more than a lobby shows, so that leaving out the
// asker's own game or one whose creator stopped polling still fills it.
constexpr int kLobbyEntriesRead = 64;

// The list's order: newest first, so that a game just created is listed however many older
// ones wait, and a list read in part holds the newest.
inline bool listedBefore(const LobbyEntry& a, const LobbyEntry& b) {
  return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.row.gameId > b.row.gameId;
}

// The lobby for excludePlayer out of entries, the open games polled at or after polledSince
// (every one of them when complete, else only the newest ones): the first limit of them that
// are not the asker's own and whose creator still polls; nothing when a list read in part
// cannot tell (games past its end may be what this asker's filter reaches).
inline std::optional<std::vector<OpenGameRow>> selectLobbyRows(const std::vector<LobbyEntry>& entries, bool complete,
                                                               std::int64_t excludePlayer, std::int64_t polledSince,
                                                               int limit) {
  std::vector<OpenGameRow> rows;
  rows.reserve(static_cast<std::size_t>(limit));
  for (const LobbyEntry& entry : entries) {
    if (static_cast<int>(rows.size()) == limit) break;
    if (entry.creator == excludePlayer || entry.lastPollAt < polledSince) continue;
    rows.push_back(entry.row);
  }
  if (static_cast<int>(rows.size()) < limit && !complete) return std::nullopt;
  return rows;
}

}  // namespace velmora::server
