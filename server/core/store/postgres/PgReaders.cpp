#include "server/core/store/postgres/PgReaders.h"

#include <algorithm>

#include "server/core/Store.h"

namespace velmora::server {

PgReaders::PgReaders(std::size_t threads, std::chrono::milliseconds queueWait) : queueWait_(queueWait) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

PgReaders::~PgReaders() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void PgReaders::read(Work work, Done done) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The oldest read still waiting tells how far behind the readers are: past the bound a
    // read is refused at once rather than answered after its client has given up.
    if (queueWait_.count() == 0 || queue_.empty() || now - queue_.front().queuedAt <= queueWait_) {
      queue_.push_back({std::move(work), std::move(done), now});
      work = nullptr;
    }
  }
  if (work) {
    if (done) done(std::make_exception_ptr(StoreBusy("database pool")));
    return;
  }
  wake_.notify_one();
}

void PgReaders::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr error;
    try {
      job.work();
    } catch (...) {
      error = std::current_exception();
    }
    if (job.done) job.done(error);
  }
}

}  // namespace velmora::server
