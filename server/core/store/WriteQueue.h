#pragma once
// The stores' one write pipeline, its first half: the queue in front of a writer thread,
// bounded by how long a unit may wait in it. Both stores use it through BatchRunner.h (SQLite's
// one writer, PostgreSQL's writers each with a queue of its own).
//
// The bound is measured on what the writer itself does: a unit handed over waits about as long
// as the unit the writer started last had waited, or as the oldest one it has not yet taken,
// whichever is longer; once its queue is empty the estimate is nothing again, however its last
// batch ended (a slow unit followed by a quiet spell must not leave every later write refused).
// A unit that would wait longer than the bound is refused at once with StoreBusy ("writer"),
// answered 503: under an overload that would only grow, a prompt refusal is better than an
// answer after the client has given up. The units already queued are still run and answered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "server/core/Store.h"

namespace velmora::server {

using WriteUnit = std::function<void(StoreTransaction&)>;
using WriteDone = std::function<void(std::exception_ptr)>;

// One entry of a writer's queue.
struct WriteJob {
  std::int64_t key = 0;  // the game the unit names (0: none)
  WriteUnit unit;
  WriteDone done;  // told once the batch holding the unit has ended
  std::chrono::steady_clock::time_point queuedAt;  // the unit's wait counts from here
};

// What a store's writers have done since it opened (for tests, benchmarks and /metrics).
struct WriteStats {
  std::uint64_t units = 0;    // writing units committed
  std::uint64_t commits = 0;  // the commits (syncs) that made them durable
  std::uint64_t retries = 0;  // batches run again after losing a race with another transaction
  std::uint64_t refused = 0;  // units refused at once, the queue being over its bound
};

// One writer's queue. Thread-safe.
class WriteQueue {
 public:
  // bound: the longest a unit may wait for the writer to start it (0: no bound).
  explicit WriteQueue(std::chrono::milliseconds bound) : bound_(bound) {}
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues job (its queuedAt set to now) unless a unit handed over now would wait longer than
  // the bound: by this queue's estimate, or by ahead, a wait the unit has met or will meet
  // before it reaches this queue. False then, the job left as it was: the caller refuses it.
  bool push(WriteJob& job, std::chrono::nanoseconds ahead = std::chrono::nanoseconds(0));
  // Queues job as it is, whatever the estimate: a unit already admitted (one a store held back
  // after admitting it), its wait counted from its queuedAt.
  void pushAdmitted(WriteJob job);
  // True when a unit handed over now, after waiting ahead elsewhere, would be queued.
  bool admits(std::chrono::nanoseconds ahead);

  // The writer: waits until a unit is queued or finished() holds (checked under the queue's
  // lock; wake() makes the writer look again), then moves up to max units into out, in order.
  // False when nothing is queued and finished() holds.
  bool take(std::deque<WriteJob>& out, std::size_t max, const std::function<bool()>& finished);
  // The same without waiting: what is queued now, up to max; false when nothing is (the writer
  // has then caught up, as in caughtUp()).
  bool takeNow(std::deque<WriteJob>& out, std::size_t max);
  // The writer starts a unit that has waited this long.
  void started(std::chrono::nanoseconds waited) { startedWaitNs_.store(waited.count(), std::memory_order_relaxed); }
  // The writer has caught up when nothing is queued: the estimate is then nothing again.
  // True when it has.
  bool caughtUp();
  void wake();

  // How long a unit handed over now would wait before the writer starts it.
  std::chrono::nanoseconds wait();

 private:
  std::chrono::nanoseconds waitedLocked(std::chrono::steady_clock::time_point now) const;

  const std::chrono::milliseconds bound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WriteJob> queue_;
  std::atomic<std::int64_t> startedWaitNs_{0};  // how long the unit started last had waited
};

}  // namespace velmora::server
