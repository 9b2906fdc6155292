#include "server/wire/OpenFileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace velmora::server::wire {

OpenFileLimit raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit may still be refused above the kernel's nr_open; then the soft
    // limit stays as it was.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  auto value = [](rlim_t v) {
    return v == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(v);
  };
  return {value(limit.rlim_cur), value(limit.rlim_max)};
}

std::size_t connectionsWithin(const OpenFileLimit& limit, unsigned threads) {
  // Each database connection holds the file, its write-ahead log and its shared memory; a
  // pool has about one per worker thread, a few more while writers wait. Each event loop has
  // its own descriptors too.
  const std::uint64_t reserve = 64 + 8 * static_cast<std::uint64_t>(std::max(threads, 1u));
  const std::uint64_t soft = std::min<std::uint64_t>(limit.soft, 1u << 30);
  return static_cast<std::size_t>(soft > reserve + 16 ? soft - reserve : 16);
}

}  // namespace velmora::server::wire
