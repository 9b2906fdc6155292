#pragma once
// The lobby list of the SQLite store kept in memory: the oldest open games with their
// creators' names, records and last polls, read from the file once and filtered for each
// player who asks (the creator's own game left out, games no longer polled dropped), so that
// the lobby's reloads of every waiting device do not each read the file. Any batch with writes
// replaces the list (read anew by the writer once the batch is durable) or drops it before any
// of its commands is answered, and a list read from the file before that is not kept, so the
// lobby never shows less than an answered command has written. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "server/core/Store.h"

namespace velmora::server {

class LobbyCache {
 public:
  // One open game as the file listed it.
  struct Entry {
    OpenGameRow row;
    std::int64_t creator = 0;
    std::int64_t lastPollAt = 0;
  };
  // Open games read at most for one list: a few more than a lobby shows, so that leaving out
  // the asker's own game or one whose creator stopped polling still fills it.
  static constexpr int kKept = 64;

  // The lobby for excludePlayer at polledSince from the kept list, or nothing when none is
  // kept, it cannot answer exactly (it was read for a later time, or filtered it holds fewer
  // rows than asked while the file held more); then generation is what put() must be given
  // for a list read from the file now.
  std::optional<std::vector<OpenGameRow>> find(std::int64_t excludePlayer, std::int64_t polledSince, int limit,
                                               std::uint64_t& generation) const;
  // Keeps a list read from the file after find(), the oldest open games polled at or after
  // polledSince (at most kKept, complete when fewer), unless a batch has dropped the list since.
  void put(std::uint64_t generation, std::int64_t polledSince, std::vector<Entry> entries);
  // Drops the list (a batch with writes has ended).
  void forget();
  // The liveness bound of the last list kept (or read for keeping), if any: a batch's writer
  // reads the new list for it.
  std::optional<std::int64_t> lastPolledSince() const;
  // Puts a list read from the file after a batch in place of the one kept, as forget() and a
  // read would (a list read before it is not kept).
  void replace(std::int64_t polledSince, std::vector<Entry> entries);

  // The lobby for excludePlayer out of entries, the open games polled at or after polledSince
  // as put() takes them; nothing when they cannot answer exactly.
  static std::optional<std::vector<OpenGameRow>> select(const std::vector<Entry>& entries,
                                                        std::int64_t excludePlayer, std::int64_t polledSince,
                                                        int limit);

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool kept_ = false;
  std::int64_t polledSince_ = 0;
  std::optional<std::int64_t> lastPolledSince_;
  std::vector<Entry> entries_;
};

}  // namespace velmora::server
