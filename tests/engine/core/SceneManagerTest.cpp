/*
 * Checks how the scene manager fits the design area to a frame and how it swaps scenes. The
 * fitting cases use a manager of their own, while the swap tests drive the engine's manager
 * through the fixture. There, probe scenes write their entering, leaving and destruction to one
 * shared log, so a test can compare the exact order of events. A replacement is only requested by
 * the call; the swap itself comes in a later frame, after the fade if there is one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/Button.h"
#include "support/engine/EngineFixture.h"

namespace {

// Expected results for a 1280 x 720 design. The scale is the larger of width / 1280 and height /
// 720, visible is the frame divided by it, and origin is half of what is cropped. For 1024 x 768
// that is max(0.8, 1.067), which leaves 960 x 720 visible and (1280 - 960) / 2 = 160 cut from each
// side.
struct PolicyCase {
  engine::Size frame;
  float scale;
  engine::Size visible;
  engine::Vec2 origin;
};

class DesignPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// One factor in both directions, large enough to cover the frame; the overflow is cropped
// evenly on both sides.
TEST_P(DesignPolicyTest, CoversTheFrameAndCropsTheOverflow) {
  const PolicyCase& c = GetParam();
  engine::SceneManager m;
  m.setDesignResolution({1280, 720});
  m.setFrameSize(c.frame);
  EXPECT_NEAR(m.designScale(), c.scale, 1e-4f);
  EXPECT_NEAR(m.visibleSize().width, c.visible.width, 0.01f);
  EXPECT_NEAR(m.visibleSize().height, c.visible.height, 0.01f);
  EXPECT_NEAR(m.visibleOrigin().x, c.origin.x, 0.01f);
  EXPECT_NEAR(m.visibleOrigin().y, c.origin.y, 0.01f);
  // The frame's top-left corner is the visible area's top-left; its bottom-right the other.
  const engine::Vec2 topLeft = m.frameToDesign({0, 0});
  EXPECT_NEAR(topLeft.x, c.origin.x, 0.01f);
  EXPECT_NEAR(topLeft.y, c.origin.y + c.visible.height, 0.01f);
  const engine::Vec2 bottomRight = m.frameToDesign({c.frame.width, c.frame.height});
  EXPECT_NEAR(bottomRight.x, c.origin.x + c.visible.width, 0.01f);
  EXPECT_NEAR(bottomRight.y, c.origin.y, 0.01f);
  const engine::Vec2 back = m.designToFrame(m.frameToDesign({100, 200}));
  EXPECT_NEAR(back.x, 100, 0.01f);
  EXPECT_NEAR(back.y, 200, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DesignPolicyTest,
    ::testing::Values(PolicyCase{{1280, 720}, 1.0f, {1280, 720}, {0, 0}},
                      PolicyCase{{1024, 768}, 768.0f / 720, {960, 720}, {160, 0}},
                      PolicyCase{{2048, 1536}, 1536.0f / 720, {960, 720}, {160, 0}},
                      PolicyCase{{800, 480}, 480.0f / 720, {1200, 720}, {40, 0}}));

// A scene that counts how it is treated; its destructor reports to the test.
class ProbeScene : public engine::Scene {
 public:
  explicit ProbeScene(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  ~ProbeScene() override { log_->push_back(name_ + " destroyed"); }
  std::string className() const override { return name_; }
  void onEnter() override {
    Scene::onEnter();
    log_->push_back(name_ + " entered");
  }
  void onExit() override {
    log_->push_back(name_ + " exited");
    Scene::onExit();
  }

 private:
  // Borrowed from the test and written to even in the destructor, so the vector has to outlive the
  // scene.
  std::vector<std::string>* log_;
  std::string name_;
};

class SceneManagerTest : public velmora::test::EngineFixture {
 protected:
  std::unique_ptr<ProbeScene> make(const std::string& name) {
    return engine::Scene::create<ProbeScene>(&log_, name);
  }
  std::vector<std::string> log_;
};

TEST_F(SceneManagerTest, ReplacingThroughAFadeBlocksInputAndDestroysTheOldSceneAtTheEnd) {
  ProbeScene* first = run(make("first"));
  int firstTimer = 0, touchesSeen = 0;
  first->schedule(
      "tick", [&](float) { ++firstTimer; }, 1.0f / 60);
  auto listener = std::make_unique<engine::TouchListener>();
  // The comma expression counts the touch and then returns true. Both scenes share the one
  // counter, so a touch that reaches either of them during the fade shows up.
  listener->onTouchBegan = [&](engine::Touch&) { return ++touchesSeen, true; };
  first->addTouchListener(std::move(listener));

  auto next = make("second");
  // Taken before the move below, since next is empty afterwards.
  ProbeScene* second = next.get();
  auto secondListener = std::make_unique<engine::TouchListener>();
  secondListener->onTouchBegan = [&](engine::Touch&) { return ++touchesSeen, true; };
  second->addTouchListener(std::move(secondListener));
  engine::sceneManager().replaceScene(std::move(next), 0.2f);
  EXPECT_TRUE(engine::sceneManager().inTransition());

  advance(0.05);  // first half: the old scene is on screen, fading out
  EXPECT_EQ(engine::sceneManager().sceneOnScreen(), first);
  EXPECT_GT(engine::sceneManager().fadeAmount(), 0.0f);
  tap({10, 10});
  // The time is now 0.15 of 0.2 s, past the midpoint at 0.1 where the scene on screen changes. The
  // log shows that being drawn is not yet being entered: the second scene enters only when the
  // fade is over.
  advance(0.1);  // second half: the new one fades in
  EXPECT_EQ(engine::sceneManager().sceneOnScreen(), second);
  tap({10, 10});
  EXPECT_EQ(touchesSeen, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"first entered"}));

  advance(0.05);
  EXPECT_FALSE(engine::sceneManager().inTransition());
  EXPECT_EQ(running(), second);
  // The old scene is gone before the new one enters, so onEnter of the new scene cannot rely on
  // the old one.
  EXPECT_EQ(log_, (std::vector<std::string>{"first entered", "first exited", "first destroyed",
                                            "second entered"}));
  // first is dangling by now; only the local counter that its timer raised is read.
  const int ticks = firstTimer;
  advance(0.5);
  EXPECT_EQ(firstTimer, ticks);  // the old scene's timer went with it
  tap({10, 10});
  EXPECT_EQ(touchesSeen, 1);
}

TEST_F(SceneManagerTest, AReplaceFromInsideAClickDestroysNothingDuringTheCallback) {
  ProbeScene* first = run(make("first"));
  auto button = engine::Button::create("");
  button->setName("go");
  button->setContentSize({100, 100});
  button->setPosition({100, 100});
  bool intactAfterReplace = false;
  engine::Button* raw = first->add(std::move(button));
  raw->addClickEventListener([&](engine::Node* sender) {
    // Even with a fade of 0 the swap waits for the next frame, since the button and its scene are
    // still in use further up the call stack. The checks after it touch both to show that they are
    // still there.
    engine::sceneManager().replaceScene(make("second"), 0);
    intactAfterReplace = running() == first && sender->getChildByName("nothing") == nullptr &&
                         first->getChildByName("go") == sender;
  });
  tap({100, 100});
  EXPECT_TRUE(intactAfterReplace);
  EXPECT_EQ(log_, (std::vector<std::string>{"first entered"}));
  // The tap alone leaves the log unchanged; this frame carries out the swap.
  frame();
  EXPECT_EQ(running()->className(), "second");
  EXPECT_EQ(log_, (std::vector<std::string>{"first entered", "first exited", "first destroyed",
                                            "second entered"}));
}

TEST_F(SceneManagerTest, ASecondReplaceDuringAFadeTakesThePlaceOfTheFirst) {
  run(make("first"));
  engine::sceneManager().replaceScene(make("second"), 0.2f);
  advance(0.05);
  engine::sceneManager().replaceScene(make("third"), 0.2f);
  advance(0.5);
  EXPECT_EQ(running()->className(), "third");
  // The scene that was displaced while fading in is destroyed without ever having entered, so it
  // gets no onExit to pair with either. A scene should therefore not count on onEnter having run
  // before its destructor.
  EXPECT_NE(std::find(log_.begin(), log_.end(), "second destroyed"), log_.end());
  EXPECT_EQ(std::find(log_.begin(), log_.end(), "second entered"), log_.end());
}

TEST_F(SceneManagerTest, ANullSceneIsIgnored) {
  ProbeScene* first = run(make("first"));
  engine::sceneManager().replaceScene(nullptr, 0.2f);
  EXPECT_FALSE(engine::sceneManager().inTransition());
  advance(0.5);
  EXPECT_EQ(running(), first);
}

TEST_F(SceneManagerTest, ResettingTheEngineDestroysTheRunningScene) {
  run(make("first"));
  resetWith({});
  EXPECT_EQ(running(), nullptr);
  // Only the last entry is compared, so the test fixes that destruction comes last and leaves open
  // what is logged before it.
  EXPECT_EQ(log_.back(), "first destroyed");
}

// A failed init yields a null pointer instead of a half-built scene, so callers of create have to
// check the result before using it.
TEST(SceneTest, CreateReturnsNothingWhenInitFails) {
  struct Failing : engine::Scene {
    bool init() override { return false; }
  };
  EXPECT_EQ(engine::Scene::create<Failing>(), nullptr);
  auto plain = engine::Scene::create<engine::Scene>();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->contentSize(), engine::Size(1280, 720));
}

}  // namespace
