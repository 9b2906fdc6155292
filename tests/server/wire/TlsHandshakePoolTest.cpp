// The handshake threads' bound: steps past it are refused at once, and a step that has run
// gives its place back, so that a flood that has passed leaves the pool as it found it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "server/wire/TlsHandshakePool.h"

namespace velmora::server::wire {
namespace {

TEST(TlsHandshakePool, StepsPastTheBoundAreRefusedUntilTheHeldOnesHaveRun) {
  TlsHandshakePool pool(1, 3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  std::vector<std::promise<void>> done(3);
  // One step runs and waits; two wait in the queue behind it: the bound is reached.
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.offer([&, i] {
      released.wait();
      ++ran;
      done[i].set_value();
    }));
  }
  EXPECT_FALSE(pool.offer([&] { ++ran; }));
  EXPECT_FALSE(pool.offer([&] { ++ran; }));
  release.set_value();
  for (auto& step : done) step.get_future().wait();
  EXPECT_EQ(ran.load(), 3);
  // Each place is given back once its step has run: a full bound again, and not one more.
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  std::vector<std::promise<void>> again(3);
  for (std::size_t i = 0; i < 3; ++i) {
    // The count drops just after a step returns: the last places may take a moment to come back.
    bool taken = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!taken && std::chrono::steady_clock::now() < giveUp) {
      taken = pool.offer([&, i] {
        held.wait();
        again[i].set_value();
      });
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(taken) << i;
  }
  EXPECT_FALSE(pool.offer([] {}));
  hold.set_value();
  for (auto& step : again) step.get_future().wait();
}

}  // namespace
}  // namespace velmora::server::wire
