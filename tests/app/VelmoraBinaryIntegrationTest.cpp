// The velmora executable itself: the start-up entry point runs the application headless from
// an automation script, from the splash through the main menu to the quit button.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
  EXPECT_NE(out.find(R"(button "easyButton" visible enabled text="Easy" at (400, 450) box ()"),
            std::string::npos)
      << out;
}

// The dump's boxes are in the scene's coordinates, nested nodes included, and its scene line
// says what the frame shows and at what scale: on the design's frame the game scene's known
// places, on a phone-shaped frame a menu whose docked nodes and ad banner lie inside the
// visible area.
TEST_F(VelmoraBinaryTest, TheDumpGivesTheVisibleAreaTheScaleAndEveryNodesBoxInTheScene) {
  struct Shape {
    const char* frame;
    const char* script;
    std::vector<std::string> lines;
  };
  const Shape shapes[] = {
      {
          "1280x720",
          "until 5 expect scene MainMenu\nclick localButton\nuntil 2 expect scene Game\ndump\n",
          {"scene Game visible (0, 0, 1280, 720) scale 1\n",
           R"(  node "root" visible at (0, 0) box (0, 0, 1280, 720))",
           R"(    sprite "grid" visible at (640, 340) box (385, 85, 510, 510))",
           R"(    node "elementButton4" visible at (640, 340) box (555, 255, 170, 170))",
           R"(      sprite "xSprite" hidden at (85, 85) box (565, 265, 150, 150))",
           R"(    sprite "pauseMenu" visible at (640, 1080) box (410, 910, 460, 340))",
           R"(      button "homeButton" visible enabled text=)"},
      },
      {"844x390",
       "until 5 expect scene MainMenu\ndump\n",
       {"scene MainMenu visible (0, 64.2654, 1280, 591.469) scale 0.659375\n",
        R"(    button "easyButton" visible enabled text="Easy" at (400, 450) box (240, 412, 320, 76))",
        R"(docked bottom-left box (24, 82.2654, 260, 28))",
        R"(  banner "home" visible text="Velmora - tic-tac-toe for two" at (640, 68.2654) docked bottom box (420, 68.2654, 440, 36))"}},
  };
  const std::regex sceneLine(
      R"(scene \w+ visible \(([-\d.e]+), ([-\d.e]+), ([-\d.e]+), ([-\d.e]+)\) scale [\d.]+)");
  const std::regex dockedLine(
      R"( docked [a-z-]+ box \(([-\d.e]+), ([-\d.e]+), ([-\d.e]+), ([-\d.e]+)\)$)");
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.frame);
    velmora::test::Subprocess::Options options = headlessRun(dir_, shape.script);
    options.args.insert(options.args.end(), {"--frame", shape.frame});
    velmora::test::Subprocess child(options);
    auto status = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "velmora did not end\n" << child.output();
    EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << child.output();
    const std::string out = child.output();
    for (const std::string& line : shape.lines)
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    // What a layout check reads from the dump: every docked box inside the visible area.
    std::istringstream lines(out);
    std::string line;
    std::optional<std::array<double, 4>> visible;
    int docked = 0;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_search(line, m, sceneLine)) {
        visible = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
      } else if (std::regex_search(line, m, dockedLine)) {
        ASSERT_TRUE(visible) << "a node line before the scene line";
        const double x = std::stod(m[1]), y = std::stod(m[2]);
        const double w = std::stod(m[3]), h = std::stod(m[4]);
        const auto [vx, vy, vw, vh] = *visible;
        EXPECT_TRUE(x >= vx - 0.01 && y >= vy - 0.01 && x + w <= vx + vw + 0.01 &&
                    y + h <= vy + vh + 0.01)
            << line;
        ++docked;
      }
    }
    EXPECT_TRUE(visible) << out;
    EXPECT_GT(docked, 0) << out;
  }
}

TEST_F(VelmoraBinaryTest, FailedExpectationEndsWithStatusOne) {
  velmora::test::Subprocess child(headlessRun(dir_, "expect scene MainMenu\n"));
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << child.output();
  EXPECT_TRUE(status->exitedWith(1)) << status->describe() << "\n" << child.output();
}

}  // namespace
