#pragma once
// The PostgreSQL store's connection pool: at most a fixed number of connections, opened when
// first needed and kept for reuse. A caller that finds every connection busy waits at most the
// pool's bound and is then refused with StoreBusy ("database pool"), answered 503 at once, so
// that no request hangs on a database that has fallen behind. A broken connection is closed
// instead of kept, and so are the idle ones: they share its fate. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/core/Store.h"

namespace velmora::server {

class PgConnection;

class PgPool {
 public:
  using Connect = std::function<std::unique_ptr<PgConnection>()>;
  // Called with an idle connection as it is lent again (outside the pool's lock).
  using Reuse = std::function<void(PgConnection&)>;
  PgPool(std::size_t size, std::chrono::milliseconds acquireTimeout, Connect connect, Reuse reuse);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  std::unique_ptr<PgConnection> acquire();
  void release(std::unique_ptr<PgConnection> connection);
  StorePoolStats stats();

 private:
  const std::size_t size_;
  const std::chrono::milliseconds acquireTimeout_;
  Connect connect_;
  Reuse reuse_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t open_ = 0;
  std::size_t inUse_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace velmora::server
