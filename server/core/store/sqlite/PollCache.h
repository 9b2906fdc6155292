#pragma once
// The poll cache of the SQLite store: the state of each game being set up or played (the game
// and its moves), read from the file once per change and kept in memory, so that a poll reads
// no database. The store's commits drop the states they change before any of their commands is
// answered, and a state read from the file before such a drop is not put back. Thread-safe: the
// games are spread over shards, each with its own lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "server/core/Store.h"

namespace velmora::server {

class PollCache {
 public:
  // The kept state of a game, or nothing; then generation is what put() must be given for a
  // state read from the file now.
  std::optional<GameView> find(std::int64_t gameId, std::uint64_t& generation);
  // Keeps a state read from the file after find(), unless a commit has dropped the game since.
  // Only games being set up or played are kept: an ended game is polled once or twice more,
  // and keeping it would let the memory grow with every game ever played.
  void put(std::int64_t gameId, std::uint64_t generation, const GameView& view);
  // Drops a game's state (a commit changes it).
  void forget(std::int64_t gameId);
  // Puts a game's new state in place of the one kept (a commit changes it to that state), as
  // forget() followed by a read of the file would, without the read.
  void replace(std::int64_t gameId, const GameView& view);

 private:
  // A shard's generation moves on whenever one of its games is dropped.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::unordered_map<std::int64_t, GameView> views;
  };
  static constexpr std::size_t kShards = 64;
  Shard& shard(std::int64_t gameId) { return shards_[static_cast<std::uint64_t>(gameId) % kShards]; }
  Shard shards_[kShards];
};

}  // namespace velmora::server
