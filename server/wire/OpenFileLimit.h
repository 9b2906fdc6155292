#pragma once
// The process's limit on open file descriptors, which bounds how many connections the server
// can hold: every connection is one descriptor, and the store needs a few of its own. The
// usual soft limit (1,024) is far below what a server with thousands of keep-alive clients
// needs, while the hard limit is usually much higher, so the server raises one to the other.

#include <cstddef>
#include <cstdint>

namespace velmora::server::wire {

struct OpenFileLimit {
  std::uint64_t soft = 0;  // in force after raiseOpenFileLimit
  std::uint64_t hard = 0;
};

// Raises the soft limit to the hard limit (as far as the system allows) and returns both.
OpenFileLimit raiseOpenFileLimit();

// The connections that fit in the limit with room left for the store's files, the listening
// socket, the event loops and the log: the default of --max-connections.
std::size_t connectionsWithin(const OpenFileLimit& limit, unsigned threads);

}  // namespace velmora::server::wire
