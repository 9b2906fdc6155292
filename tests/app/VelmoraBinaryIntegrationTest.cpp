// The velmora executable itself: the start-up entry point runs the application headless from
// an automation script, from the splash through the main menu to the quit button.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

std::filesystem::path velmoraBinary() {
  return std::filesystem::path(VELMORA_BINARY_ROOT) / "app" / "velmora";
}

velmora::test::Subprocess::Options headlessRun(const velmora::test::TempDir& dir,
                                               const std::string& script) {
  velmora::test::Subprocess::Options options;
  options.program = velmoraBinary();
  options.args = {"--headless",
                  "--script",
                  dir.write("run.script", script).string(),
                  "--profile",
                  (dir / "profile").string(),
                  "--assets",
                  VELMORA_ASSETS_DIR,
                  "--server",
                  "127.0.0.254"};  // nothing listens there: the menu stays offline
  options.unsetEnv = {"VELMORA_SERVER"};
  options.outputFile = dir / "velmora.log";
  return options;
}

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
