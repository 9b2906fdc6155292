#pragma once
// A store that hands every call to another store it does not own: for lending one store to a
// Service (which owns its store) and for tests that change one call and keep the rest real.
// What the listener hears stays the other store's affair: this store reports no changes.

#include "server/core/Store.h"

namespace velmora::server::test {

class ForwardingStore : public Store {
 public:
  explicit ForwardingStore(Store& store) : store_(store) {}
  std::unique_ptr<StoreTransaction> beginRead() override { return store_.beginRead(); }
  void write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) override {
    store_.write(std::move(unit), std::move(done));
  }
  void writeFor(std::int64_t gameId, std::function<void(StoreTransaction&)> unit,
                std::function<void(std::exception_ptr)> done) override {
    store_.writeFor(gameId, std::move(unit), std::move(done));
  }
  void markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) override {
    store_.markPolled(gameId, at, stored);
  }
  bool marksPending(std::int64_t storedBefore) override { return store_.marksPending(storedBefore); }
  std::optional<GameView> gameView(std::int64_t id) override { return store_.gameView(id); }
  void readView(std::int64_t id, ViewDone& done) override { store_.readView(id, done); }
  void readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, LobbyDone& done) override {
    store_.readLobby(excludePlayer, polledSince, limit, done);
  }
  void read(std::function<void()> work, std::function<void(std::exception_ptr)> done) override {
    store_.read(std::move(work), std::move(done));
  }
  bool ping() override { return store_.ping(); }
  std::chrono::nanoseconds writerWait() override { return store_.writerWait(); }
  std::optional<StorePoolStats> poolStats() override { return store_.poolStats(); }

 protected:
  Store& store_;
};

}  // namespace velmora::server::test
