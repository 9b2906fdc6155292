#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "engine/core/Dock.h"
#include "engine/core/Engine.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "support/engine/EngineFixture.h"

namespace {

using engine::Dock;
using engine::Node;
using engine::Rect;
using engine::Size;
using engine::Vec2;
using H = Dock::Horizontal;
using V = Dock::Vertical;

std::unique_ptr<Node> box(Vec2 position, Size size, Vec2 anchor, float scale = 1) {
  auto node = std::make_unique<Node>();
  node->setPosition(position);
  node->setContentSize(size);
  node->setAnchorPoint(anchor);
  node->setScale(scale);
  return node;
}

void expectRect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.minX(), want.minX(), 1e-3f);
  EXPECT_NEAR(got.minY(), want.minY(), 1e-3f);
  EXPECT_NEAR(got.size.width, want.size.width, 1e-3f);
  EXPECT_NEAR(got.size.height, want.size.height, 1e-3f);
}

struct DockCase {
  const char* what;
  const char* dock;
  Vec2 margin;
  Vec2 anchor;
  float scale;
  Rect visible;
  // Where the node's bounding box ends up (it starts at (640, 360), 200 x 40 unscaled).
  Rect expected;
};

void PrintTo(const DockCase& c, std::ostream* os) { *os << c.what; }

class DockPlacementTest : public ::testing::TestWithParam<DockCase> {};

// The box goes margin in from each edge the dock names, whatever the node's anchor and scale;
// on an axis the dock leaves free the node stays where it was.
TEST_P(DockPlacementTest, PutsTheBoundingBoxMarginInFromTheNamedEdges) {
  const DockCase& c = GetParam();
  Node root;
  Node* node = root.addChild(box({640, 360}, {200, 40}, c.anchor, c.scale));
  std::optional<Dock> dock = Dock::named(c.dock);
  ASSERT_TRUE(dock);
  EXPECT_EQ(dock->name(), c.dock);
  dock->margin = c.margin;
  node->setDock(dock);
  engine::layOutDocked(&root, c.visible);
  expectRect(node->worldBoundingBox(), c.expected);
  // Laying out again changes nothing.
  const Vec2 once = node->position();
  engine::layOutDocked(&root, c.visible);
  EXPECT_EQ(node->position(), once);
}

// The visible areas of a 19.5:9 phone (844 x 390, cropped top and bottom) and of a 5:4 screen
// (1280 x 1024, cropped at the sides).
constexpr Rect kPhone(0, 64.2654f, 1280, 591.4692f);
constexpr Rect kSquarish(190, 0, 900, 720);

INSTANTIATE_TEST_SUITE_P(
    Docks, DockPlacementTest,
    ::testing::Values(
        DockCase{"bottom-left",
                 "bottom-left",
                 {24, 24},
                 {0.5f, 0.5f},
                 1,
                 kPhone,
                 {24, 64.2654f + 24, 200, 40}},
        DockCase{"bottom-right",
                 "bottom-right",
                 {24, 24},
                 {1, 0.5f},
                 1,
                 kSquarish,
                 {1090 - 24 - 200, 24, 200, 40}},
        DockCase{"top-left",
                 "top-left",
                 {10, 20},
                 {0, 0},
                 1,
                 kSquarish,
                 {190 + 10, 720 - 20 - 40, 200, 40}},
        DockCase{"top-right",
                 "top-right",
                 {0, 0},
                 {0.5f, 0.5f},
                 1,
                 kPhone,
                 {1280 - 200, 64.2654f + 591.4692f - 40, 200, 40}},
        DockCase{"top keeps x",
                 "top",
                 {0, 16},
                 {0.5f, 0.5f},
                 1,
                 kPhone,
                 {540, 64.2654f + 591.4692f - 16 - 40, 200, 40}},
        DockCase{"bottom keeps x", "bottom", {0, 8}, {0, 1}, 1, kSquarish, {640, 8, 200, 40}},
        DockCase{
            "left keeps y", "left", {24, 0}, {0.5f, 0.5f}, 1, kSquarish, {190 + 24, 340, 200, 40}},
        DockCase{"right, scaled",
                 "right",
                 {12, 0},
                 {0.5f, 0.5f},
                 0.5f,
                 kSquarish,
                 {1090 - 12 - 100, 350, 100, 20}}),
    [](const ::testing::TestParamInfo<DockCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == ' ' || ch == '-' || ch == ',') ch = '_';
      return name;
    });

TEST(DockTest, NamesOutsideTheEightAreRefused) {
  for (const char* name : {"", "centre", "Top", "left-top", "bottom left"})
    EXPECT_FALSE(Dock::named(name)) << name;
}

// A docked node inside a moved and scaled parent lands at the same place in the scene as one
// at the top of the graph; a docked node without a size has its anchor point placed.
TEST(DockTest, PlacesNodesInsideScaledParentsAndPointsWithoutASize) {
  Node root;
  Node* panel = root.addChild(box({300, 200}, {400, 300}, {0.5f, 0.5f}, 2));
  Node* inner = panel->addChild(box({10, 10}, {50, 20}, {0, 0}));
  Dock corner = *Dock::named("top-right");
  corner.margin = {30, 30};
  inner->setDock(corner);
  Node* point = root.addChild(box({640, 360}, {0, 0}, {0, 0.5f}));
  Dock left = *Dock::named("bottom-left");
  left.margin = {24, 24};
  point->setDock(left);

  engine::layOutDocked(&root, kSquarish);
  expectRect(inner->worldBoundingBox(), {1090 - 30 - 100, 720 - 30 - 40, 100, 40});
  EXPECT_EQ(point->position(), Vec2(190 + 24, 24));
  // The parent itself is not docked and stays.
  EXPECT_EQ(panel->position(), Vec2(300, 200));
}

class DockedSceneTest : public velmora::test::EngineFixture {};

class DockedScene : public engine::Scene {
 public:
  bool init() override {
    if (!Scene::init()) return false;
    Node* node = addChild(box({640, 360}, {200, 40}, {0.5f, 0.5f}));
    Dock dock = *Dock::named("bottom-left");
    dock.margin = {24, 24};
    node->setDock(dock);
    corner = node;
    return true;
  }
  Node* corner = nullptr;
};

// The scene coming in is laid out for the frame it will be shown on, and the scene on screen
// (and one still coming in) again whenever the frame changes: a resized window, a phone
// turned round.
TEST_F(DockedSceneTest, ScenesAreLaidOutAsTheyComeInAndAgainWhenTheFrameChanges) {
  engine::SceneManager& manager = engine::sceneManager();
  manager.setFrameSize({844, 390});
  DockedScene* first = run(engine::Scene::create<DockedScene>());
  ASSERT_NE(first, nullptr);
  expectRect(first->corner->worldBoundingBox(), {24, manager.visibleOrigin().y + 24, 200, 40});

  manager.setFrameSize({390, 844});  // turned upright: cropped at the sides
  expectRect(first->corner->worldBoundingBox(), {manager.visibleOrigin().x + 24, 24, 200, 40});

  auto next = engine::Scene::create<DockedScene>();
  DockedScene* second = next.get();
  manager.replaceScene(std::move(next), 1.0f);
  expectRect(second->corner->worldBoundingBox(), {manager.visibleOrigin().x + 24, 24, 200, 40});
  manager.setFrameSize({1280, 1024});  // during the fade: both scenes follow
  const Rect expected(190 + 24, 24, 200, 40);
  expectRect(first->corner->worldBoundingBox(), expected);
  expectRect(second->corner->worldBoundingBox(), expected);

  manager.setDesignResolution({1600, 900});
  expectRect(second->corner->worldBoundingBox(),
             {manager.visibleOrigin().x + 24, manager.visibleOrigin().y + 24, 200, 40});
}

}  // namespace
