#include "server/core/store/WriteQueue.h"

#include <algorithm>

namespace velmora::server {

// As long as the unit the writer started last waited, or the oldest one it has not yet taken,
// whichever is longer.
std::chrono::nanoseconds WriteQueue::waitedLocked(std::chrono::steady_clock::time_point now) const {
  auto waited = std::chrono::nanoseconds(startedWaitNs_.load(std::memory_order_relaxed));
  if (!queue_.empty()) waited = std::max<std::chrono::nanoseconds>(waited, now - queue_.front().queuedAt);
  return waited;
}

bool WriteQueue::push(WriteJob& job, std::chrono::nanoseconds ahead) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bound_.count() > 0 && std::max(waitedLocked(now), ahead) > bound_) return false;
    job.queuedAt = now;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WriteQueue::pushAdmitted(WriteJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool WriteQueue::admits(std::chrono::nanoseconds ahead) {
  if (bound_.count() == 0) return true;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  return std::max(waitedLocked(now), ahead) <= bound_;
}

namespace {
void moveFront(std::deque<WriteJob>& from, std::deque<WriteJob>& to, std::size_t max) {
  for (std::size_t n = 0; n < max && !from.empty(); ++n) {
    to.push_back(std::move(from.front()));
    from.pop_front();
  }
}
}  // namespace

bool WriteQueue::take(std::deque<WriteJob>& out, std::size_t max, const std::function<bool()>& finished) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return !queue_.empty() || finished(); });
  if (queue_.empty()) return false;
  moveFront(queue_, out, max);
  return true;
}

bool WriteQueue::takeNow(std::deque<WriteJob>& out, std::size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) {
    startedWaitNs_.store(0, std::memory_order_relaxed);  // caught up
    return false;
  }
  moveFront(queue_, out, max);
  return true;
}

bool WriteQueue::caughtUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) return false;
  startedWaitNs_.store(0, std::memory_order_relaxed);
  return true;
}

void WriteQueue::wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
}

std::chrono::nanoseconds WriteQueue::wait() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  return waitedLocked(now);
}

}  // namespace velmora::server
