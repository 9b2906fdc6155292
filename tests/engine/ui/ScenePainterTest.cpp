// The painter's decisions (where each image part, text, fill and clip goes) read from the
// recording painter. The frame is the design resolution, so one design unit is one pixel and
// a frame box's y is 720 minus the design rectangle's top.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/backend/recording/RecordingPainter.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/ScenePainter.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"
#include "support/TempDir.h"

namespace {

using Box = engine::ScenePainter::Box;
using Drawn = engine::RecordingPainter::Drawn;

class ScenePainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Options options;
    options.profileDir = profile_.path();
    engine::resetEngine(options);
    scene_ = std::make_unique<engine::Scene>();
    ASSERT_TRUE(scene_->init());
    painter_.setImageSize("test/frame.png", 40, 40);  // nine-slice inset 10
    painter_.setImageSize("test/dot.png", 8, 8);
  }
  void TearDown() override {
    scene_.reset();
    engine::shutdownEngine();
  }

  // Adds node at (x, y) with its lower-left corner there and the given size.
  template <class T>
  T* place(std::unique_ptr<T> node, float x, float y, float w, float h,
           engine::Node* parent = nullptr) {
    node->setAnchorPoint(engine::Vec2(0, 0));
    node->setPosition(engine::Vec2(x, y));
    node->setContentSize(engine::Size(w, h));
    return (parent ? parent : scene_.get())->add(std::move(node));
  }

  const std::vector<Drawn>& draw() {
    painter_.clear();
    painter_.drawScene(scene_.get());
    return painter_.drawn();
  }

  velmora::test::TempDir profile_{"velmora-painter"};
  std::unique_ptr<engine::Scene> scene_;
  engine::RecordingPainter painter_;
};

void expectBox(const Box& box, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(box.x, x);
  EXPECT_FLOAT_EQ(box.y, y);
  EXPECT_FLOAT_EQ(box.w, w);
  EXPECT_FLOAT_EQ(box.h, h);
}

TEST_F(ScenePainterTest, NineSlicesKeepTheirCornersAndDropWhatASmallSizeLeavesNoRoomFor) {
  struct Case {
    float w, h;
    std::size_t parts;
    float corner;  // frame pixels of each corner (a quarter of the image's side, or less)
  };
  const Case cases[] = {
      {200, 60, 9, 10},  // room for every slice
      {30, 12, 6, 6},    // too low for the middle row: corners shrink to half the height
      {12, 12, 4, 6},    // only the four corners, each half the box
  };
  auto* button = place(engine::Button::create("test/frame.png"), 100, 100, 0, 0);
  button->setScale9Enabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    button->setContentSize(engine::Size(c.w, c.h));
    draw();
    const auto drawn = painter_.images("test/frame.png");
    ASSERT_EQ(drawn.size(), c.parts);
    // The first part is the top-left corner: the image's own corner, scaled to fit.
    expectBox(drawn.front().box, 100, 720 - 100 - c.h, c.corner, c.corner);
    EXPECT_EQ(drawn.front().part.w, 10);
    EXPECT_EQ(drawn.front().part.h, 10);
    // The last is the bottom-right corner, flush with the box's edge.
    const Box& last = drawn.back().box;
    EXPECT_FLOAT_EQ(last.x + last.w, 100 + c.w);
    EXPECT_FLOAT_EQ(last.y + last.h, 720 - 100);
  }
  // Without nine slices the image is stretched in one piece.
  button->setScale9Enabled(false);
  draw();
  ASSERT_EQ(painter_.images("test/frame.png").size(), 1u);
  expectBox(painter_.images("test/frame.png")[0].box, 100, 720 - 112, 12, 12);
}

TEST_F(ScenePainterTest, AScrollViewClipsItsItemsToItsBoundsAndNothingElse) {
  auto* view = place(engine::ScrollView::create(engine::Size(300, 200)), 100, 50, 300, 200);
  view->setLayoutType(engine::LayoutType::Vertical);
  for (int i = 0; i < 5; ++i) {
    auto item = engine::Sprite::create("test/dot.png");
    item->setContentSize(engine::Size(280, 60));
    view->addChild(std::move(item));
  }
  place(engine::Sprite::create("test/dot.png"), 0, 0, 10, 10);  // after the view, not in it
  draw();
  const auto dots = painter_.images("test/dot.png");
  ASSERT_EQ(dots.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(dots[i].clip.has_value()) << i;
    expectBox(*dots[i].clip, 100, 720 - 250, 300, 200);
  }
  EXPECT_FALSE(dots[5].clip.has_value());

  // A clip inside another keeps only where both meet.
  auto* inner = place(engine::ScrollView::create(engine::Size(100, 100)), 250, 0, 100, 100,
                      view->innerContainer());
  inner->addChild(engine::Sprite::create("test/dot.png"));
  draw();
  bool nested = false;
  for (const Drawn& d : painter_.images("test/dot.png")) {
    if (!d.clip || d.clip->w >= 300) continue;
    nested = true;
    EXPECT_LE(d.clip->x + d.clip->w, 400.0f);
    EXPECT_GE(d.clip->x, 100.0f);
  }
  EXPECT_TRUE(nested);
}

TEST_F(ScenePainterTest, OpacityMultipliesDownTheTreeAndTheFadeCoversTheFrame) {
  auto* parent = place(std::make_unique<engine::Node>(), 0, 0, 100, 100);
  parent->setOpacity(0.5f);
  auto* sprite = place(engine::Sprite::create("test/dot.png"), 10, 10, 8, 8, parent);
  sprite->setOpacity(0.5f);
  draw();
  ASSERT_EQ(painter_.images().size(), 1u);
  EXPECT_FLOAT_EQ(painter_.images()[0].alpha, 0.25f);

  // Nothing of a subtree that cannot be seen is drawn.
  parent->setOpacity(0.001f);
  draw();
  EXPECT_TRUE(painter_.drawn().empty());

  // Half-way into the first half of a fade, the black over the whole frame is half opaque.
  engine::SceneManager& manager = engine::sceneManager();
  auto first = std::make_unique<engine::Scene>();
  ASSERT_TRUE(first->init());
  manager.runWithScene(std::move(first));
  auto second = std::make_unique<engine::Scene>();
  ASSERT_TRUE(second->init());
  manager.replaceScene(std::move(second), 0.2f);
  manager.step(0.05f);
  painter_.clear();
  painter_.drawScreen();
  const auto fills = painter_.fills();
  ASSERT_EQ(fills.size(), 1u);
  expectBox(fills[0].box, 0, 0, 1280, 720);
  EXPECT_NEAR(fills[0].alpha, manager.fadeAmount(), 1e-6);
  EXPECT_NEAR(fills[0].alpha, 0.5f, 0.01f);
  EXPECT_EQ(fills[0].color.r, 0);
}

TEST_F(ScenePainterTest, AButtonsTitleIsCentredAndDimmedWithTheButton) {
  auto* button =
      place(engine::Button::create("test/frame.png", "", "test/dot.png"), 100, 100, 200, 60);
  button->setTitleText("Play");
  button->setTitleFontSize(20);
  draw();
  auto title = painter_.texts("Play");
  ASSERT_EQ(title.size(), 1u);
  // "Play" is 4 x 10 pixels wide and 20 high in a 200 x 60 box whose top is at 720 - 160.
  expectBox(title[0].box, 100 + 80, 560 + 20, 40, 20);
  EXPECT_FLOAT_EQ(title[0].alpha, 1.0f);
  EXPECT_EQ(painter_.images("test/frame.png").size(), 1u);

  button->setEnabled(false);
  draw();
  EXPECT_EQ(painter_.images("test/frame.png").size(), 0u);
  EXPECT_EQ(painter_.images("test/dot.png").size(), 1u);  // the disabled look
  ASSERT_EQ(painter_.texts("Play").size(), 1u);
  EXPECT_FLOAT_EQ(painter_.texts("Play")[0].alpha, 0.6f);
}

TEST_F(ScenePainterTest, AnEditBoxPlacesItsTextAtItsPaddingOrItsEndAndHidesAPassword) {
  auto* box = place(engine::EditBox::create(engine::Size(200, 40)), 100, 100, 200, 40);
  box->setFontSize(20);
  box->setPlaceholder("Nickname");
  draw();
  // No text: the placeholder in its colour, 10 from the left edge, centred in height.
  auto shown = painter_.texts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Nickname");
  EXPECT_EQ(shown[0].color.r, box->placeholderColor().r);
  expectBox(shown[0].box, 110, 580 + 10, 80, 20);
  ASSERT_TRUE(shown[0].clip.has_value());
  expectBox(*shown[0].clip, 100, 580, 200, 40);
  ASSERT_EQ(painter_.textFields().size(), 1u);
  EXPECT_EQ(painter_.textFields()[0].first, box);

  // A text longer than the room (180) shows its end at the right padding.
  box->setText(std::string(30, 'w'));  // 300 pixels
  draw();
  shown = painter_.texts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FLOAT_EQ(shown[0].box.x + shown[0].box.w, 290);

  // A password is drawn as one dot per character, never as itself.
  box->setPassword(true);
  box->setText("s3cr\xC3\xA9t");
  draw();
  shown = painter_.texts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, box->displayText());
  EXPECT_EQ(shown[0].box.w, 6 * 10);
  EXPECT_EQ(shown[0].text.find("s3cr"), std::string::npos);

  // The focused box shows a caret just after the text while the blink is on.
  box->setFocused(true);
  painter_.setClockMs(0);
  const std::size_t unfocusedFills = draw().size();
  painter_.setClockMs(600);
  EXPECT_EQ(draw().size(), unfocusedFills - 1);
  box->setFocused(false);
}

TEST_F(ScenePainterTest, ALabelWithoutASizeTakesItsTextsAroundItsAnchor) {
  auto label = engine::Label::create("Hello", 20);
  label->setPosition(engine::Vec2(640, 360));
  auto* raw = scene_->add(std::move(label));
  draw();
  ASSERT_EQ(painter_.texts("Hello").size(), 1u);
  // 50 x 20 around the centre anchor.
  expectBox(painter_.texts("Hello")[0].box, 615, 350, 50, 20);
  raw->setAnchorPoint(engine::Vec2(0, 0));
  draw();
  expectBox(painter_.texts("Hello")[0].box, 640, 340, 50, 20);
}

}  // namespace

namespace {

TEST_F(ScenePainterTest, ASpriteWithoutASizeShowsItsImageFileAtItsOwnSize) {
  auto sprite = engine::Sprite::create("res/Default/Button_Normal.png");  // 300 x 50 pixels
  sprite->setPosition(engine::Vec2(640, 360));
  scene_->add(std::move(sprite));
  scene_->add(engine::Sprite::create("res/no-such-image.png"));
  draw();
  ASSERT_EQ(painter_.images().size(), 1u);
  expectBox(painter_.images()[0].box, 490, 335, 300, 50);
  EXPECT_EQ(painter_.images()[0].part.w, 300);
}

}  // namespace
