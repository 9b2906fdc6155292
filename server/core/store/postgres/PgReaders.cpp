/*
 * Runs each read on a bounded pool and passes its outcome to the caller's callback: null on
 * success, else the exception.
 */
#include "server/core/store/postgres/PgReaders.h"

#include <algorithm>
#include <memory>

#include "server/core/Store.h"

namespace velmora::server {

PgReaders::PgReaders(std::size_t threads, std::chrono::milliseconds queueWait)
    : pool_(static_cast<unsigned>(std::max<std::size_t>(threads, 1)), queueWait) {}

void PgReaders::read(Work work, Done done) {
  // Shared with the queued job, so the refusal below can still call it.
  auto told = std::make_shared<Done>(std::move(done));
  const bool taken = pool_.offer([work = std::move(work), told] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    if (*told) (*told)(error);
  });
  // A refusal is told on the calling thread, before read returns.
  if (!taken && *told) (*told)(std::make_exception_ptr(StoreBusy("database pool")));
}

}  // namespace velmora::server
