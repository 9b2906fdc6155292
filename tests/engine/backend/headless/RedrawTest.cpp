// Frames are drawn only when something on screen changed: a still screen is drawn once, a
// timer's label once per new text, an action every frame it moves something, a fade every
// frame it runs, and input, focus and a resize once each. Counted through the engine's frame
// counter and the headless backend's, which must agree.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/backend/recording/RecordingPainter.h"
#include "engine/core/Action.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/Keyboard.h"
#include "support/TempDir.h"
#include "support/engine/EngineFixture.h"
#include "support/engine/TestScene.h"

namespace {

using velmora::test::TestScene;

class RedrawTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine::setBackend(&backend_);
    scene_ = run(engine::Scene::create<TestScene>());
  }
  void TearDown() override {
    EngineFixture::TearDown();
    engine::setBackend(nullptr);
  }

  // Frames drawn since the last call; fails when the engine and the backend disagree.
  long newFrames() {
    const long drawn = engine::sceneManager().framesDrawn();
    EXPECT_EQ(drawn, backend_.framesRendered()) << "every frame counted is handed to the backend";
    const long fresh = drawn - seen_;
    seen_ = drawn;
    return fresh;
  }

  engine::HeadlessBackend backend_;
  TestScene* scene_ = nullptr;
  long seen_ = 0;
};

TEST_F(RedrawTest, AStillScreenIsDrawnOnceWhileItsTimersGoOn) {
  EXPECT_EQ(newFrames(), 1) << "the scene's first frame";
  const int before = scene_->frames;
  advance(1.0);
  EXPECT_EQ(scene_->frames - before, 60) << "the scheduler still runs every frame";
  EXPECT_EQ(scene_->fired, 1) << "the one-time timer fired on time";
  EXPECT_EQ(newFrames(), 0) << "a second of a still screen draws nothing";
}

TEST_F(RedrawTest, ATimersLabelDrawsOneFramePerNewText) {
  newFrames();
  int left = 10;
  scene_->schedule(
      "countdown", [&](float) { scene_->status->setText(std::to_string(--left)); }, 1.0f);
  // A timer that writes the text the label already shows changes nothing on screen.
  scene_->schedule(
      "same", [&](float) { scene_->status->setText(scene_->status->text()); }, 0.25f);
  advance(3.0);
  EXPECT_EQ(left, 7);
  EXPECT_EQ(newFrames(), 3);
}

TEST_F(RedrawTest, AnActionDrawsEveryFrameItMovesSomethingAndStopsAfter) {
  newFrames();
  engine::Node* go = scene_->go;
  go->runAction(
      engine::sequence(engine::delay(0.5f), engine::moveTo(0.5f, engine::Vec2(100, 100))));
  advance(0.5);
  EXPECT_EQ(newFrames(), 0) << "waiting moves nothing";
  advance(0.5);
  EXPECT_EQ(newFrames(), 30) << "every frame of the move";
  EXPECT_EQ(go->position(), engine::Vec2(100, 100));
  advance(1.0);
  EXPECT_EQ(newFrames(), 0) << "the action is over";
}

TEST_F(RedrawTest, AFadeToAnotherSceneDrawsEveryFrameOfItThenStops) {
  newFrames();
  engine::sceneManager().replaceScene(engine::Scene::create<TestScene>(), 0.5f);
  advance(0.5);
  EXPECT_GE(newFrames(), 30);
  advance(1.0);
  EXPECT_LE(newFrames(), 1) << "at most the frame after the fade's end";
  advance(1.0);
  EXPECT_EQ(newFrames(), 0);
}

// Each change, made between two frames, draws exactly the next frame; doing it again with
// the same value draws nothing.
TEST_F(RedrawTest, EachKindOfChangeDrawsOneFrameAndTheSameValueNone) {
  struct Case {
    const char* what;
    std::function<void(TestScene&)> change;
  };
  const std::vector<Case> cases = {
      {"a position",
       [](TestScene& s) {
         s.go->setPosition({300, 300});
       }},
      {"a size",
       [](TestScene& s) {
         s.go->setContentSize({10, 10});
       }},
      {"visibility", [](TestScene& s) { s.status->setVisible(false); }},
      {"opacity", [](TestScene& s) { s.status->setOpacity(0.5f); }},
      {"the z order", [](TestScene& s) { s.status->setZOrder(3); }},
      {"a scale", [](TestScene& s) { s.status->setScale(2); }},
      {"a label's text", [](TestScene& s) { s.status->setText("changed"); }},
      {"a label's colour", [](TestScene& s) { s.status->setColor(engine::Color::black()); }},
      {"a button's title", [](TestScene& s) { s.go->setTitleText("Stop"); }},
      {"a button disabled", [](TestScene& s) { s.go->setEnabled(false); }},
      {"an edit box's text", [](TestScene& s) { s.first->setText("abc"); }},
      {"the focus", [](TestScene& s) { s.first->setFocused(true); }},
      {"a list disabled", [](TestScene& s) { s.list->setEnabled(false); }},
      {"the frame size",
       [](TestScene&) {
         engine::sceneManager().setFrameSize({1024, 768});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetWith({});
    engine::setBackend(&backend_);
    backend_ = engine::HeadlessBackend();
    seen_ = 0;
    scene_ = run(engine::Scene::create<TestScene>());
    advance(0.1);
    EXPECT_EQ(newFrames(), 1);
    c.change(*scene_);
    advance(0.5);
    EXPECT_EQ(newFrames(), 1) << c.what << " draws the next frame and no more";
    c.change(*scene_);
    advance(0.5);
    EXPECT_EQ(newFrames(), 0) << c.what << " set to what it already is draws nothing";
  }
}

TEST_F(RedrawTest, AddingAndRemovingAChildDrawOnceEach) {
  newFrames();
  engine::Node* added = scene_->add(engine::Label::create("new", 20));
  frame();
  EXPECT_EQ(newFrames(), 1);
  added->removeFromParent();
  frame();
  EXPECT_EQ(newFrames(), 1);
  advance(0.5);
  EXPECT_EQ(newFrames(), 0);
}

TEST_F(RedrawTest, APressDrawsItsHighlightAndTypingDrawsEachCharacter) {
  newFrames();
  const engine::Rect box = scene_->go->worldBoundingBox();
  const engine::Vec2 centre(box.midX(), box.midY());
  engine::touches().touchBegan(centre);
  frame();
  EXPECT_EQ(newFrames(), 1) << "the pressed look";
  engine::touches().touchMoved(engine::Vec2(centre.x + 1, centre.y + 1));
  frame();
  EXPECT_EQ(newFrames(), 0) << "a move that stays inside changes nothing";
  engine::touches().touchEnded(centre);
  frame();
  EXPECT_EQ(newFrames(), 1) << "the normal look again, and the click's new status text";

  scene_->first->setFocused(true);
  frame();
  newFrames();
  for (engine::KeyCode key :
       {engine::KeyCode::Num1, engine::KeyCode::Num2, engine::KeyCode::Backspace}) {
    engine::pressKey(key);
    frame();
    EXPECT_EQ(newFrames(), 1);
  }
  EXPECT_EQ(scene_->first->getText(), "1");
  engine::pressKey(engine::KeyCode::Backspace);
  engine::pressKey(engine::KeyCode::Backspace);  // nothing left to delete
  frame();
  EXPECT_EQ(newFrames(), 1);
  engine::pressKey(engine::KeyCode::Backspace);
  frame();
  EXPECT_EQ(newFrames(), 0) << "deleting from an empty box changes nothing";
}

// How long a loop may sleep after a frame: not at all while something changes every frame,
// until the next timer or requested redraw otherwise, and for good with neither.
TEST_F(RedrawTest, TheTimeUntilTheNextChangeIsWhatALoopMaySleep) {
  engine::SceneManager& manager = engine::sceneManager();
  constexpr double kForever = std::numeric_limits<double>::infinity();
  EXPECT_EQ(manager.secondsUntilChange(), 0) << "the test scene counts every frame";
  scene_->unschedule("count");
  EXPECT_NEAR(manager.secondsUntilChange(), 1.0 - 1.0 / 60, 1e-5) << "its one-time timer";
  advance(1.0);
  EXPECT_EQ(manager.secondsUntilChange(), kForever) << "a still screen with no timer";

  struct Case {
    const char* what;
    std::function<void(TestScene&)> change;
    double expected;
  };
  const std::vector<Case> cases = {
      {"a property changed, not drawn yet",
       [](TestScene& s) {
         s.go->setPosition({1, 1});
       },
       0},
      {"a redraw asked for", [](TestScene&) { engine::sceneManager().requestRedraw(); }, 0},
      {"a running action", [](TestScene& s) { s.go->runAction(engine::delay(5)); }, 0},
      {"the statistics display", [](TestScene&) { engine::sceneManager().setDisplayStats(true); },
       0},
      {"a redraw in 0.4 s (a caret's blink)",
       [](TestScene&) { engine::sceneManager().redrawAfter(0.4f); }, 0.4},
      {"a timer in 3 s",
       [](TestScene& s) {
         s.schedule(
             "t", [](float) {}, 3.0f);
       },
       3.0},
      // Last: the scene it brings in is a new one.
      {"a fade",
       [](TestScene&) {
         auto next = engine::Scene::create<TestScene>();
         next->unschedule("count");
         engine::sceneManager().replaceScene(std::move(next), 0.5f);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::sceneManager().setDisplayStats(false);
    scene_->stopAllActions();
    scene_->go->stopAllActions();
    scene_->unschedule("t");
    frame();
    advance(1.0);
    ASSERT_EQ(manager.secondsUntilChange(), kForever);
    c.change(*scene_);
    EXPECT_NEAR(manager.secondsUntilChange(), c.expected, 1e-5);
  }
}

// A backend that paints into a record, its caret clock following the simulated clock.
struct PaintingBackend : engine::HeadlessBackend {
  void render() override {
    HeadlessBackend::render();
    painter.setClockMs(clockMs);
    painter.clear();
    painter.drawScreen();
  }
  engine::RecordingPainter painter;
  double clockMs = 0;
};

TEST(RedrawCaretTest, AFocusedBoxIsDrawnAtItsCaretsBlinksOnly) {
  velmora::test::TempDir profile("velmora-redraw");
  engine::Options options;
  options.headless = true;
  options.profileDir = profile.path();
  options.assetsDir = VELMORA_ASSETS_DIR;
  engine::resetEngine(options);
  PaintingBackend backend;
  engine::setBackend(&backend);
  engine::sceneManager().runWithScene(engine::Scene::create<TestScene>());
  auto* scene = static_cast<TestScene*>(engine::sceneManager().runningScene());
  scene->first->setFocused(true);
  const double interval = engine::sceneManager().animationInterval();
  for (int i = 0; i < 120; ++i) {  // two seconds
    backend.clockMs = i * interval * 1000.0;
    engine::runFrame(static_cast<float>(interval));
  }
  // The caret turns on or off every 530 ms: three times in two seconds, plus the first frame
  // (a frame may land a hair before a toggle and be drawn once more).
  EXPECT_GE(backend.framesRendered(), 4);
  EXPECT_LE(backend.framesRendered(), 8);
  scene->first->setFocused(false);
  const long before = backend.framesRendered();
  for (int i = 120; i < 240; ++i) {
    backend.clockMs = i * interval * 1000.0;
    engine::runFrame(static_cast<float>(interval));
  }
  EXPECT_EQ(backend.framesRendered(), before + 1) << "the caret goes, then nothing blinks";
  engine::shutdownEngine();
  engine::setBackend(nullptr);
}

}  // namespace
