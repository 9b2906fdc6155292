// The velmora executable itself: the start-up entry point runs the application headless from
// an automation script, from the splash through the main menu to the quit button.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/HeadlessVelmora.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using velmora::test::headlessRun;
using velmora::test::velmoraBinary;

class VelmoraBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(velmoraBinary()))
      GTEST_SKIP() << "the velmora executable is not built";
  }
  velmora::test::TempDir dir_{"velmora-binary"};
};

TEST_F(VelmoraBinaryTest, StartsWithTheSplashShowsTheMenuAndQuits) {
  velmora::test::Subprocess child(headlessRun(dir_, R"(
expect scene Splash
wait 1.5
expect scene Splash
until 2 expect scene MainMenu
expect text versionLabel Version: 1.5.5
expect disabled onlineButton
expect disabled scoreButton
expect enabled easyButton
click quitButton
)"));
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "velmora did not end\n" << child.output();
  EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << child.output();
}

TEST_F(VelmoraBinaryTest, FailedExpectationEndsWithStatusOne) {
  velmora::test::Subprocess child(headlessRun(dir_, "expect scene MainMenu\n"));
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << child.output();
  EXPECT_TRUE(status->exitedWith(1)) << status->describe() << "\n" << child.output();
}

}  // namespace
