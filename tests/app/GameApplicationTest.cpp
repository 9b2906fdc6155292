// GameApplication: the display set-up at launch (the content scale factor by frame height,
// with its strict comparisons), the order of the launch (ad placements cached, the view made,
// the splash first, the main menu two seconds later), and the frame loop stopping in the
// background.

#include <gtest/gtest.h>

#include "app/GameApplication.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/services/Ads.h"
#include "support/engine/EngineFixture.h"

namespace {

class GameApplicationTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    fresh();
  }
  // The menu that follows the splash probes the server: nothing listens here.
  void fresh() { resetWith({{"server", "127.0.0.254"}}); }

  static std::string runningClass() { return running() ? running()->className() : "(none)"; }
};

TEST_F(GameApplicationTest, ContentScaleFactorFollowsTheFrameHeightWithStrictSteps) {
  struct Case {
    float width, height, factor;
  };
  const Case cases[] = {
      {1024, 768, 0.8f},   // exactly the medium height: still the medium step
      {1024, 769, 1.6f},   // above it: the large step
      {480, 320, 0.375f},  // exactly the small height: the small step
      {480, 321, 0.8f},    // above it: the medium step
      {2048, 1536, 1.6f},  //
      {320, 240, 0.375f},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    fresh();
    engine::sceneManager().createView("Velmora");
    engine::sceneManager().setFrameSize({c.width, c.height});
    GameApplication app;
    ASSERT_TRUE(app.launchFinished());
    EXPECT_FLOAT_EQ(engine::sceneManager().contentScaleFactor(), c.factor);
    EXPECT_FLOAT_EQ(GameApplication::contentScaleFactorForFrameHeight(c.height), c.factor);
  }
}

TEST_F(GameApplicationTest, LaunchPreparesAdsAndDisplayThenRunsTheSplashAndTheMenuAfterTwoSeconds) {
  GameApplication app;
  ASSERT_FALSE(engine::sceneManager().hasView());
  ASSERT_TRUE(app.launchFinished());

  EXPECT_TRUE(engine::ads().isInitialised());
  EXPECT_TRUE(engine::ads().isAvailable("home"));
  EXPECT_TRUE(engine::ads().isAvailable("gameover"));
  EXPECT_EQ(engine::sceneManager().viewName(), "Velmora");
  EXPECT_FALSE(engine::sceneManager().displayStats());
  EXPECT_DOUBLE_EQ(engine::sceneManager().animationInterval(), 1.0 / 60.0);
  EXPECT_EQ(engine::sceneManager().designResolution(), engine::Size(1280, 720));

  EXPECT_EQ(runningClass(), "Splash");
  advance(1.9);
  EXPECT_EQ(runningClass(), "Splash");
  advance(0.4);  // the switch at 2 s, then the 0.2 s fade
  EXPECT_EQ(runningClass(), "MainMenu");
  EXPECT_TRUE(engine::ads().isShowing("home"));
}

TEST_F(GameApplicationTest, ExistingViewIsKept) {
  engine::sceneManager().createView("Other");
  GameApplication app;
  ASSERT_TRUE(app.launchFinished());
  EXPECT_EQ(engine::sceneManager().viewName(), "Other");
}

TEST_F(GameApplicationTest, BackgroundStopsTheFrameLoopAndForegroundRestartsIt) {
  GameApplication app;
  ASSERT_TRUE(app.launchFinished());
  app.enterBackground();
  EXPECT_FALSE(engine::sceneManager().isAnimating());
  app.enterForeground();
  EXPECT_TRUE(engine::sceneManager().isAnimating());
}

}  // namespace
