#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/Action.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Scheduler.h"
#include "engine/ui/ScrollView.h"
#include "support/engine/EngineFixture.h"

namespace {

class ScrollViewTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    auto scene = engine::Scene::create<engine::Scene>();
    auto view = engine::ScrollView::create({600, 400});
    view->setName("list");
    view->setPosition({640, 360});
    view->setLayoutType(engine::LayoutType::Vertical);
    view->setInnerContainerSize({600, 400});
    view_ = scene->add(std::move(view));
    run(std::move(scene));
  }
  engine::Node* item(float width, float height) {
    auto node = std::make_unique<engine::Node>();
    node->setContentSize({width, height});
    return view_->addChild(std::move(node));
  }
  engine::ScrollView* view_ = nullptr;
};

// Items stack from the top of the inner container, one directly under the other, in the order
// they were added, each centred horizontally whatever its anchor.
TEST_F(ScrollViewTest, VerticalLayoutStacksItemsFromTheTopWithoutGaps) {
  engine::Node* a = item(600, 100);
  engine::Node* b = item(400, 50);
  b->setAnchorPoint({0, 0});
  view_->doLayout();
  // Added after the explicit layout, yet its box must be right without a second call.
  engine::Node* c = item(500, 120);
  ASSERT_EQ(view_->innerContainer()->children().size(), 3u);
  EXPECT_EQ(a->parent(), view_->innerContainer());
  const float top = view_->innerContainerSize().height;
  EXPECT_EQ(a->boundingBox(), engine::Rect(0, top - 100, 600, 100));
  // Centred: (600 - 400) / 2 = 100. Its bottom is 100 + 50 below the top, in spite of its corner
  // anchor.
  EXPECT_EQ(b->boundingBox(), engine::Rect(100, top - 150, 400, 50));
  EXPECT_EQ(c->boundingBox(), engine::Rect(50, top - 270, 500, 120));
  // The top of the container is at the top of the view until it is scrolled.
  EXPECT_FLOAT_EQ(a->worldBoundingBox().maxY(), view_->worldBoundingBox().maxY());
}

// On a small screen a row drawn shorter than a finger is centred in a row a finger's touch
// tall, which its button's touch area fills: neighbours meet and never share a tap.
TEST_F(ScrollViewTest, RowsAreAFingerTallWhereTheScreenDrawsThemSmaller) {
  engine::SceneManager& manager = engine::sceneManager();
  manager.setFrameSize({640, 360});  // half the design: a finger is 88 units
  const float least = manager.leastTouchSize(manager.runningScene()).height;
  ASSERT_FLOAT_EQ(least, 88);
  engine::Node* a = item(600, 50);
  engine::Node* b = item(600, 100);
  engine::Node* c = item(600, 50);
  const float top = view_->innerContainerSize().height;
  EXPECT_EQ(a->boundingBox(), engine::Rect(0, top - 69, 600, 50));
  EXPECT_EQ(b->boundingBox(), engine::Rect(0, top - 188, 600, 100));
  EXPECT_EQ(c->boundingBox(), engine::Rect(0, top - 257, 600, 50));
  // Back on the design's frame the rows close up again.
  manager.setFrameSize({1280, 720});
  EXPECT_EQ(a->boundingBox(), engine::Rect(0, top - 50, 600, 50));
  EXPECT_EQ(c->boundingBox(), engine::Rect(0, top - 200, 600, 50));
}

TEST_F(ScrollViewTest, ScrollingIsClampedToTheContentAndOffWhenDisabled) {
  // The content is 600 higher than the 400 high view, so offsets run from 0 to 600.
  view_->setInnerContainerSize({600, 1000});
  engine::Node* first = item(600, 100);
  view_->scrollBy(250);
  EXPECT_FLOAT_EQ(view_->scrollOffset(), 250);
  EXPECT_FLOAT_EQ(first->worldBoundingBox().maxY(), view_->worldBoundingBox().maxY() + 250);
  view_->scrollBy(10000);
  EXPECT_FLOAT_EQ(view_->scrollOffset(), 600);
  view_->scrollBy(-10000);
  EXPECT_FLOAT_EQ(view_->scrollOffset(), 0);
  view_->setEnabled(false);
  // From offset 0 an enabled view would move to 100, so staying at 0 shows that the call was
  // ignored.
  view_->scrollBy(100);
  EXPECT_FLOAT_EQ(view_->scrollOffset(), 0);
}

TEST_F(ScrollViewTest, EmptyingCleansUpTheItemsTimersAndActions) {
  int timerCalls = 0, actionEnds = 0;
  for (int i = 0; i < 3; ++i) {
    engine::Node* n = item(600, 100);
    n->schedule(
        "poll", [&](float) { ++timerCalls; }, 0.1f);
    n->runAction(engine::sequence(engine::delay(0.1f), engine::callback([&] { ++actionEnds; })));
  }
  // Removed before any time passes, with each timer and action still 0.1 s from firing; the full
  // second below would expose a survivor.
  view_->removeAllChildren();
  EXPECT_TRUE(view_->innerContainer()->children().empty());
  advance(1.0);
  EXPECT_EQ(timerCalls, 0);
  EXPECT_EQ(actionEnds, 0);
  // It fills again from the top.
  engine::Node* again = item(600, 100);
  // Leftovers of the three removed items would push this one 300 down.
  EXPECT_FLOAT_EQ(again->boundingBox().maxY(), view_->innerContainerSize().height);
  EXPECT_EQ(view_->getChildByName("list"), nullptr);
}

TEST_F(ScrollViewTest, TheInnerContainerIsAtLeastTheViewsSize) {
  // Smaller than the 600 x 400 view in both directions, so each side has to be raised.
  view_->setInnerContainerSize({100, 100});
  EXPECT_GE(view_->innerContainerSize().width, 600);
  EXPECT_GE(view_->innerContainerSize().height, 400);
}

}  // namespace
