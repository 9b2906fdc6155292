#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "engine/core/Action.h"
#include "engine/core/Dock.h"
#include "engine/core/Engine.h"
#include "engine/core/Fit.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "support/engine/EngineFixture.h"

namespace {

using engine::FitRole;
using engine::Node;
using engine::Rect;
using engine::Size;
using engine::Vec2;

// Something drawn (a plain node is only a container to the fit), and something tapped.
class Piece : public Node {
 public:
  const char* kindName() const override { return "piece"; }
};
class Tappable : public Piece {
 public:
  bool takesClicks() const override { return true; }
};

template <class T = Piece>
T* addBox(Node* parent, Rect box, FitRole role = FitRole::Content) {
  auto node = std::make_unique<T>();
  node->setAnchorPoint({0, 0});
  node->setPosition(box.origin);
  node->setContentSize(box.size);
  node->setFitRole(role);
  return static_cast<T*>(parent->addChild(std::move(node)));
}

Node* dockBottom(Node* parent, Rect box, float margin) {
  Node* node = addBox(parent, box);
  engine::Dock dock = *engine::Dock::named("bottom");
  dock.margin = {0, margin};
  node->setDock(dock);
  return node;
}

constexpr Size kDesign{1280, 720};
constexpr Size kPhone{844, 390};  // covered at 0.659375, showing y 64.27 to 655.73

struct FitCase {
  const char* what;
  Rect content;
  FitRole role;
  bool tapped;
  bool withBanner;
  // The visible area the content needs: its half height about the design's middle (0 when
  // the cover scale fits).
  float halfHeight;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.what; }

class FitScaleTest : public ::testing::TestWithParam<FitCase> {};

// Content that the crop would cut, or that a docked banner (36 high, 4 up from the bottom)
// would cover, brings the scale down exactly as far as it must: the visible area is centred
// on the design's, so it grows to the content's farthest edge from the middle, or to where
// the banner sits clear under the content.
TEST_P(FitScaleTest, ScalesDownExactlyAsFarAsTheContentNeeds) {
  const FitCase& c = GetParam();
  Node root;
  root.setContentSize(kDesign);
  Node* node =
      c.tapped ? addBox<Tappable>(&root, c.content, c.role) : addBox(&root, c.content, c.role);
  if (c.withBanner) dockBottom(&root, Rect(420, 0, 440, 36), 4);
  const float cover = engine::coverScale(kPhone, kDesign);
  const float scale = engine::fitScale(&root, kPhone, kDesign, 1);
  const float expected = c.halfHeight > 0 ? kPhone.height / (2 * c.halfHeight) : cover;
  EXPECT_NEAR(scale, expected, expected * 2e-3f);
  EXPECT_LE(scale, cover);
  const Rect visible = engine::visibleAreaAt(scale, kPhone, kDesign);
  engine::layOutDocked(&root, visible);
  EXPECT_EQ(engine::misfit(&root, visible, kDesign), "") << "at " << scale;
  EXPECT_NEAR(visible.midX(), 640, 1e-3f);
  EXPECT_NEAR(visible.midY(), 360, 1e-3f);
  EXPECT_NEAR(visible.size.width / visible.size.height, kPhone.width / kPhone.height, 1e-3f);
  EXPECT_TRUE(node->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitScaleTest,
    ::testing::Values(
        FitCase{"content_inside_the_crop_keeps_the_cover_scale",
                {400, 100, 480, 500},
                FitRole::Content,
                false,
                false,
                0},
        FitCase{
            "content_cut_at_the_bottom", {350, 46, 580, 580}, FitRole::Content, false, false, 314},
        FitCase{
            "content_cut_at_the_top", {350, 100, 580, 600}, FitRole::Content, false, false, 340},
        FitCase{"a_banner_over_a_plain_label_is_let_be",
                {400, 70, 480, 500},
                FitRole::Content,
                false,
                true,
                0},
        // Clear of the banner: the content's bottom 85 must be 40 above the visible bottom.
        FitCase{
            "a_banner_over_the_board", {385, 85, 510, 510}, FitRole::KeepClear, false, true, 315},
        FitCase{"a_banner_over_a_button", {400, 90, 320, 76}, FitRole::Content, true, true, 310},
        // Wholly outside the design area: a panel parked out of sight asks for nothing.
        FitCase{"a_parked_panel", {410, 910, 460, 340}, FitRole::Content, false, false, 0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.what); });

TEST(FitMisfit, SaysWhatIsCutOffAndWhatLiesOverWhat) {
  Node root;
  Node* board = addBox(&root, Rect(385, 85, 510, 510), FitRole::KeepClear);
  board->setName("grid");
  Node* banner = dockBottom(&root, Rect(420, 0, 440, 36), 4);
  banner->setName("banner");
  const Rect phone = engine::visibleAreaAt(engine::coverScale(kPhone, kDesign), kPhone, kDesign);
  engine::layOutDocked(&root, phone);
  EXPECT_EQ(engine::misfit(&root, phone, kDesign), "piece \"banner\" lies over piece \"grid\"");
  board->setPosition({385, 40});
  EXPECT_EQ(engine::misfit(&root, phone, kDesign), "piece \"grid\" is cut off");
  // Hidden content keeps its room: it may show while the screen runs.
  board->setVisible(false);
  EXPECT_EQ(engine::misfit(&root, phone, kDesign), "piece \"grid\" is cut off");
}

TEST(FitBackdrop, GrowsAboutItsAnchorToCoverWhatTheFrameShowsAndBackToItsOwnScale) {
  Node root;
  auto picture = std::make_unique<Piece>();
  picture->setPosition({640, 360});
  picture->setContentSize(kDesign);
  picture->setScale(1.1f);
  picture->setFitRole(FitRole::Backdrop);
  Node* backdrop = root.addChild(std::move(picture));
  const Rect wide = engine::visibleAreaAt(0.5f, kPhone, kDesign);  // 1688 x 780
  engine::layOutBackdrops(&root, wide);
  const Rect box = backdrop->worldBoundingBox();
  EXPECT_LE(box.minX(), wide.minX() + 1e-3f);
  EXPECT_GE(box.maxX(), wide.maxX() - 1e-3f);
  EXPECT_LE(box.minY(), wide.minY() + 1e-3f);
  EXPECT_GE(box.maxY(), wide.maxY() - 1e-3f);
  EXPECT_NEAR(box.size.width, wide.size.width, 1e-2f);  // no more than it must
  engine::layOutBackdrops(&root, Rect(0, 0, 1280, 720));
  EXPECT_FLOAT_EQ(backdrop->scale(), 1.1f);
}

// A panel that slides in waits one visible height above the middle of what the frame shows,
// however tall that is, and is asked for nothing there; sent into view it rests in the middle
// and is content like any other. Whenever no action moves it, the layout puts it where it
// rests on the frame's shape; while one does, the layout leaves it alone.
TEST(FitParked, RestsOutOfSightOrInTheMiddleOfAnyShape) {
  Node root;
  root.setContentSize(kDesign);
  Node* panel = addBox(&root, Rect(410, 910, 460, 340), FitRole::Parked);
  panel->setAnchorPoint({0.5f, 0.5f});
  panel->setPosition({640, 1080});
  const Rect design(0, 0, 1280, 720);
  engine::layOutParked(&root, design);
  EXPECT_EQ(panel->position(), Vec2(640, 1080));  // the design's frame: where the file put it
  const Rect upright = engine::visibleAreaAt(0.5f, Size(390, 844), kDesign);  // 1688 high
  engine::layOutParked(&root, upright);
  EXPECT_GE(panel->worldBoundingBox().minY(), upright.maxY());
  EXPECT_EQ(engine::misfit(&root, upright, kDesign), "");

  // Sent into view: while its slide runs the layout leaves it where the slide has it.
  panel->setInView(true);
  panel->runAction(engine::moveTo(1, {640, 360}));
  panel->setPosition({640, 2000});
  engine::layOutParked(&root, design);
  EXPECT_EQ(panel->position(), Vec2(640, 2000));
  panel->stepActions(1);
  EXPECT_EQ(panel->runningActionCount(), 0u);
  const Rect wide = engine::visibleAreaAt(0.5f, Size(1200, 300), kDesign);
  for (const Rect& visible : {design, upright, wide}) {
    engine::layOutParked(&root, visible);
    EXPECT_EQ(panel->position(), Vec2(visible.midX(), visible.midY()));
  }
  panel->setPosition({640, 700});
  EXPECT_EQ(engine::misfit(&root, design, kDesign), "piece \"\" is cut off") << "content in view";

  // Sent back: out of sight above the shape it is laid out for.
  panel->setInView(false);
  engine::layOutParked(&root, upright);
  EXPECT_EQ(panel->position(), Vec2(upright.midX(), upright.midY() + upright.size.height));
}

// A movement to a place that follows the frame ends where that place is when it ends.
TEST(FitParked, AMovementToAPlaceThatFollowsEndsWhereThePlaceIsThen) {
  Node node;
  node.setPosition({0, 0});
  Vec2 place(100, 0);
  node.runAction(engine::moveTo(1, [&place] { return place; }));
  node.stepActions(0.5f);
  EXPECT_EQ(node.position(), Vec2(50, 0));
  place = Vec2(0, 200);
  node.stepActions(0.5f);
  EXPECT_EQ(node.position(), Vec2(0, 200));
}

// A form's column keeps its place where a finger fits its spacing and otherwise moves apart
// about its middle, in order, until each two neighbours a finger taps are a finger apart.
TEST(FitColumns, MoveApartAboutTheirMiddleOnlyWhereAFingerNeedsIt) {
  Node root;
  root.setContentSize(kDesign);
  Node* header = addBox(&root, Rect(690, 512, 380, 36));
  Node* first = addBox<Tappable>(&root, Rect(690, 422, 380, 56));
  Node* second = addBox<Tappable>(&root, Rect(690, 352, 380, 56));
  Node* button = addBox<Tappable>(&root, Rect(720, 262, 320, 76));
  for (Node* node : {header, first, second, button}) node->setColumn("form");
  Node* elsewhere = addBox<Tappable>(&root, Rect(100, 352, 200, 56));
  elsewhere->setColumn("other");

  engine::layOutColumns(&root, 44);
  for (Node* node : {header, first, second, button})
    EXPECT_EQ(node->position(), node->columnBase());

  engine::layOutColumns(&root, 80);
  auto middle = [](const Node* n) { return n->worldBoundingBox().midY(); };
  EXPECT_FLOAT_EQ(middle(header) - middle(first), 80);   // (36 + 80) / 2 = 58 < 80: kept
  EXPECT_FLOAT_EQ(middle(first) - middle(second), 80);   // 70 grows to a finger
  EXPECT_FLOAT_EQ(middle(second) - middle(button), 80);  // 80 is enough
  // 10 more in all, shared above and below the middle.
  EXPECT_FLOAT_EQ(middle(header), 530 + 5);
  EXPECT_FLOAT_EQ(middle(button), 300 - 5);
  EXPECT_EQ(elsewhere->position(), elsewhere->columnBase());  // a column of one stays
  // Back to a screen with room: everything where it was.
  engine::layOutColumns(&root, 44);
  EXPECT_FLOAT_EQ(middle(first), 450);
}

class FitThroughTheSceneManager : public velmora::test::EngineFixture {};

// The scene manager fits the running scene, docks and scales its backdrop for the fitted
// area, maps frame pixels through the fitted scale, and grows a small target's touch area to
// 44 points, in frame pixels per point as the backend says.
TEST_F(FitThroughTheSceneManager, FitsTheSceneMapsTouchesAndGrowsSmallTargets) {
  auto scene = engine::Scene::create<engine::Scene>();
  addBox(scene.get(), Rect(350, 46, 580, 580));
  Tappable* button = addBox<Tappable>(scene.get(), Rect(40, 300, 200, 40));
  engine::Scene* raw = run(std::move(scene));
  engine::SceneManager& manager = engine::sceneManager();

  manager.setFrameSize({1280, 720});
  EXPECT_FLOAT_EQ(manager.scaleOf(raw), 1);
  EXPECT_EQ(button->touchArea(), Rect(40, 298, 200, 44));  // 40 points is short of a finger

  manager.setFrameSize(kPhone);
  const float scale = manager.scaleOf(raw);
  EXPECT_NEAR(scale, 390.0f / 628, 1e-3f);
  EXPECT_EQ(manager.visibleRect(), manager.visibleRectOf(raw));
  const Vec2 corner = manager.frameToDesign({0, 390});
  EXPECT_NEAR(corner.x, manager.visibleRect().minX(), 1e-3f);
  EXPECT_NEAR(corner.y, 46, 0.5f);
  const float finger = 44 / scale;
  EXPECT_NEAR(button->touchArea().size.height, finger, 1e-3f);
  EXPECT_NEAR(button->touchArea().midY(), 320, 1e-3f);

  manager.setPixelsPerPoint(3);  // the same frame on a screen three pixels a point
  EXPECT_NEAR(button->touchArea().size.height, 3 * 44 / manager.scaleOf(raw), 1e-3f);
}

}  // namespace
