#include "server/core/PollHolds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The hold registry on its own, on a clock the test moves: what it holds, what ends a hold,
// and that every hold ends exactly once, for the right reason, never before its time.

namespace velmora::server {
namespace {

using Wake = PollHolds::Wake;

class PollHoldsTest : public ::testing::Test {
 public:  // the cases' tables act on the fixture
  PollHolds::Options options() {
    PollHolds::Options o;
    o.maxHeld = 100;
    o.unsureAfterViewLossMs = 2000;
    return o;
  }
  void make(PollHolds::Options o) { holds_ = std::make_unique<PollHolds>(o, [this] { return now_; }); }
  void SetUp() override { make(options()); }

  // The player was answered `digest` for the game, as a poll answered at once records it.
  void answered(std::int64_t game, std::int64_t player, std::uint64_t digest) {
    holds_->answered(game, player, digest, false);
  }
  // A poll that read its game just now and would answer `digest`; its wake lands in woken.
  bool hold(std::int64_t game, std::int64_t player, std::uint64_t digest, std::int64_t forMs,
            std::shared_ptr<HoldTicket> ticket = std::make_shared<HoldTicket>()) {
    const std::uint64_t seen = holds_->sequence();
    return holds_->hold(ticket, game, player, digest, seen, now_ + forMs,
                        [this, game, player](Wake why) { woken.push_back({game, player, why, now_}); });
  }

  struct Woken {
    std::int64_t game, player;
    Wake why;
    std::int64_t at;
  };
  std::vector<Woken> woken;
  std::int64_t now_ = 1'000'000;
  std::unique_ptr<PollHolds> holds_;
};

TEST_F(PollHoldsTest, HoldsOnlyWhatTheDeviceWasLastAnswered) {
  EXPECT_FALSE(hold(1, 7, 0xabc, 3000)) << "nothing was answered yet: the first poll answers at once";
  answered(1, 7, 0xabc);
  EXPECT_FALSE(hold(1, 7, 0xdef, 3000)) << "a different answer is news";
  EXPECT_FALSE(hold(1, 8, 0xabc, 3000)) << "another player's device has not been answered";
  EXPECT_FALSE(hold(1, 0, 0xabc, 3000)) << "a poll without a player is never held";
  EXPECT_TRUE(hold(1, 7, 0xabc, 3000));
  EXPECT_EQ(holds_->held(), 1u);
  holds_->answered(1, 7, 0xabc, true);  // the game ended
  answered(2, 7, 0x1);
  answered(2, 8, 0x2);
  EXPECT_TRUE(hold(2, 7, 0x1, 3000));
  EXPECT_TRUE(hold(2, 8, 0x2, 3000)) << "each player of a game is remembered";
}

TEST_F(PollHoldsTest, AChangeAfterThePollReadItsGameIsNotHeld) {
  answered(1, 7, 0xabc);
  const std::uint64_t seen = holds_->sequence();
  holds_->changed(std::vector<std::int64_t>{1});  // committed between the poll's read and its hold
  EXPECT_FALSE(holds_->wouldHold(1, 7, 0xabc, seen));
  EXPECT_FALSE(holds_->hold(std::make_shared<HoldTicket>(), 1, 7, 0xabc, seen, now_ + 3000, [](Wake) {}));
  // A poll that reads after the change and finds the same answer (a keep-alive mark changed
  // nothing it shows) is held.
  EXPECT_TRUE(hold(1, 7, 0xabc, 3000));
  // A change of another game is nothing to this one.
  const std::uint64_t later = holds_->sequence();
  holds_->changed(std::vector<std::int64_t>{2});
  EXPECT_TRUE(holds_->wouldHold(1, 7, 0xabc, later));
}

TEST_F(PollHoldsTest, EachHoldEndsOnceForItsReason) {
  struct Case {
    const char* name;
    std::function<void(PollHoldsTest&, std::shared_ptr<HoldTicket>)> end;
    Wake why;
  };
  const std::vector<Case> cases = {
      {"its game changed", [](PollHoldsTest& t, auto) { t.holds_->changed(std::vector<std::int64_t>{1}); },
       Wake::changed},
      {"its view was lost", [](PollHoldsTest& t, auto) { t.holds_->viewsLost(std::vector<std::int64_t>{1}, false); },
       Wake::viewLost},
      {"every view was lost", [](PollHoldsTest& t, auto) { t.holds_->viewsLost({}, true); }, Wake::viewLost},
      {"its time ran out", [](PollHoldsTest& t, auto) { t.now_ += 3000; }, Wake::timedOut},
      {"the server stops", [](PollHoldsTest& t, auto) { t.holds_->stop(); }, Wake::stopping},
      {"its connection closed", [](PollHoldsTest& t, auto ticket) { t.holds_->drop(ticket); }, Wake::dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(options());
    woken.clear();
    answered(1, 7, 0xabc);
    auto ticket = std::make_shared<HoldTicket>();
    ASSERT_TRUE(hold(1, 7, 0xabc, 3000, ticket));
    now_ += 1000;
    holds_->runDue();
    EXPECT_TRUE(woken.empty()) << "nothing has ended it yet";
    c.end(*this, ticket);
    EXPECT_TRUE(woken.empty()) << "only runDue resumes: the stores' hooks never run a poll";
    holds_->runDue();
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].why, c.why);
    EXPECT_EQ(holds_->held(), 0u);
    // Nothing ends it a second time.
    holds_->changed(std::vector<std::int64_t>{1});
    holds_->drop(ticket);
    now_ += 10'000;
    holds_->runDue();
    EXPECT_EQ(woken.size(), 1u);
  }
}

TEST_F(PollHoldsTest, ADroppedTicketIsNeverHeldAgain) {
  answered(1, 7, 0xabc);
  auto ticket = std::make_shared<HoldTicket>();
  holds_->drop(ticket);  // the connection closed before its poll reached its hold
  EXPECT_FALSE(hold(1, 7, 0xabc, 3000, ticket));
  EXPECT_EQ(holds_->held(), 0u);
}

TEST_F(PollHoldsTest, PastTheBoundAPollIsAnsweredAtOnce) {
  PollHolds::Options o = options();
  o.maxHeld = 2;
  make(o);
  for (std::int64_t game = 1; game <= 3; ++game) answered(game, 7, 0x1);
  EXPECT_TRUE(hold(1, 7, 0x1, 3000));
  EXPECT_TRUE(hold(2, 7, 0x1, 3000));
  EXPECT_FALSE(hold(3, 7, 0x1, 3000));
  holds_->changed(std::vector<std::int64_t>{1});
  holds_->runDue();
  EXPECT_TRUE(hold(3, 7, 0x1, 3000)) << "a place freed is taken again";
}

TEST_F(PollHoldsTest, AfterStopNothingIsHeld) {
  answered(1, 7, 0x1);
  holds_->stop();
  EXPECT_FALSE(hold(1, 7, 0x1, 3000));
}

TEST_F(PollHoldsTest, AfterAViewIsLostItsGameIsAnsweredAtOnceForAWhile) {
  answered(1, 7, 0x1);
  answered(2, 7, 0x2);
  holds_->viewsLost(std::vector<std::int64_t>{1}, false);
  EXPECT_FALSE(hold(1, 7, 0x1, 3000)) << "another instance's write may still be on its way";
  EXPECT_TRUE(hold(2, 7, 0x2, 3000)) << "only the game whose view went";
  now_ += 2000;
  EXPECT_TRUE(hold(1, 7, 0x1, 3000));

  holds_->viewsLost({}, true);
  holds_->runDue();
  EXPECT_FALSE(hold(2, 7, 0x2, 3000)) << "every view lost: every game";
  now_ += 2000;
  EXPECT_TRUE(hold(2, 7, 0x2, 3000));
}

TEST_F(PollHoldsTest, AMemoryStartedOverHoldsNoPollThatReadBeforeIt) {
  PollHolds::Options o = options();
  o.maxGames = 4;
  make(o);
  answered(1, 7, 0x1);
  ASSERT_TRUE(hold(1, 7, 0x1, 3000));
  const std::uint64_t seen = holds_->sequence();
  for (std::int64_t game = 2; game <= 6; ++game) answered(game, 7, 0x1);  // past the bound: starts over
  EXPECT_FALSE(holds_->wouldHold(1, 7, 0x1, seen));
  EXPECT_EQ(holds_->held(), 1u) << "the hold itself stays";
  holds_->changed(std::vector<std::int64_t>{1});
  holds_->runDue();
  ASSERT_EQ(woken.size(), 1u) << "and is still woken by its game";
  EXPECT_EQ(woken[0].why, Wake::changed);
}

TEST_F(PollHoldsTest, AHoldResumedMayBeHeldAgainFromItsResume) {
  answered(1, 7, 0x1);
  int resumed = 0;
  std::function<void(Wake)> again = [&](Wake why) {
    ++resumed;
    if (why == Wake::changed) {
      holds_->hold(std::make_shared<HoldTicket>(), 1, 7, 0x1, holds_->sequence(), now_ + 1000, again);
    }
  };
  ASSERT_TRUE(holds_->hold(std::make_shared<HoldTicket>(), 1, 7, 0x1, holds_->sequence(), now_ + 1000, again));
  holds_->changed(std::vector<std::int64_t>{1});
  holds_->runDue();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(holds_->held(), 1u);
  now_ += 1000;
  holds_->runDue();
  EXPECT_EQ(resumed, 2);
  EXPECT_EQ(holds_->held(), 0u);
}

// Thousands of seeded schedules of holds, changes, losses of views, closed connections, stops
// and steps of the clock: after every step, each hold has ended at most once, a hold that
// timed out had reached its deadline, one woken by a change or a loss came after such an event
// for its game, and the count of holds is what is left. A failing seed reproduces exactly.
TEST_F(PollHoldsTest, RandomSchedulesEndEveryHoldOnceAndNeverEarly) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    PollHolds::Options o = options();
    o.maxHeld = 1 + static_cast<std::size_t>(pick(8));
    o.maxGames = 2 + static_cast<std::size_t>(pick(6));
    make(o);
    struct Held {
      std::int64_t game;
      std::int64_t deadline;
      std::shared_ptr<HoldTicket> ticket;
      int ended = 0;
      std::optional<Wake> why;
      std::int64_t endedAt = 0;
      std::int64_t lastEventAt = -1;  // the latest change or loss of its game, while held
    };
    std::vector<std::shared_ptr<Held>> all;
    bool stopped = false;
    for (int step = 0; step < 60; ++step) {
      const int action = pick(8);
      const std::int64_t game = 1 + pick(4);
      const std::int64_t player = 1 + pick(2);
      if (action <= 2) {
        answered(game, player, 0x5);
        auto h = std::make_shared<Held>();
        h->game = game;
        h->deadline = now_ + 1 + pick(3000);
        h->ticket = std::make_shared<HoldTicket>();
        const bool held = holds_->hold(h->ticket, game, player, 0x5, holds_->sequence(), h->deadline,
                                       [this, h](Wake why) {
                                         ++h->ended;
                                         h->why = why;
                                         h->endedAt = now_;
                                       });
        if (held) all.push_back(h);
        if (stopped) {
          EXPECT_FALSE(held);
        }
      } else if (action == 3) {
        holds_->changed(std::vector<std::int64_t>{game});
        for (auto& h : all) {
          if (h->game == game && h->ended == 0) h->lastEventAt = now_;
        }
      } else if (action == 4) {
        const bool every = pick(4) == 0;
        holds_->viewsLost(std::vector<std::int64_t>{game}, every);
        for (auto& h : all) {
          if ((every || h->game == game) && h->ended == 0) h->lastEventAt = now_;
        }
      } else if (action == 5 && !all.empty()) {
        holds_->drop(all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))]->ticket);
      } else if (action == 6) {
        now_ += pick(1500);
        holds_->runDue();
      } else if (pick(20) == 0) {
        holds_->stop();
        stopped = true;
      }
      std::size_t live = 0;
      for (auto& h : all) {
        ASSERT_LE(h->ended, 1);
        if (h->ended == 0) ++live;
        if (h->why == Wake::timedOut) {
          EXPECT_GE(h->endedAt, h->deadline);
        }
        if (h->why == Wake::changed || h->why == Wake::viewLost) {
          EXPECT_GE(h->lastEventAt, 0);
        }
      }
      EXPECT_LE(holds_->held(), live);  // the rest is woken and waits for runDue
      EXPECT_LE(holds_->held(), o.maxHeld);
    }
    holds_->stop();
    holds_->runDue();
    for (auto& h : all) EXPECT_EQ(h->ended, 1);
    EXPECT_EQ(holds_->held(), 0u);
  }
}

TEST(PollHoldsThreadTest, TheThreadEndsHoldsOnTheSteadyClock) {
  PollHolds holds(PollHolds::Options{}, PollHolds::steadyClock());
  holds.start();
  holds.answered(1, 7, 0x1, false);
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Wake> why;
  auto resume = [&](Wake w) {
    std::lock_guard lock(mutex);
    why = w;
    cv.notify_all();
  };
  ASSERT_TRUE(holds.hold(std::make_shared<HoldTicket>(), 1, 7, 0x1, holds.sequence(), holds.now() + 50, resume));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return why.has_value(); }));
  EXPECT_EQ(*why, Wake::timedOut);
  why.reset();
  lock.unlock();
  ASSERT_TRUE(holds.hold(std::make_shared<HoldTicket>(), 1, 7, 0x1, holds.sequence(), holds.now() + 60'000, resume));
  holds.changed(std::vector<std::int64_t>{1});
  lock.lock();
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return why.has_value(); }));
  EXPECT_EQ(*why, Wake::changed);
}

}  // namespace
}  // namespace velmora::server
