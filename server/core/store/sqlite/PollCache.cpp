#include "server/core/store/sqlite/PollCache.h"

namespace velmora::server {

std::optional<GameView> PollCache::find(std::int64_t gameId, std::uint64_t& generation) {
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.views.find(gameId);
  if (it != s.views.end()) return it->second;
  generation = s.generation;
  return std::nullopt;
}

void PollCache::put(std::int64_t gameId, std::uint64_t generation, const GameView& view) {
  if (view.game.status != GameStatus::Created && view.game.status != GameStatus::Running) return;
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.generation == generation) s.views.emplace(gameId, view);
}

void PollCache::forget(std::int64_t gameId) {
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.generation;
  s.views.erase(gameId);
}

}  // namespace velmora::server
