#pragma once
// The lobby list of the PostgreSQL store kept in memory, one per instance: the newest open
// games with their creators' names, records and last polls, shared by every asker and filtered
// for each (the asker's own game left out, games no longer polled dropped), so that the reloads
// of every waiting device do not each read the database. The database is read by one asker at a
// time: one that comes while a read is under way waits for it and takes its list.
//
// The list follows this instance's own writes: once a batch that created, joined, withdrew or
// kept alive an open game has committed, and before any of its units is answered, the kept list
// is changed as those writes changed the database (a list being read meanwhile is changed the
// same way once it comes), or dropped when a change cannot be made exactly (a new game whose
// creator the unit did not read). Other instances' writes, and the creators' records changed by
// games that ended since, show once the list has been read again, at most maxAge after they
// committed: a list older than that is never answered.
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/LobbyEntry.h"

namespace velmora::server {

class PgLobby {
 public:
  using Entry = LobbyEntry;
  static constexpr int kKept = kLobbyEntriesRead;

  // A change of an open game by this instance's committed writes.
  struct Change {
    enum class Kind { added, polled, closed, unknown };
    Kind kind = Kind::unknown;
    Entry entry;  // the game (id in entry.row.gameId); whole for added, its poll time for polled
  };

  // Reads the open games polled at or after polledSince, newest first, at most kKept.
  using Load = std::function<std::vector<Entry>(std::int64_t polledSince)>;

  explicit PgLobby(std::chrono::milliseconds maxAge) : maxAge_(maxAge) {}

  // The lobby for excludePlayer: the created games of others polled at or after polledSince,
  // newest first, at most limit; nothing when the list, even read anew, cannot tell exactly
  // (more than kKept rows asked, or the asker's filter leaves fewer than limit of a full list):
  // the caller then reads its own.
  std::optional<std::vector<OpenGameRow>> rows(std::int64_t excludePlayer, std::int64_t polledSince, int limit,
                                               const Load& load);
  // The same from the list kept, without reading or waiting for a read: nothing when none is
  // kept that answers exactly.
  std::optional<std::vector<OpenGameRow>> kept(std::int64_t excludePlayer, std::int64_t polledSince, int limit) const;
  // Applies what a committed batch changed, before its units are answered; with committed false
  // (the outcome is not known) the list is dropped.
  void apply(const std::vector<Change>& changes, bool committed);

 private:
  using Clock = std::chrono::steady_clock;
  // kept(), with mutex_ held.
  std::optional<std::vector<OpenGameRow>> keptLocked(std::int64_t excludePlayer, std::int64_t polledSince,
                                                     int limit) const;
  // The kept list's rows for the asker, when it holds them exactly.
  std::optional<std::vector<OpenGameRow>> select(std::int64_t excludePlayer, std::int64_t polledSince,
                                                 int limit) const;
  static bool change(std::vector<Entry>& entries, bool& complete, const Change& c);

  const std::chrono::milliseconds maxAge_;
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  bool kept_ = false;
  bool loading_ = false;
  Clock::time_point readAt_;     // when the kept list's read began
  std::int64_t polledSince_ = 0;  // the liveness it was read for
  bool complete_ = false;         // it holds every open game polled since then
  std::vector<Entry> entries_;
  // What committed batches changed while a read is under way, applied to its list once it comes;
  // dropped_: one of them could not be applied, so that list is not kept.
  std::vector<Change> sinceRead_;
  bool dropped_ = false;
};

}  // namespace velmora::server
