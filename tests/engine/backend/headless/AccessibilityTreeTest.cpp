// What the engine tells assistive technology about the screen: the visible buttons, texts and
// fields of the running scene with their names, states and places, nothing hidden, nothing
// during a transition, and activation that does what a tap does.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engine/core/AccessibilityTree.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Keyboard.h"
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

}  // namespace
