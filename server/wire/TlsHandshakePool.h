#pragma once
// The threads that run the CPU-heavy steps of the server's TLS handshakes (key exchange and
// signature), away from the event loops, so that a crowd of new TLS clients, or of replayed
// hellos, delays the handshakes and not the requests on connections already open. The threads
// run at a lower priority than the loops, and the steps queued or running at once are bounded:
// past the bound a step is refused and its connection closed rather than queued behind
// handshakes whose clients may have given up. Shared by every connection of an HTTPS server.

#include <atomic>
#include <cstddef>
#include <functional>

#include "server/core/BoundedPool.h"

namespace velmora::server::wire {

class TlsHandshakePool {
 public:
  // threads: at least 1; limit: steps queued or running at once, at least 1.
  TlsHandshakePool(unsigned threads, std::size_t limit);
  TlsHandshakePool(const TlsHandshakePool&) = delete;
  TlsHandshakePool& operator=(const TlsHandshakePool&) = delete;

  // Runs step on a handshake thread, unless the bound is reached (false: step is dropped).
  bool offer(std::function<void()> step);

  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> inFlight_{0};
  BoundedPool pool_;  // last: its threads end, after their last steps, before the count goes
};

}  // namespace velmora::server::wire
