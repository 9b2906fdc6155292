#pragma once
// The PostgreSQL store's readers: threads that run the reads which memory does not answer (the
// lobby, the score table, a poll of a game whose view is not kept), so that no event loop waits
// on the database; each read borrows a connection of the store's pool while it runs, and tells
// its caller on the reader's thread. A read that would wait longer than the queue's bound
// is refused at once with StoreBusy ("database pool"), as a caller of a busy pool is.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::server {

class PgReaders {
 public:
  using Work = std::function<void()>;
  using Done = std::function<void(std::exception_ptr)>;
  PgReaders(std::size_t threads, std::chrono::milliseconds queueWait);
  // Runs and answers what is queued, and ends.
  ~PgReaders();
  PgReaders(const PgReaders&) = delete;
  PgReaders& operator=(const PgReaders&) = delete;

  // Queues work; done is called on a reader's thread once it has run (with what it threw).
  void read(Work work, Done done);

 private:
  struct Job {
    Work work;
    Done done;
    std::chrono::steady_clock::time_point queuedAt;
  };
  void run();

  const std::chrono::milliseconds queueWait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::server
