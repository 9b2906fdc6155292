#include "server/core/store/postgres/PgPool.h"

#include "server/core/store/postgres/PgConnection.h"

namespace velmora::server {

PgPool::PgPool(std::size_t size, std::chrono::milliseconds acquireTimeout, Connect connect, Reuse reuse)
    : size_(size == 0 ? 1 : size),
      acquireTimeout_(acquireTimeout),
      connect_(std::move(connect)),
      reuse_(std::move(reuse)) {}

PgPool::~PgPool() = default;

std::unique_ptr<PgConnection> PgPool::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + acquireTimeout_;
  auto free = [this] { return !idle_.empty() || open_ < size_; };
  if (!free()) {
    ++waiting_;
    bool ok = available_.wait_until(lock, deadline, free);
    --waiting_;
    // Past the bound the request is refused at once, and answered 503 with Retry-After.
    if (!ok) throw StoreBusy("database pool");
  }
  ++inUse_;
  if (!idle_.empty()) {
    std::unique_ptr<PgConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    lock.unlock();
    if (reuse_) reuse_(*connection);
    return connection;
  }
  ++open_;
  lock.unlock();
  try {
    return connect_();
  } catch (...) {
    lock.lock();
    --open_;
    --inUse_;
    lock.unlock();
    available_.notify_one();
    throw;
  }
}

void PgPool::release(std::unique_ptr<PgConnection> connection) {
  std::vector<std::unique_ptr<PgConnection>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --inUse_;
    if (connection && !connection->unusable()) {
      idle_.push_back(std::move(connection));
    } else {
      // A connection that broke tells that the database went away: the idle ones went with it.
      if (connection && connection->broken()) closing.swap(idle_);
      closing.push_back(std::move(connection));
      open_ -= closing.size();
    }
  }
  available_.notify_all();
  // closing is destroyed here, outside the lock: closing a connection may wait on the network.
}

StorePoolStats PgPool::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  StorePoolStats stats;
  stats.size = static_cast<std::int64_t>(size_);
  stats.open = static_cast<std::int64_t>(open_);
  stats.inUse = static_cast<std::int64_t>(inUse_);
  stats.waiting = static_cast<std::int64_t>(waiting_);
  return stats;
}

}  // namespace velmora::server
