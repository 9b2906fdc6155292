#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Node.h"
#include "engine/core/Scheduler.h"
#include "support/engine/EngineFixture.h"

namespace {

constexpr float kFrame = 1.0f / 60;

// Steps n frames of 1/60 s and returns the frame numbers (1-based) at which fired() grew.
std::vector<int> framesThatFire(engine::Scheduler& s, int n, const int& calls) {
  std::vector<int> frames;
  for (int f = 1; f <= n; ++f) {
    const int before = calls;
    s.update(kFrame);
    for (int k = before; k < calls; ++k) frames.push_back(f);
  }
  return frames;
}

struct IntervalCase {
  float interval;
  int frames;
  std::vector<int> expected;
};

class SchedulerIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

// The first call comes one whole interval after scheduling, then one per interval, exactly on
// the frame where the frames' float deltas add up to it.
TEST_P(SchedulerIntervalTest, FirstCallOneIntervalAfterSchedulingThenEveryInterval) {
  const IntervalCase& c = GetParam();
  engine::Scheduler s;
  int calls = 0;
  int owner = 0;
  s.schedule(
      &owner, "tick", [&](float) { ++calls; }, c.interval);
  EXPECT_EQ(framesThatFire(s, c.frames, calls), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Intervals, SchedulerIntervalTest,
                         ::testing::Values(IntervalCase{0.5f, 95, {30, 60, 90}},
                                           IntervalCase{1.0f, 185, {60, 120, 180}},
                                           IntervalCase{2.0f, 240, {120, 240}}));

TEST(SchedulerTest, OnceFiresOneTimeAfterItsDelayAndIsGone) {
  engine::Scheduler s;
  int owner = 0;
  int calls = 0;
  s.scheduleOnce(
      &owner, "later", [&](float) { ++calls; }, 1.0f);
  EXPECT_EQ(framesThatFire(s, 200, calls), std::vector<int>{60});
  EXPECT_FALSE(s.isScheduled(&owner, "later"));
}

TEST(SchedulerTest, ZeroIntervalCallsOncePerUpdate) {
  engine::Scheduler s;
  int owner = 0;
  int calls = 0;
  float seen = 0;
  s.schedule(
      &owner, "each", [&](float dt) { ++calls, seen = dt; }, 0);
  for (int i = 0; i < 5; ++i) s.update(kFrame);
  EXPECT_EQ(calls, 5);
  EXPECT_FLOAT_EQ(seen, kFrame);
}

// How long a loop may sleep: until the soonest entry is due, counted from what each has
// waited already; 0 with an every-update entry; forever with none.
TEST(SchedulerTest, SecondsUntilDueIsTheSoonestEntrysWait) {
  engine::Scheduler s;
  int owner = 0;
  EXPECT_EQ(s.secondsUntilDue(), std::numeric_limits<double>::infinity());
  s.schedule(
      &owner, "slow", [](float) {}, 2.0f);
  s.scheduleOnce(
      &owner, "once", [](float) {}, 0.75f);
  EXPECT_DOUBLE_EQ(s.secondsUntilDue(), 0.75);
  EXPECT_EQ(s.update(0.5f), 0);
  EXPECT_NEAR(s.secondsUntilDue(), 0.25, 1e-6);
  EXPECT_EQ(s.update(0.25f), 1) << "the one-time entry, and it is gone";
  EXPECT_NEAR(s.secondsUntilDue(), 1.25, 1e-6);
  s.unschedule(&owner, "slow");
  EXPECT_EQ(s.secondsUntilDue(), std::numeric_limits<double>::infinity());
  s.schedule(
      &owner, "each", [](float) {}, 0);
  EXPECT_EQ(s.secondsUntilDue(), 0);
  EXPECT_EQ(s.update(kFrame), 1);
}

TEST(SchedulerTest, ALongStallFiresATimerOnlyAFewTimes) {
  engine::Scheduler s;
  int owner = 0;
  int calls = 0;
  s.schedule(
      &owner, "tick", [&](float) { ++calls; }, 0.1f);
  s.update(30.0f);
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, 5);
  // And it does not make up the rest later.
  calls = 0;
  s.update(0.05f);
  EXPECT_EQ(calls, 0);
}

TEST(SchedulerTest, SchedulingAnExistingKeyReplacesIt) {
  engine::Scheduler s;
  int owner = 0;
  int first = 0, second = 0;
  s.schedule(
      &owner, "k", [&](float) { ++first; }, 0.5f);
  s.schedule(
      &owner, "k", [&](float) { ++second; }, 0.5f);
  for (int i = 0; i < 30; ++i) s.update(kFrame);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(SchedulerTest, KeysAreKeptApartByTarget) {
  engine::Scheduler s;
  int a = 0, b = 0;
  int callsA = 0, callsB = 0;
  s.schedule(
      &a, "k", [&](float) { ++callsA; }, 0.5f);
  s.schedule(
      &b, "k", [&](float) { ++callsB; }, 0.5f);
  s.unschedule(&a, "k");
  for (int i = 0; i < 30; ++i) s.update(kFrame);
  EXPECT_EQ(callsA, 0);
  EXPECT_EQ(callsB, 1);
  EXPECT_TRUE(s.isScheduled(&b, "k"));
}

// A callback that unschedules itself, another entry later in the same update, or schedules a
// new entry: the unscheduled ones never run again, and the new one counts from the next update.
TEST(SchedulerTest, ChangesFromInsideACallbackAreSafe) {
  engine::Scheduler s;
  int owner = 0;
  int selfCalls = 0, victimCalls = 0, newCalls = 0;
  s.schedule(
      &owner, "self",
      [&](float) {
        ++selfCalls;
        s.unschedule(&owner, "self");
        s.unschedule(&owner, "victim");
        s.schedule(
            &owner, "new", [&](float) { ++newCalls; }, 0.5f);
      },
      0.5f);
  s.schedule(
      &owner, "victim", [&](float) { ++victimCalls; }, 0.5f);
  int frame = 0;
  for (; frame < 30; ++frame) s.update(kFrame);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(victimCalls, 0);
  EXPECT_EQ(newCalls, 0);
  EXPECT_FALSE(s.isScheduled(&owner, "self"));
  EXPECT_TRUE(s.isScheduled(&owner, "new"));
  // The new timer's first call is one interval (30 frames) after the frame that made it.
  for (int i = 0; i < 29; ++i) s.update(kFrame);
  EXPECT_EQ(newCalls, 0);
  s.update(kFrame);
  EXPECT_EQ(newCalls, 1);
  EXPECT_EQ(selfCalls, 1);
}

TEST(SchedulerTest, ACallbackThatReschedulesItsOwnKeyKeepsRunning) {
  engine::Scheduler s;
  int owner = 0;
  int calls = 0;
  std::function<void(float)> again = [&](float) {
    ++calls;
    s.scheduleOnce(&owner, "chain", again, 0.5f);
  };
  s.scheduleOnce(&owner, "chain", again, 0.5f);
  for (int i = 0; i < 90; ++i) s.update(kFrame);
  EXPECT_EQ(calls, 3);
}

TEST(SchedulerTest, UnscheduleAllRemovesEveryKeyOfTheTarget) {
  engine::Scheduler s;
  int owner = 0, other = 0;
  int calls = 0;
  s.schedule(
      &owner, "a", [&](float) { ++calls; }, 0.1f);
  s.scheduleOnce(
      &owner, "b", [&](float) { ++calls; }, 0.1f);
  s.schedule(
      &other, "a", [&](float) {}, 0.1f);
  s.unscheduleAll(&owner);
  s.update(1.0f);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(s.isScheduled(&owner, "a"));
  EXPECT_FALSE(s.isScheduled(&owner, "b"));
  EXPECT_TRUE(s.isScheduled(&other, "a"));
}

// Timers belong to their node: removing the node (even from inside one of its own timers)
// ends them, and the engine's scheduler never calls into the destroyed node.
class NodeTimersTest : public velmora::test::EngineFixture {};

TEST_F(NodeTimersTest, TimersGoWithTheirNode) {
  auto scene = engine::Scene::create<engine::Scene>();
  engine::Node* parent = scene->add(std::make_unique<engine::Node>());
  engine::Node* child = parent->add(std::make_unique<engine::Node>());
  run(std::move(scene));
  int parentCalls = 0, childCalls = 0;
  child->schedule(
      "tick", [&](float) { ++childCalls; }, 0.1f);
  parent->schedule(
      "tick",
      [&](float) {
        ++parentCalls;
        parent->removeFromParent();  // from inside its own timer, taking the child with it
      },
      0.5f);
  advance(2.0);
  EXPECT_EQ(parentCalls, 1);
  EXPECT_EQ(childCalls, 5);  // 0.1 .. 0.5 s (scheduled first, it runs before its parent at 0.5 s)
  EXPECT_EQ(running()->children().size(), 0u);
}

TEST_F(NodeTimersTest, DestroyingANodeUnschedulesItsTimers) {
  int calls = 0;
  {
    engine::Node node;
    node.schedule(
        "tick", [&](float) { ++calls; }, 0.1f);
    node.scheduleOnce(
        "once", [&](float) { ++calls; }, 0.1f);
    EXPECT_TRUE(node.isScheduled("tick"));
  }
  engine::scheduler().update(1.0f);
  EXPECT_EQ(calls, 0);
}

}  // namespace
