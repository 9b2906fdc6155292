#include "server/core/Store.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora::server {

void writeAndWait(Store& store, std::function<void(StoreTransaction&)> unit) {
  // Shared, so that done may still be returning on the writer's thread when the caller goes.
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
  };
  auto rendezvous = std::make_shared<Rendezvous>();
  store.write(std::move(unit), [rendezvous](std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(rendezvous->mutex);
    rendezvous->error = std::move(error);
    rendezvous->done = true;
    rendezvous->ended.notify_one();
  });
  std::unique_lock<std::mutex> lock(rendezvous->mutex);
  rendezvous->ended.wait(lock, [&] { return rendezvous->done; });
  if (rendezvous->error) std::rethrow_exception(rendezvous->error);
}

}  // namespace velmora::server
