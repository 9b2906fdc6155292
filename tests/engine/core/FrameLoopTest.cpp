// The wall-clock loop that sleeps on a still screen: it sleeps until the engine's next timer
// (or for good), keeps turning every frame while something moves, and whatever the schedule
// of its turns (woken on time, late, early by input, after a stall) its timers keep to the
// wall clock and a timer's label is drawn once per new text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Action.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "support/engine/EngineFixture.h"
#include "support/engine/TestScene.h"

namespace {

using velmora::test::TestScene;

constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr double kFrame = 1.0 / 60.0;

class FrameLoopTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine::setBackend(&backend_);
    scene_ = run(engine::Scene::create<TestScene>());
    scene_->unschedule("count");  // the test scene's every-frame counter would keep it awake
    drawn_ = engine::sceneManager().framesDrawn();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    engine::setBackend(nullptr);
  }
  long newFrames() {
    const long drawn = engine::sceneManager().framesDrawn();
    const long fresh = drawn - drawn_;
    drawn_ = drawn;
    return fresh;
  }
  // A countdown in the status label, one tick a second, as a move timer's.
  void startCountdown(int from) {
    left_ = from;
    scene_->schedule(
        "countdown",
        [this](float) {
          --left_;
          scene_->status->setText(std::to_string(left_));
        },
        1.0f);
  }
  // Runs the loop as a page does: each turn at the time the last one asked for, a display
  // frame (latency seconds) after it; until wall-clock time end. Returns the turns run.
  int runAsked(double* now, double end, double latency = kFrame) {
    int turns = 0;
    while (*now < end) {
      const double sleep = loop_.turn(*now);
      ++turns;
      if (sleep == kForever) {
        *now = end;
        break;
      }
      *now += sleep + latency;
    }
    return turns;
  }

  engine::HeadlessBackend backend_;
  engine::FrameLoop loop_;
  TestScene* scene_ = nullptr;
  long drawn_ = 0;
  int left_ = 0;
};

TEST_F(FrameLoopTest, AStillScreenSleepsUntilItsNextTimerAndThenForGood) {
  const double first = loop_.turn(0);
  EXPECT_GT(first, 0.9) << "the test scene's one-time timer is due after 1 s";
  EXPECT_LE(first, 1.0);
  EXPECT_EQ(scene_->fired, 0);
  EXPECT_EQ(loop_.turn(first), kForever) << "its timer done, nothing is left to wait for";
  EXPECT_EQ(scene_->fired, 1) << "the timer fired on the turn it woke the loop for";
  EXPECT_EQ(newFrames(), 0) << "nothing was drawn: nothing on screen changed";
}

TEST_F(FrameLoopTest, ATimersLabelIsDrawnOncePerTickWhileTheLoopOtherwiseSleeps) {
  startCountdown(10);
  double now = 0;
  const int turns = runAsked(&now, 10.5);
  EXPECT_EQ(left_, 0) << "ten ticks in ten seconds";
  EXPECT_EQ(newFrames(), 10) << "one frame per new text";
  EXPECT_LE(turns, 25) << "a turn per tick (and the one-time timer), not 60 a second";
}

TEST_F(FrameLoopTest, AnActionOrAFadeKeepsItTurningEveryFrameUntilItEnds) {
  struct Case {
    const char* what;
    void (*start)(TestScene&);
  };
  const Case cases[] = {
      {"a move",
       [](TestScene& s) { s.go->runAction(engine::moveTo(0.5f, engine::Vec2(100, 100))); }},
      {"a wait before a call-back",
       [](TestScene& s) {
         s.go->runAction(engine::sequence(engine::delay(0.5f), engine::callback([] {})));
       }},
      {"a fade to another scene",
       [](TestScene&) {
         auto next = engine::Scene::create<TestScene>();
         next->unschedule("count");
         engine::sceneManager().replaceScene(std::move(next), 0.5f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::FrameLoop loop;
    loop.turn(0);
    c.start(*scene_);
    double now = 0;
    int awake = 0;
    for (;;) {
      now += kFrame;
      const double sleep = loop.turn(now);
      if (sleep > 0) break;
      ++awake;
      ASSERT_LT(awake, 120) << "it never went back to sleep";
    }
    EXPECT_GE(awake, 28) << "every frame of the half second";
  }
}

TEST_F(FrameLoopTest, TheAppInTheBackgroundSleepsForGoodAndComingBackFiresNoTimerTwice) {
  startCountdown(100);
  loop_.turn(0);
  engine::sceneManager().stopAnimation();
  EXPECT_EQ(loop_.turn(0.5), kForever);
  EXPECT_EQ(left_, 100);
  engine::sceneManager().startAnimation();
  double now = 60;
  loop_.turn(now);
  EXPECT_GE(left_, 99) << "a minute away is not made up for";
  runAsked(&now, 63.05);
  EXPECT_GE(left_, 96);
  EXPECT_LE(left_, 97);
}

TEST_F(FrameLoopTest, InputBetweenTurnsIsTakenByTheTurnItWakes) {
  const double first = loop_.turn(0);
  const engine::Rect box = scene_->go->worldBoundingBox();
  engine::touches().tap(engine::Vec2(box.midX(), box.midY()));
  EXPECT_EQ(scene_->clicks, 1);
  const double sleep = loop_.turn(0.3);
  EXPECT_EQ(newFrames(), 1) << "the click's status text is drawn on the turn it woke";
  EXPECT_NEAR(sleep, first - 0.3, 1e-6) << "and it sleeps on to the timer that was due";
}

// Whatever the schedule of turns (on time, late by up to a stall, early for input), a
// one-second timer has fired once per whole second of wall-clock time by each turn, give or
// take the tick due within the last frame, and never catches up more than a few ticks at once.
TEST_F(FrameLoopTest, TimersKeepToTheWallClockUnderAnySchedule) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    resetWith({});
    engine::setBackend(&backend_);
    scene_ = run(engine::Scene::create<TestScene>());
    scene_->unschedule("count");
    engine::FrameLoop loop;
    startCountdown(1000);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    double now = 0;
    double sleep = loop.turn(now);
    bool stalled = false;
    for (int turn = 0; turn < 400 && now < 30; ++turn) {
      const double r = unit(rng);
      double next;
      if (r < 0.5 && sleep != kForever) {
        next = now + sleep + unit(rng) * 2 * kFrame;  // woken on time, a frame or two late
      } else if (r < 0.9) {
        next = now + unit(rng) * std::min(sleep, 1.0);  // woken early (a touch, an answer)
      } else {
        next = now + 0.3 + unit(rng);  // a stall: a slow phone, a busy tab
        stalled = true;
      }
      now = next;
      sleep = loop.turn(now);
      // Awake (0) only for a tick due within the next frame.
      ASSERT_GE(sleep, 0.0);
      if (sleep == 0) {
        ASSERT_LE(engine::sceneManager().secondsUntilChange(), 2 * kFrame);
      }
      ASSERT_LE(sleep, 1.0 + kFrame / 4 + 1e-9) << "it never sleeps past the next tick";
      const int ticks = 1000 - left_;
      // A turn a hair early steps a whole frame, so a tick may come a quarter frame early.
      ASSERT_LE(ticks, static_cast<int>(std::floor(now + kFrame / 4 + 1e-9)))
          << "a tick fired early";
      if (!stalled) {
        ASSERT_GE(ticks, static_cast<int>(std::floor(now - 2 * kFrame))) << "a tick fired late";
      }
    }
  }
}

}  // namespace
