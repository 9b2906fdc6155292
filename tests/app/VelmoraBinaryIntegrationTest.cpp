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

// On a phone-shaped frame the design area is cropped top and bottom; the dump shows where the
// layout put the docked nodes, and says which edge each one is docked to.
TEST_F(VelmoraBinaryTest, TheDumpShowsThePositionsAfterLayout) {
  velmora::test::Subprocess::Options options = headlessRun(dir_, R"(
until 5 expect scene MainMenu
dump
)");
  options.args.insert(options.args.end(), {"--frame", "844x390"});
  velmora::test::Subprocess child(options);
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "velmora did not end\n" << child.output();
  EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << child.output();
  // 844 x 390 shows 1280 x 591.47 design units from y = 64.27: the labels' boxes (28 high,
  // anchored at their middle) sit 24 units in from the sides and 18 up from the bottom edge.
  const std::string out = child.output();
  EXPECT_NE(
      out.find(
          R"(label "versionLabel" visible text="Version: 1.5.5" at (24, 96.2654) docked bottom-left)"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(R"(text="Server Status: Offline" at (1256, 96.2654) docked bottom-right)"),
            std::string::npos)
      << out;
  // Nodes that are not docked keep their design places.
  EXPECT_NE(out.find(R"(button "easyButton" visible enabled text="Easy" at (400, 450))"
                     "\n"),
            std::string::npos)
      << out;
}

TEST_F(VelmoraBinaryTest, FailedExpectationEndsWithStatusOne) {
  velmora::test::Subprocess child(headlessRun(dir_, "expect scene MainMenu\n"));
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << child.output();
  EXPECT_TRUE(status->exitedWith(1)) << status->describe() << "\n" << child.output();
}

}  // namespace
