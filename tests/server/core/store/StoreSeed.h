#pragma once
// Seeding for the store tests: a player written straight through a store's own writer, with no
// Service in between, so a store test needs no password hashing; and a writer held busy, as a
// slow unit holds it, so that a test can line units up behind it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/core/Store.h"

namespace velmora::server::test {

// Adds a player whose nickname is its key; returns its id, or 0 when the key is taken.
inline std::int64_t addPlayer(Store& store, const std::string& nickname) {
  std::optional<std::int64_t> id;
  writeAndWait(store, [&](StoreTransaction& tx) {
    PlayerRecord p;
    p.nickname = nickname;
    p.nicknameKey = nickname;
    p.email = nickname + "@example.org";
    p.passwordHash = "$argon2id$placeholder";
    id = tx.insertPlayer(p);
    tx.commit();
  });
  return id.value_or(0);
}

// A unit that does work (which may commit its writes into the batch, and then holds what they
// lock) and then holds the writer of gameId (0: the next writer in turn) until it is released,
// so that what is handed to that writer meanwhile queues behind it. Constructed, it waits until
// the unit holds the writer.
class HeldWriter {
 public:
  explicit HeldWriter(Store& store, std::int64_t gameId = 0,
                      std::function<void(StoreTransaction&)> work = {})
      : state_(std::make_shared<State>()) {
    store.writeFor(
        gameId,
        [state = state_, work = std::move(work)](StoreTransaction& tx) {
          if (work) work(tx);
          std::unique_lock lock(state->mutex);
          state->started = true;
          state->changed.notify_all();
          state->changed.wait(lock, [&] { return state->released; });
        },
        [state = state_](std::exception_ptr error) {
          std::lock_guard lock(state->mutex);
          state->ended = true;
          state->error = error;
          state->changed.notify_all();
        });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->started || state_->ended; });
  }
  ~HeldWriter() { release(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  // Lets the unit end and waits until its batch has ended; what stopped it, if anything.
  std::exception_ptr release() {
    std::unique_lock lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->ended; });
    return state_->error;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
    bool ended = false;
    std::exception_ptr error;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velmora::server::test
