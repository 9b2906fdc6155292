#include "server/core/store/sqlite/PollCache.h"

namespace velmora::server {

namespace {
// Only games being set up or played are kept: an ended game is polled once or twice more.
bool keeps(const GameView& view) {
  return view.game.status == GameStatus::Created || view.game.status == GameStatus::Running;
}
}  // namespace

std::optional<GameView> PollCache::find(std::int64_t gameId, std::uint64_t& generation) {
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.views.find(gameId);
  if (it != s.views.end()) return it->second;
  generation = s.generation;
  return std::nullopt;
}

void PollCache::put(std::int64_t gameId, std::uint64_t generation, const GameView& view) {
  if (!keeps(view)) return;
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.generation == generation) s.views.emplace(gameId, view);
}

void PollCache::replace(std::int64_t gameId, const GameView& view) {
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.generation;  // a state read from the file before this commit is not put back
  if (keeps(view)) {
    s.views.insert_or_assign(gameId, view);
  } else {
    s.views.erase(gameId);
  }
}

void PollCache::forget(std::int64_t gameId) {
  Shard& s = shard(gameId);
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.generation;
  s.views.erase(gameId);
}

}  // namespace velmora::server
