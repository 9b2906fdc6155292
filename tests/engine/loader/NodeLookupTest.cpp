/*
 * Checks that NodeLookup finds named direct children of a requested type, and what it writes to
 * stderr when it cannot. Both tests search the small tree built by graph() while stderr is
 * captured, then ask allFound() whether the lookup has had a failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/loader/NodeLookup.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// root -> panel (plain node) -> okButton, and root -> title (label).
std::unique_ptr<engine::Node> graph() {
  // The caller owns the root and through it the whole tree, so nodes found in it are valid only
  // while the root lives. The root itself gets no name.
  auto root = std::make_unique<engine::Node>();
  auto panel = std::make_unique<engine::Node>();
  panel->setName("panel");
  auto button = std::make_unique<engine::Button>();
  button->setName("okButton");
  panel->addChild(std::move(button));
  root->addChild(std::move(panel));
  auto title = std::make_unique<engine::Label>();
  title->setName("title");
  root->addChild(std::move(title));
  return root;
}

TEST(NodeLookupTest, FindsDirectChildrenOfTheKindAsked) {
  auto root = graph();
  engine::NodeLookup nodes("creator/Test.json");
  CaptureStderr();
  engine::Node* panel = nodes.find<engine::Node>(root.get(), "panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(nodes.find<engine::Button>(panel, "okButton", "panel"), nullptr);
  EXPECT_NE(nodes.find<engine::Label>(root.get(), "title"), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(nodes.allFound());
}

TEST(NodeLookupTest, AMissingOrMistypedNodeIsNamedWithItsSceneAndParent) {
  struct Case {
    const char* what;
    // Used twice: it selects the real root or a null parent, and it is the name that the message
    // gives to the parent.
    const char* parent;  // nullptr: the lookup is given no parent at all
    const char* name;
    bool asButton;
    const char* message;
  };
  // The okButton node does exist, but one level down inside panel, so a search from the root
  // reports it as missing. The title node is a direct child but a Label, so asking for a Button
  // gives "of another kind".
  const Case cases[] = {
      {"missing", "root", "nothere", false,
       "creator/Test.json: node \"nothere\" under \"root\" is missing"},
      {"not a direct child", "root", "okButton", true,
       "creator/Test.json: node \"okButton\" under \"root\" is missing"},
      {"of another kind", "root", "title", true,
       "creator/Test.json: node \"title\" under \"root\" is of another kind"},
      {"no parent", nullptr, "okButton", true,
       "creator/Test.json: node \"okButton\" under \"panel\" is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto root = graph();
    // A new lookup for each row, because a failure stays recorded and would spill over into the
    // next row.
    engine::NodeLookup nodes("creator/Test.json");
    CaptureStderr();
    const engine::Node* parent = c.parent ? root.get() : nullptr;
    // The type is a template argument, so the table's flag has to choose between two calls. The
    // row without a parent takes the Button call, which puts "panel" in place of the null name.
    const engine::Node* found =
        c.asButton ? nodes.find<engine::Button>(parent, c.name, c.parent ? c.parent : "panel")
                   : nodes.find<engine::Node>(parent, c.name, c.parent);
    // Reading the text also ends the capture, which must happen before the next row starts another
    // one.
    const std::string logged = GetCapturedStderr();
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
    // A later lookup that succeeds does not make the screen whole again.
    EXPECT_NE(nodes.find<engine::Label>(root.get(), "title"), nullptr);
    EXPECT_FALSE(nodes.allFound());
  }
}

}  // namespace
