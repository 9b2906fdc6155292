#include "server/wire/TlsHandshakePool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::server::wire {

namespace {

// Nice 10 weighs about a tenth of a loop thread when both want the same core: a loop woken by
// a request preempts a handshake at once, and handshakes still get every core the loops leave.
constexpr int kHandshakeNice = 10;

void startHandshakeThread(unsigned index) {
  const std::string name = "tls-handshake-" + std::to_string(index + 1);
  pthread_setname_np(pthread_self(), name.c_str());
  // On Linux a thread's nice value is its own: PRIO_PROCESS with a thread id changes this thread
  // only. Raising one's own nice value needs no privilege; a failure leaves the default.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kHandshakeNice);
}

}  // namespace

TlsHandshakePool::TlsHandshakePool(unsigned threads, std::size_t limit)
    : limit_(std::max<std::size_t>(limit, 1)),
      pool_(std::max(threads, 1u), std::chrono::milliseconds(0), startHandshakeThread) {}

bool TlsHandshakePool::offer(std::function<void()> step) {
  if (inFlight_.fetch_add(1, std::memory_order_relaxed) >= limit_) {
    inFlight_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return pool_.offer([this, step = std::move(step)] {
    struct Release {  // once the step has run
      std::atomic<std::size_t>& count;
      ~Release() { count.fetch_sub(1, std::memory_order_relaxed); }
    } release{inFlight_};
    step();
  });
}

}  // namespace velmora::server::wire
