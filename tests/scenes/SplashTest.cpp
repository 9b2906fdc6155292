// The splash: its scene file is shown for two seconds, then a new main menu takes over
// through the 0.2 s fade; before that nothing moves on.

#include "scenes/Splash.h"

#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "support/TempDir.h"

namespace {

class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Options options;
    options.headless = true;
    options.profileDir = profile_.path();
    options.assetsDir = VELMORA_ASSETS_DIR;
    options.extra["server"] = "127.0.0.254";  // the menu's probe finds nobody there
    engine::resetEngine(options);
  }
  void TearDown() override { engine::shutdownEngine(); }

  velmora::test::TempDir profile_{"velmora-splash"};
};

TEST_F(SplashTest, ShowsItsSceneForTwoSecondsThenFadesToTheMainMenu) {
  auto splash = Splash::createScene();
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->className(), "Splash");
  EXPECT_FALSE(splash->children().empty()) << "the scene file's graph was not added";
  engine::sceneManager().runWithScene(std::move(splash));

  engine::advance(1.95);
  EXPECT_EQ(engine::sceneManager().runningScene()->className(), "Splash");
  EXPECT_FALSE(engine::sceneManager().inTransition());
  engine::advance(0.1);
  EXPECT_TRUE(engine::sceneManager().inTransition());
  engine::advance(0.25);
  EXPECT_FALSE(engine::sceneManager().inTransition());
  EXPECT_EQ(engine::sceneManager().runningScene()->className(), "MainMenu");
}

TEST_F(SplashTest, MissingSceneFileFailsTheCreationInsteadOfShowingAnEmptyScreen) {
  engine::Options options = engine::options();
  options.assetsDir = profile_ / "no-assets-here";
  engine::resetEngine(options);
  EXPECT_EQ(Splash::createScene(), nullptr);
}

}  // namespace
