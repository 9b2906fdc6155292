#pragma once
// The lobby list of the SQLite store kept in memory: the open games with their creators' names,
// records and last polls, newest first, filtered for each player who asks (the creator's own
// game left out, games no longer polled dropped), so that the lobby's reloads of every waiting
// device do not each read the file. The writer keeps it: once a batch with writes is durable,
// and before any of its commands is answered, it applies what the batch's units changed (games
// listed, unlisted or polled, creators' results) to the list, or reads the whole list anew
// where it cannot (a list kept only in part, a change it cannot place), or drops it (a failed
// batch); a list read from the file before that is not kept. So the lobby never shows less than
// an answered command has written. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/LobbyEntry.h"

namespace velmora::server {

class LobbyCache {
 public:
  using Entry = LobbyEntry;
  // What a committed unit of work did to the lobby, in the order it did it.
  struct Change {
    enum class Kind {
      Listed,    // the game is open: listed, or its last poll is now lastPollAt
      Unlisted,  // the game is no longer open
      Result,    // the player's record grew by wins, losses and draws
    };
    Kind kind = Kind::Listed;
    std::int64_t gameId = 0;
    std::int64_t createdAt = 0;
    std::int64_t lastPollAt = 0;
    std::int64_t player = 0;  // the creator (Listed) or the player whose record grew (Result)
    bool creatorKnown = false;  // Listed: row holds the creator's name and record
    OpenGameRow row;
  };
  // Open games a reading unit reads at most for one list (the writer reads every open game).
  static constexpr int kKept = kLobbyEntriesRead;

  // The lobby for excludePlayer at polledSince from the kept list, or nothing when none is
  // kept, it cannot answer exactly (it was read for a later time, or filtered it holds fewer
  // rows than asked while the file held more); then generation is what put() must be given
  // for a list read from the file now.
  std::optional<std::vector<OpenGameRow>> find(std::int64_t excludePlayer, std::int64_t polledSince, int limit,
                                               std::uint64_t& generation) const;
  // Keeps a list read from the file after find(), the newest open games polled at or after
  // polledSince (at most kKept, complete when fewer), unless a batch has dropped the list since.
  void put(std::uint64_t generation, std::int64_t polledSince, std::vector<Entry> entries);
  // Drops the list (a batch with writes has ended).
  void forget();
  // The liveness bound of the last list kept (or read for keeping), if any: a batch's writer
  // reads the new list for it.
  std::optional<std::int64_t> lastPolledSince() const;
  // Puts the list of every open game polled at or after polledSince, read from the file after a
  // batch, in place of the one kept, as forget() and a read would (a list read before it is not
  // kept).
  void replace(std::int64_t polledSince, std::vector<Entry> entries);
  // Brings a kept list of every open game up to date with a durable batch's changes, as
  // replace() with a new read would; false when it cannot: no such list is kept, or a game
  // joins it whose creator the changes do not name (then the list is dropped).
  bool apply(const std::vector<Change>& changes);

  // The lobby for excludePlayer out of entries, the open games polled at or after polledSince
  // (every one of them when complete, else the newest ones) as put() takes them; nothing when
  // they cannot answer exactly.
  static std::optional<std::vector<OpenGameRow>> select(const std::vector<Entry>& entries, bool complete,
                                                        std::int64_t excludePlayer, std::int64_t polledSince,
                                                        int limit);

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool kept_ = false;
  bool complete_ = false;  // entries holds every open game polled at or after polledSince_
  std::int64_t polledSince_ = 0;
  std::optional<std::int64_t> lastPolledSince_;
  std::vector<Entry> entries_;
};

}  // namespace velmora::server
