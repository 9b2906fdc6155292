/*
 * Checks the node tree: lookup by name, conversion between local, parent and world coordinates,
 * inherited visibility and removal. Parents own their children through unique_ptr, and addChild
 * hands back a raw pointer that the tests use until the child is removed. The trees are built by
 * hand and need no running engine.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/Node.h"
#include "engine/core/Scene.h"

namespace {

std::unique_ptr<engine::Node> named(const std::string& name) {
  auto node = std::make_unique<engine::Node>();
  node->setName(name);
  return node;
}

TEST(NodeTest, LookupIsByExactNameAmongDirectChildrenOnly) {
  engine::Node root;
  engine::Node* panel = root.addChild(named("panel"));
  engine::Node* button = panel->addChild(named("okButton"));
  // A near miss on purpose: a lookup by prefix would find this node when root is asked for
  // "okButton".
  root.addChild(named("okButton2"));
  EXPECT_EQ(root.getChildByName("panel"), panel);
  EXPECT_EQ(panel->getChildByName("okButton"), button);
  EXPECT_EQ(root.getChildByName("okButton"), nullptr);  // a grandchild is not found
  EXPECT_EQ(root.getChildByName("pane"), nullptr);
  EXPECT_EQ(root.getChildByName("PANEL"), nullptr);
  EXPECT_EQ(button->parent(), panel);
}

TEST(NodeTest, BoundingBoxIsInTheParentsCoordinates) {
  engine::Node node;
  node.setPosition({100, 50});
  node.setContentSize({40, 20});
  EXPECT_EQ(node.boundingBox(), engine::Rect(80, 40, 40, 20));  // anchor (0.5, 0.5)
  node.setAnchorPoint({0, 1});
  node.setScale(2);
  // The size doubles to 80 x 40, and the anchor (0, 1) puts the position at the top-left corner,
  // so the box spans y from 50 - 40 = 10 up to 50.
  EXPECT_EQ(node.boundingBox(), engine::Rect(100, 10, 80, 40));
}

TEST(NodeTest, WorldCoordinatesFollowTheChainOfParents) {
  engine::Scene scene;
  auto panel = std::make_unique<engine::Node>();
  panel->setAnchorPoint({0, 0});
  panel->setPosition({200, 100});
  panel->setContentSize({400, 300});
  panel->setScale(0.5f);
  engine::Node* p = scene.addChild(std::move(panel));
  auto child = std::make_unique<engine::Node>();
  child->setPosition({100, 100});
  child->setContentSize({20, 40});
  engine::Node* c = p->addChild(std::move(child));
  // The child's lower-left corner is (100 - 10, 100 - 20) = (90, 80) in the panel; halved by the
  // panel's scale and moved by (200, 100) it becomes (245, 140).
  EXPECT_EQ(c->toWorld({0, 0}), engine::Vec2(245, 140));
  EXPECT_EQ(c->worldBoundingBox(), engine::Rect(245, 140, 10, 20));
  // The inverse: (250, 150) is (5, 10) from that corner in the world, and dividing by 0.5 gives
  // (10, 20).
  EXPECT_EQ(c->toLocal({250, 150}), engine::Vec2(10, 20));
  EXPECT_EQ(c->scene(), &scene);
  engine::Node loose;
  EXPECT_EQ(loose.scene(), nullptr);
}

TEST(NodeTest, VisibleInTreeNeedsEveryAncestorVisible) {
  engine::Node root;
  engine::Node* mid = root.addChild(named("mid"));
  engine::Node* leaf = mid->addChild(named("leaf"));
  EXPECT_TRUE(leaf->isVisibleInTree());
  mid->setVisible(false);
  EXPECT_TRUE(leaf->isVisible());
  EXPECT_FALSE(leaf->isVisibleInTree());
}

TEST(NodeTest, RemovalDestroysTheChildAndItsSubtree) {
  engine::Node root;
  engine::Node* a = root.addChild(named("a"));
  a->addChild(named("a1"));
  root.addChild(named("b"));
  // From this call on a is dangling, so the checks go through root.
  a->removeFromParent();
  EXPECT_EQ(root.getChildByName("a"), nullptr);
  ASSERT_EQ(root.children().size(), 1u);
  root.removeAllChildren();
  EXPECT_TRUE(root.children().empty());
  root.removeChild(nullptr);  // not a child: nothing happens
}

TEST(NodeTest, KindNamesAreTheSceneFilesKinds) {
  engine::Node node;
  engine::Scene scene;
  EXPECT_STREQ(node.kindName(), "node");
  EXPECT_STREQ(scene.kindName(), "scene");
}

}  // namespace
