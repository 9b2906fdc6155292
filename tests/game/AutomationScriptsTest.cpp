// Automation scripts that play whole games from the main menu, run in-process by the script
// runner against the real scene files.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "GameFixture.h"
#include "engine/automation/ScriptRunner.h"
#include "engine/platform/Random.h"
#include "scenes/MainMenu.h"

namespace {

class AutomationScriptsTest : public velmora::test::GameFixture {
 protected:
  int runScript(const std::string& name) {
    run(MainMenu::createScene());
    engine::ScriptRunner runner(out, false);
    return runner.runFile(std::string(VELMORA_SOURCE_ROOT) + "/tests/game/scripts/" + name);
  }
  std::ostringstream out;
};

TEST_F(AutomationScriptsTest, PlaysALocalGameThroughTheMainMenu) {
  // A seed whose draw from 0 to 10 is even, so that X begins.
  std::uint32_t seed = 1;
  for (;; ++seed) {
    engine::Random replay;
    replay.seed(seed);
    if (replay.uniformInt(0, 10) % 2 == 0) break;
  }
  engine::random().seed(seed);
  EXPECT_EQ(runScript("local-game.txt"), 0) << out.str();
}

TEST_F(AutomationScriptsTest, BeatsTheMediumComputer) {
  EXPECT_EQ(runScript("beat-medium.txt"), 0) << out.str();
}

}  // namespace
