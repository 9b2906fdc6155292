// What the engine tells assistive technology about the screen: the visible buttons, texts and
// fields of the running scene with their names, states and places, nothing hidden, nothing
// during a transition, and activation that does what a tap does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/AccessibilityTree.h"
#include "engine/core/Action.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/Keyboard.h"
#include "support/TempDir.h"
#include "support/engine/EngineFixture.h"
#include "support/engine/TestScene.h"

namespace {

using engine::AccessibilityTree;
using engine::AccessibleItem;
using engine::AccessibleRole;
using velmora::test::TestScene;

class AccessibilityTreeTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    scene_ = run(engine::Scene::create<TestScene>());
  }
  static std::optional<AccessibleItem> item(const engine::Node* node) {
    for (const AccessibleItem& i : AccessibilityTree::collect())
      if (i.id == node->accessibleId()) return i;
    return std::nullopt;
  }
  TestScene* scene_ = nullptr;
};

TEST_F(AccessibilityTreeTest, WidgetsAreToldByRoleNameAndState) {
  struct Case {
    const char* path;
    AccessibleRole role;
    const char* name;
    bool enabled;
  };
  const Case cases[] = {
      {"root/status", AccessibleRole::Text, "ready", true},
      {"root/go", AccessibleRole::Button, "Go", true},
      {"root/off", AccessibleRole::Button, "off", false},  // no title: its node's name
      {"root/first", AccessibleRole::Field, "first", true},
      {"root/locked", AccessibleRole::Field, "locked", false},
      {"root/frozen/frozenButton", AccessibleRole::Button, "frozenButton", false},  // held back
      {"root/left/twin", AccessibleRole::Text, "left twin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = item(find(c.path));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->role, c.role);
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->enabled, c.enabled);
  }
  // Its place is where it is drawn, in frame pixels, y down.
  const auto go = item(scene_->go);
  const engine::Vec2 topLeft = engine::sceneManager().designToFrame({560, 390});
  EXPECT_FLOAT_EQ(go->box.x, topLeft.x);
  EXPECT_FLOAT_EQ(go->box.y, topLeft.y);
  EXPECT_FLOAT_EQ(go->box.w, 160 * engine::sceneManager().designScale());
}

TEST_F(AccessibilityTreeTest, HiddenEmptyAndUnseenNodesAreNotTold) {
  EXPECT_FALSE(item(find("root/panel/inside")).has_value()) << "inside a hidden panel";
  scene_->status->setText("");
  EXPECT_FALSE(item(scene_->status).has_value()) << "an empty text says nothing";
  scene_->go->setOpacity(0);
  EXPECT_FALSE(item(scene_->go).has_value()) << "a button faded out";
  scene_->first->setPosition({5000, 5000});
  EXPECT_FALSE(item(scene_->first).has_value()) << "off the visible area";

  engine::sceneManager().replaceScene(engine::Scene::create<TestScene>(), 0.5f);
  EXPECT_TRUE(AccessibilityTree::collect().empty()) << "nothing takes input during a fade";
}

TEST_F(AccessibilityTreeTest, FieldsTellTheirTextAndAPasswordOnlyItsDots) {
  scene_->first->setText("anna");
  EXPECT_EQ(item(scene_->first)->value, "anna");
  scene_->second->setPassword(true);
  scene_->second->setText("s3cret");
  EXPECT_EQ(item(scene_->second)->value, scene_->second->displayText());
  EXPECT_EQ(item(scene_->second)->value.find("s3cret"), std::string::npos);
  scene_->second->setAccessibleName("Password");
  EXPECT_EQ(item(scene_->second)->name, "Password");
}

TEST_F(AccessibilityTreeTest, ActivationDoesWhatATapDoes) {
  EXPECT_TRUE(AccessibilityTree::activate(scene_->go->accessibleId()));
  EXPECT_EQ(scene_->clicks, 1);
  EXPECT_EQ(scene_->status->text(), "clicked 1");

  EXPECT_FALSE(AccessibilityTree::activate(find("root/off")->accessibleId())) << "disabled";
  EXPECT_FALSE(AccessibilityTree::activate(find("root/panel/inside")->accessibleId())) << "hidden";
  EXPECT_FALSE(AccessibilityTree::activate(scene_->status->accessibleId())) << "a text";
  EXPECT_FALSE(AccessibilityTree::activate(0)) << "no such item";
  EXPECT_EQ(scene_->clicks, 1);

  // A field takes the focus as from a finger: the tap reaches it through the touch listeners.
  EXPECT_TRUE(AccessibilityTree::activate(scene_->first->accessibleId()));
  EXPECT_EQ(engine::focusedNode(), scene_->first);
}

// A backend that keeps a tree, as the page does: it counts the hand-overs and keeps the last.
struct TreeBackend : engine::HeadlessBackend {
  bool keepsAccessibilityTree() const override { return true; }
  void updateAccessibilityTree(const std::vector<AccessibleItem>& items) override {
    ++updates;
    last = items;
  }
  int updates = 0;
  std::vector<AccessibleItem> last;
};

// The test screen with a cell that its scene speaks for, playable or not by the scene's own
// state, which no node shows.
class CellScene : public TestScene {
 public:
  bool init() override {
    if (!TestScene::init()) return false;
    engine::Node* cell = getChildByName("root")->getChildByName("cell");
    cell->setContentSize({100, 100});
    cell->setPosition({400, 300});
    return true;
  }
  bool describeNode(const engine::Node& node, AccessibleItem* item) const override {
    if (node.name() != "cell") return false;
    item->role = AccessibleRole::Button;
    item->name = "the cell";
    item->enabled = playable;
    return true;
  }
  bool playable = false;
};

// The tree is collected again after a frame drawn or a frame in which game code ran, and not
// after a still frame: a still screen costs no walk of its graph.
TEST(AccessibilityTreeUpdateTest, TheTreeFollowsDrawnFramesAndGameCodeOnly) {
  velmora::test::TempDir profile("velmora-a11y");
  engine::Options options;
  options.headless = true;
  options.profileDir = profile.path();
  options.assetsDir = VELMORA_ASSETS_DIR;
  engine::resetEngine(options);
  TreeBackend backend;
  engine::setBackend(&backend);
  engine::sceneManager().runWithScene(engine::Scene::create<CellScene>());
  auto* scene = static_cast<CellScene*>(engine::sceneManager().runningScene());
  scene->unschedule("count");
  scene->unschedule("fire");
  engine::runFrame(1.0f / 60);
  EXPECT_EQ(backend.updates, 1) << "the first frame";
  engine::advance(1.0);
  EXPECT_EQ(backend.updates, 1) << "a still second hands nothing over";

  auto cell = [&]() -> std::optional<AccessibleItem> {
    for (const AccessibleItem& i : backend.last)
      if (i.name == "the cell") return i;
    return std::nullopt;
  };
  ASSERT_TRUE(cell().has_value());
  EXPECT_FALSE(cell()->enabled);
  // Game code in a timer makes the cell playable and changes nothing drawn.
  scene->scheduleOnce(
      "turn", [scene](float) { scene->playable = true; }, 0.5f);
  engine::advance(1.0);
  EXPECT_EQ(backend.updates, 2) << "the frame of the timer, and no other";
  EXPECT_EQ(engine::sceneManager().framesDrawn(), 1) << "nothing was drawn";
  EXPECT_TRUE(cell()->enabled);

  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"a click",
       [&] {
         engine::Button* go = scene->go;
         go->click();
       }},
      {"a key", [] { engine::pressKey(engine::KeyCode::Escape); }},
      {"a tap",
       [&] {
         engine::touches().tap({10, 10});
       }},
      {"an action's call-back", [&] { scene->runAction(engine::callback([] {})); }},
      {"a redraw", [] { engine::sceneManager().requestRedraw(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = backend.updates;
    c.act();
    engine::advance(0.5);
    EXPECT_EQ(backend.updates, before + 1);
  }
  engine::shutdownEngine();
  engine::setBackend(nullptr);
}

}  // namespace
