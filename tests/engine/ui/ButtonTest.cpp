/*
 * Checks when a button accepts a press and when it refuses one: outside its bounds, disabled,
 * hidden, inside a disabled scroll view or during a scene change. The fixture runs a scene holding
 * one button whose listener counts clicks and keeps the sender; a test acts through touches or a
 * direct click and then reads the counter. Both routes have to obey the same conditions.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/Button.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"
#include "support/engine/EngineFixture.h"

namespace {

class ButtonTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    auto scene = engine::Scene::create<engine::Scene>();
    auto button = engine::Button::create("");
    button->setName("okButton");
    button->setContentSize({200, 80});
    button->setPosition({640, 360});
    button->addClickEventListener([this](engine::Node* sender) {
      ++clicks_;
      sender_ = sender;
    });
    // The scene takes ownership here, so the raw pointer is good only while the scene keeps the
    // button.
    button_ = scene->add(std::move(button));
    run(std::move(scene));
  }
  engine::Button* button_ = nullptr;
  engine::Node* sender_ = nullptr;
  int clicks_ = 0;
};

TEST_F(ButtonTest, APressThatBeginsAndEndsInsideClicksWithTheButtonAsSender) {
  // The button spans 540 to 740 across and 320 to 400 up, which puts this point 5 units inside
  // both edges.
  tap({545, 325});  // near the lower-left corner
  EXPECT_EQ(clicks_, 1);
  EXPECT_EQ(sender_, button_);
  EXPECT_TRUE(click("okButton"));
  EXPECT_EQ(clicks_, 2);
}

TEST_F(ButtonTest, APressShowsWhileTheFingerIsOnTheButtonAndALeavingReleaseDoesNotClick) {
  engine::touches().touchBegan({640, 360});
  EXPECT_TRUE(button_->isPressed());
  // x 900 is past the right edge at 740, and the pressed look must go before the finger lifts.
  engine::touches().touchMoved({900, 600});
  EXPECT_FALSE(button_->isPressed());
  engine::touches().touchEnded({900, 600});
  EXPECT_EQ(clicks_, 0);
  tap({400, 360});  // outside from the start
  EXPECT_EQ(clicks_, 0);
}

TEST_F(ButtonTest, ADisabledButtonIgnoresClicksAndTaps) {
  button_->setEnabled(false);
  EXPECT_FALSE(button_->canTakeTouches());
  EXPECT_FALSE(button_->click());
  tap(button_);
  EXPECT_EQ(clicks_, 0);
  button_->setEnabled(true);
  // This counted tap shows that the zero above came from the disabled state, not from a tap that
  // missed.
  tap(button_);
  EXPECT_EQ(clicks_, 1);
}

TEST_F(ButtonTest, AHiddenButtonOrOneUnderAHiddenParentTakesNothing) {
  auto holder = std::make_unique<engine::Node>();
  engine::Node* parent = running()->add(std::move(holder));
  auto inner = engine::Button::create("");
  inner->setContentSize({50, 50});
  inner->setPosition({100, 100});
  int innerClicks = 0;
  inner->addClickEventListener([&](engine::Node*) { ++innerClicks; });
  engine::Button* b = parent->add(std::move(inner));
  // Only the parent is hidden. The inner button's own flag is untouched, so its refusal has to
  // come from its ancestor.
  parent->setVisible(false);
  tap({100, 100});
  EXPECT_FALSE(b->click());
  button_->setVisible(false);
  tap(button_);
  EXPECT_EQ(innerClicks, 0);
  EXPECT_EQ(clicks_, 0);
}

TEST_F(ButtonTest, AButtonInsideADisabledScrollViewIgnoresTaps) {
  auto view = engine::ScrollView::create({400, 300});
  view->setAnchorPoint({0, 0});
  view->setPosition({0, 0});
  view->setLayoutType(engine::LayoutType::Vertical);
  auto item = engine::Button::create("");
  item->setContentSize({400, 100});
  int itemClicks = 0;
  item->addClickEventListener([&](engine::Node*) { ++itemClicks; });
  engine::ScrollView* v = running()->add(std::move(view));
  engine::Button* b = v->add(std::move(item));
  // The item itself stays enabled; the view's state alone must block both the tap and the direct
  // click.
  v->setEnabled(false);
  tap(b);
  EXPECT_FALSE(b->click());
  EXPECT_EQ(itemClicks, 0);
  v->setEnabled(true);
  tap(b);
  EXPECT_EQ(itemClicks, 1);
}

TEST_F(ButtonTest, NoButtonTakesTouchesDuringATransition) {
  engine::sceneManager().replaceScene(engine::Scene::create<engine::Scene>(), 0.2f);
  // No frame has run since the replacement was requested, so the refusal must start at once.
  EXPECT_FALSE(button_->click());
  tap(button_);
  EXPECT_EQ(clicks_, 0);
}

TEST_F(ButtonTest, ImagesGiveTheContentSizeAndTheLooks) {
  auto b = engine::Button::create("res/Common/Background.png", "res/Common/Background.png");
  int w = 0, h = 0;
  ASSERT_TRUE(engine::readPngSize(engine::assetPath("res/Common/Background.png").string(), &w, &h));
  EXPECT_EQ(b->contentSize(), engine::Size(static_cast<float>(w), static_cast<float>(h)));
  EXPECT_EQ(b->normalImage(), "res/Common/Background.png");
  EXPECT_EQ(b->disabledImage(), "");
}

}  // namespace
