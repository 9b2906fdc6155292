/*
 * Feeds hand-made touches to the engine's touch dispatcher and checks which listeners hear of each
 * one, and in what order. The fixture runs a scene holding two sibling nodes, and listeners
 * attached through one Probe append "name event" lines to a single log. Tests attach listeners,
 * send touches, then compare the whole log, so a call that is missing, extra or out of order fails
 * the test.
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

// Records what reaches each listener.
struct Probe {
  // Shared by the listeners of one probe, so the order of its lines is the order of dispatch
  // across nodes.
  std::vector<std::string> log;
  // The claim argument becomes the answer of the began handler, while swallow is a setting of the
  // listener itself, so a test can vary them separately. The handlers keep a pointer to this
  // probe, which must therefore stay where it is for as long as they can be called.
  engine::TouchListener* attach(engine::Node* node, const std::string& name, bool claim,
                                bool swallow) {
    auto l = std::make_unique<engine::TouchListener>();
    l->swallowTouches = swallow;
    l->onTouchBegan = [this, name, claim](engine::Touch&) {
      log.push_back(name + " began");
      return claim;
    };
    l->onTouchMoved = [this, name](engine::Touch&) { log.push_back(name + " moved"); };
    l->onTouchEnded = [this, name](engine::Touch&) { log.push_back(name + " ended"); };
    l->onTouchCancelled = [this, name](engine::Touch&) { log.push_back(name + " cancelled"); };
    return node->addTouchListener(std::move(l));
  }
};

class TouchTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    auto scene = engine::Scene::create<engine::Scene>();
    back_ = scene->add(std::make_unique<engine::Node>());
    // Added after back_, so at equal z order it is drawn later and asked first.
    front_ = scene->add(std::make_unique<engine::Node>());
    scene_ = run(std::move(scene));
  }
  // Plain pointers: ownership went to run() and to add(). A test that removes a node must not use
  // its pointer once the frame is over.
  engine::Scene* scene_ = nullptr;
  engine::Node* back_ = nullptr;
  engine::Node* front_ = nullptr;
  Probe probe_;
};

TEST_F(TouchTest, WhatIsDrawnLastIsAskedFirstAndASwallowedTouchGoesNoFurther) {
  probe_.attach(scene_, "scene", true, false);
  probe_.attach(back_, "back", true, false);
  probe_.attach(front_, "front", true, true);
  engine::touches().touchBegan({10, 10});
  engine::touches().touchMoved({12, 12});
  engine::touches().touchEnded({12, 12});
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"front began", "front moved", "front ended"}));
}

TEST_F(TouchTest, ZOrderDecidesBeforeTheOrderOfAdding) {
  // front_ was added later and gets its listener later, so only the z order can put back_ first.
  back_->setZOrder(5);
  probe_.attach(back_, "back", true, true);
  probe_.attach(front_, "front", true, true);
  engine::touches().tap({0, 0});
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"back began", "back ended"}));
}

TEST_F(TouchTest, WithoutSwallowingEveryClaimerGetsTheTouchAndOnlyClaimersGetItsEnd) {
  probe_.attach(scene_, "scene", true, false);
  probe_.attach(back_, "back", false, false);  // declines
  probe_.attach(front_, "front", true, false);
  engine::touches().tap({0, 0});
  // back_ was asked but declined, so it has a began line and no ended line. The two claimers get
  // the end in the order in which they were asked.
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"front began", "back began", "scene began",
                                                  "front ended", "scene ended"}));
}

// A touch begun while another is still held (its release was lost) cancels the old one
// first, so no listener ever holds two touches; after a cancel nothing more arrives.
TEST_F(TouchTest, OneTouchAtATime) {
  probe_.attach(front_, "front", true, true);
  engine::touches().touchBegan({0, 0});
  engine::touches().touchBegan({5, 5});
  engine::touches().touchCancelled();
  // The cancel just before left no touch active, so this end must add nothing to the log.
  engine::touches().touchEnded({5, 5});
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"front began", "front cancelled", "front began",
                                                  "front cancelled"}));
  EXPECT_FALSE(engine::touches().touchActive());
}

TEST_F(TouchTest, AClaimerRemovedMidTouchNeverHearsOfItAgain) {
  probe_.attach(front_, "front", true, true);
  engine::touches().touchBegan({0, 0});
  front_->removeFromParent();  // from a timer, say: destroyed only after the frame
  engine::touches().touchEnded({0, 0});
  // The removed node gets no "front cancelled" line either; its log simply stops after the began.
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"front began"}));
}

TEST_F(TouchTest, DisabledListenersAreSkipped) {
  // This listener would claim and swallow the touch if asked, so back_ hearing of it proves that
  // it was passed over.
  probe_.attach(front_, "front", true, true)->enabled = false;
  probe_.attach(back_, "back", true, true);
  engine::touches().tap({0, 0});
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"back began", "back ended"}));
}

// A button on top of the scene's own swallowing listener gets the touch first and clicks;
// a touch outside the button goes on to the scene.
TEST_F(TouchTest, AButtonOnTopOfTheScenesListenerGetsTheTouchFirst) {
  probe_.attach(scene_, "scene", true, true);
  auto button = engine::Button::create("");
  button->setContentSize({100, 50});
  button->setPosition({300, 300});
  int clicks = 0;
  button->addClickEventListener([&](engine::Node*) { ++clicks; });
  front_->add(std::move(button));
  engine::touches().tap({300, 300});
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(probe_.log.empty());
  // This is 300 units from the button's position on both axes, more than its 100 by 50 size, so it
  // misses the button.
  engine::touches().tap({600, 600});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(probe_.log, (std::vector<std::string>{"scene began", "scene ended"}));
}

}  // namespace
