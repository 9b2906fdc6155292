#pragma once
// Counts the tries of each source address within a fixed window and refuses those past a bound:
// the per-address rates of log-ins and registrations. The counts live in this instance's memory
// (a fleet of N instances allows N times the bound) and follow the time they are handed, so
// that tests drive them. Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::server {

class SourceRateLimiter {
 public:
  SourceRateLimiter(int limit, std::int64_t windowMs) : limit_(limit), windowMs_(windowMs) {}

  // Counts a try of source at nowMs, or refuses it (false, not counted) when the source has
  // had limit tries in its window already. A window begins with the first try after the last
  // one ended.
  bool admit(const std::string& source, std::int64_t nowMs);

 private:
  struct Window {
    std::int64_t start = 0;
    int count = 0;
  };
  // Drops the windows that have ended, once the map has doubled since the last time, so that
  // many sources trying once each cost memory only for a window.
  void prune(std::int64_t nowMs);

  const int limit_;
  const std::int64_t windowMs_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
  std::size_t pruneAt_ = kFirstPrune;
  static constexpr std::size_t kFirstPrune = 1024;
};

}  // namespace velmora::server
