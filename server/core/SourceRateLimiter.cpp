#include "server/core/SourceRateLimiter.h"

#include <algorithm>

namespace velmora::server {

bool SourceRateLimiter::admit(const std::string& source, std::int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (windows_.size() >= pruneAt_) prune(nowMs);
  Window& window = windows_[source];
  if (window.count == 0 || nowMs - window.start >= windowMs_) window = {nowMs, 0};
  if (window.count >= limit_) return false;
  ++window.count;
  return true;
}

void SourceRateLimiter::prune(std::int64_t nowMs) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    it = nowMs - it->second.start >= windowMs_ ? windows_.erase(it) : std::next(it);
  }
  pruneAt_ = std::max(kFirstPrune, 2 * windows_.size());
}

}  // namespace velmora::server
