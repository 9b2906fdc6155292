#pragma once
// The PostgreSQL store's readers: threads that run the reads which memory does not answer (the
// lobby, the score table, a poll of a game whose view is not kept), so that no event loop waits
// on the database; each read borrows a connection of the store's pool while it runs, and tells
// its caller on the reader's thread. A read that would wait longer than the queue's bound
// is refused at once with StoreBusy ("database pool"), as a caller of a busy pool is.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>

#include "server/core/BoundedPool.h"

namespace velmora::server {

class PgReaders {
 public:
  using Work = std::function<void()>;
  using Done = std::function<void(std::exception_ptr)>;
  PgReaders(std::size_t threads, std::chrono::milliseconds queueWait);
  PgReaders(const PgReaders&) = delete;
  PgReaders& operator=(const PgReaders&) = delete;

  // Queues work; done is called on a reader's thread once it has run (with what it threw).
  void read(Work work, Done done);

 private:
  BoundedPool pool_;  // runs and answers what is queued when the store closes
};

}  // namespace velmora::server
