#pragma once
// Threads that run jobs which may wait, in the order they come, behind a queue bounded by how
// long a job may wait in it: once the oldest job still queued has waited longer than the bound,
// a new one is refused at once (its caller answers "busy") rather than run after its client
// has given up. The hashing pool and the PostgreSQL store's readers are such pools. Stopping
// runs every job still queued, then ends the threads.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::server {

class BoundedPool {
 public:
  // queueWait 0: no bound. started, when given, runs first on each thread with its index (to
  // name the thread or lower its priority).
  BoundedPool(unsigned threads, std::chrono::milliseconds queueWait,
              std::function<void(unsigned)> started = {})
      : queueWait_(queueWait) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i, started] {
        if (started) started(i);
        work();
      });
    }
  }
  ~BoundedPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  // Takes job unless the oldest job still queued has waited longer than the bound (false: the
  // caller answers at once); without threads of its own the job runs at once on the caller's.
  bool offer(std::function<void()> job) {
    if (threads_.empty()) {
      job();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (queueWait_.count() > 0 && !jobs_.empty() && now - jobs_.front().queuedAt > queueWait_) return false;
      jobs_.push_back({std::move(job), now});
    }
    wake_.notify_one();
    return true;
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every job has been run
        job = std::move(jobs_.front().job);
        jobs_.pop_front();
      }
      job();
    }
  }

  struct Queued {
    std::function<void()> job;
    std::chrono::steady_clock::time_point queuedAt;
  };
  const std::chrono::milliseconds queueWait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::server
