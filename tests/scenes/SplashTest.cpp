// The splash: its scene file is shown for two seconds, then a new main menu takes over
// through the 0.2 s fade; before that nothing moves on.

#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "scenes/Splash.h"
#include "support/engine/EngineFixture.h"

namespace {

// Runs the splash on the fixture's engine and steps time with advance(), looking at the running
// scene and the transition flag after each step. The fixture points the menu at a server address
// where its probe gets no answer, so the outcome depends only on time and on the options given to
// resetWith().
class SplashTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    resetWith({{"server", "127.0.0.254"}});  // the menu's probe finds nobody there
  }
};

TEST_F(SplashTest, ShowsItsSceneForTwoSecondsThenFadesToTheMainMenu) {
  Splash* splash = run(Splash::createScene());
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->className(), "Splash");
  EXPECT_FALSE(splash->children().empty()) << "the scene file's graph was not added";

  advance(1.9);
  EXPECT_EQ(running(), splash);
  EXPECT_FALSE(engine::sceneManager().inTransition());
  // 1.9 + 0.15 = 2.05 s: past the two seconds, but still inside the 0.2 s fade.
  advance(0.15);
  EXPECT_TRUE(engine::sceneManager().inTransition());
  // 2.30 s in all, after the fade's end at about 2.2 s.
  advance(0.25);
  EXPECT_FALSE(engine::sceneManager().inTransition());
  EXPECT_EQ(running()->className(), "MainMenu");
}

TEST_F(SplashTest, HandsTheMenuTheGameOfAnInviteLinkAndNothingForAnythingElse) {
  // Only text that is a whole number in range gets through; a sign, trailing letters, empty text
  // or too many digits give "0".
  const struct {
    const char* join;
    const char* invite;
  } cases[] = {{"5", "5"}, {"123456", "123456"}, {"0", "0"}, {"-3", "0"}, {"5x", "0"}, {"", "0"},
               {"99999999999", "0"}};
  for (const auto& c : cases) {
    resetWith({{"server", "127.0.0.254"}, {"join", c.join}});
    run(Splash::createScene());
    // Covers the two seconds and the fade, so the menu is already the running scene.
    advance(2.5);
    ASSERT_EQ(running()->className(), "MainMenu") << c.join;
    EXPECT_EQ(running()->automationValue("inviteGameId"), std::optional<std::string>(c.invite)) << c.join;
  }
}

// The real menu, once its fade and its server probe are over, stands still: a second of it
// draws no frame, while the splash's two seconds drew only their first.
TEST_F(SplashTest, TheStillSplashAndTheStillMainMenuAreNotDrawnAgain) {
  engine::HeadlessBackend backend;
  engine::setBackend(&backend);
  run(Splash::createScene());
  advance(1.9);
  EXPECT_EQ(engine::sceneManager().framesDrawn(), 1) << "the splash stands still";
  advance(3);
  ASSERT_EQ(running()->className(), "MainMenu");
  const long settled = engine::sceneManager().framesDrawn();
  advance(1);
  EXPECT_EQ(engine::sceneManager().framesDrawn(), settled) << "a still menu draws nothing";
  EXPECT_EQ(backend.framesRendered(), settled);
  engine::shutdownEngine();
  engine::setBackend(nullptr);
}

TEST_F(SplashTest, MissingSceneFileFailsTheCreationInsteadOfShowingAnEmptyScreen) {
  engine::Options options = engine::options();
  options.assetsDir = profile_ / "no-assets-here";
  engine::resetEngine(options);
  EXPECT_EQ(Splash::createScene(), nullptr);
}

}  // namespace
