// The automation language against a small screen of real widgets: exit statuses and what a
// failure prints, the simulated clock under wait and until, clicks that must refuse, taps
// through the touch path, name paths, keys and typing into edit boxes.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "engine/automation/ScriptRunner.h"
#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Keyboard.h"
#include "support/TempDir.h"
#include "support/engine/EngineFixture.h"
#include "support/engine/TestScene.h"

namespace {

using velmora::test::TempDir;
using velmora::test::TestScene;

// Scripts run within one test continue from each other: the scene, its counters and the engine's
// clock stay as the last run left them. A test that needs fresh counters calls SetUp() again in
// its middle.
class ScriptRunnerTest : public velmora::test::EngineFixture {
 protected:
  // Can run more than once per test, so it has to leave a complete starting state each time: a new
  // TestScene running and scene_ pointing at it.
  void SetUp() override {
    EngineFixture::SetUp();
    engine::setBackend(&backend_);
    auto scene = engine::Scene::create<TestScene>();
    ASSERT_TRUE(scene);
    // Taken before the move below, because the local pointer is empty once the scene manager has
    // the scene.
    scene_ = scene.get();
    engine::sceneManager().runWithScene(std::move(scene));
  }
  void TearDown() override {
    EngineFixture::TearDown();
    // backend_ is a member and dies with the fixture, so the engine must drop its pointer to it
    // here.
    engine::setBackend(nullptr);
  }

  // Returns the runner's exit status: 0 for a pass, 1 for a failed step, 2 for a script that
  // cannot be run at all. The output is emptied first, so a search in output() never matches text
  // of an earlier run.
  int run(const std::string& script, bool realtime = false) {
    out_.str("");
    engine::ScriptRunner runner(out_, realtime);
    return runner.runText(script, "test.txt");
  }
  std::string output() const { return out_.str(); }

  engine::HeadlessBackend backend_;
  // Not owned, and valid only while SetUp's scene lives. The test that replaces the scene
  // therefore reads values through the script instead of through this pointer.
  TestScene* scene_ = nullptr;
  std::ostringstream out_;
};

TEST_F(ScriptRunnerTest, PassingScriptExitsZero) {
  EXPECT_EQ(run("# a comment\n"
                "\n"
                "expect scene TestScene\n"
                "expect text status ready\n"
                "click go   # a trailing comment\n"
                "expect text status clicked 1\n"
                "expect text go Go\n"
                "expect value clicks 1\n"
                "expect visible go\n"
                "expect hidden panel\n"
                "expect enabled go\n"
                "expect disabled off\n"
                "echo halfway there\n"
                "wait 0.5\n"),
            0)
      << output();
  EXPECT_NE(output().find("halfway there\n"), std::string::npos);
  EXPECT_EQ(scene_->clicks, 1);
}

TEST_F(ScriptRunnerTest, FailedExpectationExitsOneWithItsLineWhatWasFoundAndTheDump) {
  EXPECT_EQ(run("expect scene TestScene\n"
                "click go\n"
                "expect text status clicked 2\n"
                "click go\n"),
            1);
  const std::string out = output();
  EXPECT_NE(
      out.find("test.txt:3: expected text of status to be \"clicked 2\", found \"clicked 1\""),
      std::string::npos)
      << out;
  // The dump follows: kind, name, visibility, enabled state, text and position.
  EXPECT_NE(out.find("scene TestScene"), std::string::npos) << out;
  // Indentation carries the tree: two spaces per level, so root has two, its children go and panel
  // four, and inside, a child of panel, six.
  EXPECT_NE(out.find("  node \"root\" visible"), std::string::npos) << out;
  EXPECT_NE(out.find("    button \"go\" visible enabled text=\"Go\" at (640, 360)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    node \"panel\" hidden"), std::string::npos) << out;
  // The dump shows a node's own flag: inside counts as visible here although its parent panel is
  // hidden and a click on it would be refused.
  EXPECT_NE(out.find("      button \"inside\" visible enabled"), std::string::npos) << out;
  // Nothing after the failure ran.
  EXPECT_EQ(scene_->clicks, 1);
}

TEST_F(ScriptRunnerTest, ScriptErrorsExitTwoWithTheLineBeforeAnythingRuns) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"click go\nclik go\n", "test.txt:2: unknown command 'clik'"},
      {"click go\nwait soon\n", "test.txt:2: wait needs a number of seconds, not 'soon'"},
      {"wait -1\n", "test.txt:1: wait needs a number of seconds"},
      {"click go\n\n\nuntil 2 scene TestScene\n", "test.txt:4: usage: until SECONDS expect"},
      {"expect colour go red\n", "test.txt:1: unknown expectation 'colour'"},
      {"expect count list many\n", "test.txt:1: expect count needs a whole number"},
      {"tap 10 y\n", "test.txt:1: tap needs two numbers"},
      {"key space\n", "test.txt:1: unknown key 'space'"},
      {"click go extra\n", "test.txt:1: usage: click NAME"},
      {"shot\n", "test.txt:1: usage: shot FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), 2);
    EXPECT_NE(output().find(c.message), std::string::npos) << output();
  }
  EXPECT_EQ(scene_->clicks, 0) << "a script with an error must not start";
}

TEST_F(ScriptRunnerTest, MissingScriptFileIsAScriptError) {
  TempDir dir{"velmora-script-file"};
  engine::ScriptRunner runner(out_, false);
  EXPECT_EQ(runner.runFile((dir / "absent.txt").string()), 2);
  EXPECT_NE(out_.str().find("absent.txt: cannot read the script"), std::string::npos) << out_.str();

  // This test calls the runner directly instead of through run(), so it has to clear the earlier
  // message itself.
  out_.str("");
  const auto path = dir.write("ok.txt", "click go\nexpect value clicks 2\n");
  EXPECT_EQ(runner.runFile(path.string()), 1);
  EXPECT_NE(out_.str().find(path.string() + ":2: expected value clicks"), std::string::npos)
      << out_.str();
}

// A wait becomes the nearest whole number of frames: 0.98 s is 58.8 frames, so 59 run and the
// clock stands at about 0.983 s.
TEST_F(ScriptRunnerTest, WaitRoundsToWholeFramesOfTheSimulatedClock) {
  // The one-time timer is due at 1.0 s: 0.98 s is 59 frames of 1/60 s, still short of it.
  EXPECT_EQ(run("wait 0.98\nexpect value fired 0\nexpect value frames 59\n"), 0) << output();
  // Without a new scene the next wait would count on from frame 59 and end at 119 instead of 60.
  SetUp();
  EXPECT_EQ(run("wait 1.0\nexpect value fired 1\nexpect value frames 60\n"), 0) << output();
  SetUp();
  // Two waits of 30 frames add up to the 60 the timer needs, so splitting a wait loses no time.
  EXPECT_EQ(run("wait 0.5\nwait 0.5\nexpect value fired 1\n"), 0) << output();
}

TEST_F(ScriptRunnerTest, UntilStopsAtTheFirstFrameThatHoldsAndFailsAfterItsTime) {
  EXPECT_EQ(run("until 5 expect value fired 1\nexpect value frames 60\n"), 0) << output();
  // Already true: no frame at all.
  EXPECT_EQ(run("until 5 expect value fired 1\nexpect value frames 60\n"), 0) << output();

  SetUp();
  // Half a second is 30 frames and the timer needs 60, so the limit runs out first. The frame
  // count below shows that no frame runs beyond the limit.
  EXPECT_EQ(run("until 0.5 expect value fired 1\n"), 1);
  EXPECT_NE(output().find("test.txt:1: expected value fired to be \"1\" within 0.5 s, found \"0\""),
            std::string::npos)
      << output();
  EXPECT_EQ(scene_->frames, 30);
}

// Only a lower bound is checked, since a slow machine can make the run longer but never shorter.
// The timer is due after 1.0 s, so the until has to wait out what the first 0.3 s left; its 30 s
// is just a generous limit.
TEST_F(ScriptRunnerTest, WallClockWaitTakesAtLeastItsTimeInRealTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("wait 0.3\nexpect value fired 0\nuntil 30 expect value fired 1\n", true), 0)
      << output();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 1.0);
}

// These scripts are well formed, so each fails with status 1 when the click is tried, not with 2.
// The refusal repeats the name as the script wrote it and gives the hidden ancestor as a path from
// the root.
TEST_F(ScriptRunnerTest, ClickRefusesAButtonThatCouldNotBeClicked) {
  struct Case {
    const char* script;
    const char* found;
  } cases[] = {
      {"click off\n", "expected to click off, found it disabled"},
      {"click inside\n", "expected to click inside, found it hidden (inside hidden root/panel)"},
      {"click panel/inside\n",
       "expected to click panel/inside, found it hidden (inside hidden root/panel)"},
      {"click frozenButton\n", "expected to click frozenButton, found that it takes no touches"},
      {"click status\n", "expected a button status, found a label"},
      {"click nobody\n", "expected a button nobody, found no node named \"nobody\" in TestScene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), 1);
    EXPECT_NE(output().find(std::string("test.txt:1: ") + c.found), std::string::npos) << output();
  }
  EXPECT_EQ(scene_->clicks, 0);
}

TEST_F(ScriptRunnerTest, TapGoesThroughTheTouchPath) {
  // On the button: its own listener takes the touch and clicks it.
  EXPECT_EQ(run("tap 640 360\nexpect value clicks 1\ntap go\nexpect value clicks 2\n"), 0)
      << output();
  // A disabled button takes no touch: nothing clicks.
  EXPECT_EQ(run("tap off\nexpect value clicks 2\n"), 0) << output();
  // Elsewhere: one began and one ended, at the same point.
  const int began = scene_->tapBegan, ended = scene_->tapEnded;
  EXPECT_EQ(run("tap 50 700\n"), 0) << output();
  // Compared with the counts taken just before, so the result does not depend on whether the
  // earlier taps also reached the scene.
  EXPECT_EQ(scene_->tapBegan, began + 1);
  EXPECT_EQ(scene_->tapEnded, ended + 1);
  EXPECT_EQ(scene_->lastBegan, engine::Vec2(50, 700));
  EXPECT_EQ(scene_->lastEnded, engine::Vec2(50, 700));
}

// The first name of a path is looked up in the whole scene and must be unique; each further name
// must be a direct child. So cell/mark is found, while root/mark fails because mark lies one level
// deeper.
TEST_F(ScriptRunnerTest, NamesAreUniqueInTheSceneAndPathsFollowDirectChildren) {
  EXPECT_EQ(run("expect text left/twin left twin\n"
                "expect text right/twin right twin\n"
                "expect visible cell/mark\n"
                "expect count list 3\n"
                "expect text list/item2 item 2\n"
                "expect count cell 1\n"),
            0)
      << output();
  struct Case {
    const char* script;
    const char* found;
  } cases[] = {
      {"expect text twin left twin\n",
       "found 2 nodes named \"twin\" (root/left/twin, root/right/twin)"},
      {"expect visible root/mark\n", "found no child \"mark\" in root"},
      {"expect count list 2\n", "found 3 children"},
      {"expect enabled mark\n", "found a sprite, which has no enabled state"},
      {"expect text cell nothing\n", "found a node, which has no text"},
      {"expect value score 3\n", "found TestScene publishing no value score"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), 1);
    EXPECT_NE(output().find(c.found), std::string::npos) << output();
  }
}

TEST_F(ScriptRunnerTest, TypeSetsTheTextAndKeysEditTheFocusedBox) {
  // The text is the rest of the line as written, so the double space survives, and a type command
  // with no text leaves the box empty.
  EXPECT_EQ(run("type first hello  world\n"
                "expect text first hello  world\n"
                "type second\n"
                "expect text second \n"),
            0)
      << output();
  EXPECT_EQ(scene_->first->getText(), "hello  world");
  EXPECT_EQ(run("type locked x\n"), 1);
  EXPECT_NE(output().find("expected to type into locked, found it disabled"), std::string::npos)
      << output();

  // A tap gives the focus; backspace deletes, digits type, tab skips the disabled box.
  EXPECT_EQ(run("tap first\nkey backspace\nkey 7\nkey tab\nkey 5\nkey tab\n"), 0) << output();
  EXPECT_EQ(scene_->first->getText(), "hello  worl7");
  EXPECT_EQ(scene_->second->getText(), "5");
  EXPECT_EQ(engine::focusedNode(), scene_->first) << "tab wraps round to the first box";
  // Enter ends the editing; the next key goes to the scene.
  EXPECT_EQ(run("key enter\nexpect value lastKey none\nkey escape\nexpect value lastKey escape\n"),
            0)
      << output();
  EXPECT_EQ(engine::focusedNode(), nullptr);
  EXPECT_EQ(scene_->first->getText(), "hello  worl7");
}

// Differs from TestScene in its name alone, so expect scene can tell the two apart while the same
// buttons and values remain available.
class OtherScene : public TestScene {
 public:
  std::string className() const override { return "OtherScene"; }
};

// The runs share one 0.2 s transition, so their order matters: 0.05 s is three frames, which
// leaves it still running for the click and the key that must have no effect.
TEST_F(ScriptRunnerTest, DuringATransitionNoSceneIsExpectedAndNothingTakesInput) {
  engine::sceneManager().replaceScene(engine::Scene::create<OtherScene>(), 0.2f);
  EXPECT_EQ(run("wait 0.05\nexpect scene TestScene\n"), 1);
  EXPECT_NE(output().find("test.txt:2: expected scene TestScene, found TestScene in a transition"),
            std::string::npos)
      << output();
  EXPECT_EQ(run("click go\n"), 1);
  EXPECT_NE(output().find("expected to click go, found a scene transition running"),
            std::string::npos)
      << output();
  EXPECT_EQ(run("key escape\nexpect value lastKey none\n"), 0) << output();
  // The new scene's own count starts at 0, so a value of 1 shows that the click landed there once
  // the transition was over.
  EXPECT_EQ(run("until 1 expect scene OtherScene\nclick go\nexpect value clicks 1\n"), 0)
      << output();
}

TEST_F(ScriptRunnerTest, CommandsAfterTheMainLoopEndedFail) {
  // Ending the main loop with the last command is a pass, and a comment after it does not count as
  // a command.
  EXPECT_EQ(run("click quit\n# nothing more\n"), 0) << output();
  SetUp();
  EXPECT_EQ(run("click quit\nexpect value clicks 0\n"), 1);
  EXPECT_NE(
      output().find(
          "test.txt:2: expected the app to be running, found that the main loop ended at line 1"),
      std::string::npos)
      << output();
}

TEST_F(ScriptRunnerTest, ScreenshotOnTheHeadlessBackendFailsWithTheReason) {
  // The command itself is valid, so the missing picture is a failed step with status 1 and not a
  // script error.
  EXPECT_EQ(run("shot out.png\n"), 1);
  EXPECT_NE(
      output().find(
          "test.txt:1: expected a screenshot in out.png, found the headless backend draws nothing"),
      std::string::npos)
      << output();
}

}  // namespace
