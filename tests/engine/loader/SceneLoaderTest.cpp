#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/Dock.h"
#include "engine/core/Engine.h"
#include "engine/loader/SceneLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"
#include "support/TempDir.h"

namespace {

// The loader reads files under the assets folder: these tests point it at a temporary one.
class SceneLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Options options;
    options.profileDir = profile_.path();
    options.assetsDir = assets_.path();
    engine::resetEngine(options);
  }
  // Runs before the fixture's members are destroyed, so the engine is shut down while both
  // temporary folder objects still exist.
  void TearDown() override { engine::shutdownEngine(); }

  // Loads text written to creator/NAME; returns the error text ("" on success).
  std::string loadError(const std::string& text, std::unique_ptr<engine::Node>* root = nullptr) {
    // Does nothing when the folder is already there, so a test may call this helper several times;
    // each call loads the same file name with new text.
    std::filesystem::create_directories(assets_ / "creator");
    assets_.write("creator/Test.json", text);
    engine::SceneLoader loader("creator/Test.json");
    if (!loader.setup()) return loader.error();
    // On failure the caller's pointer is left untouched. Without a pointer the graph is not taken
    // from the loader, which suits tests that look only at the error.
    if (root) *root = loader.takeSceneGraph();
    return "";
  }

  velmora::test::TempDir profile_{"velmora-loader-profile"};
  velmora::test::TempDir assets_{"velmora-loader-assets"};
};

TEST_F(SceneLoaderTest, BuildsTheGraphWithEveryKindAndItsMembers) {
  std::unique_ptr<engine::Node> root;
  ASSERT_EQ(
      loadError(R"({"root": {"kind": "node", "name": "root", "size": [1280, 720], "children": [
      {"kind": "sprite", "name": "bg", "position": [640, 360], "color": "#10203040", "z": -1, "scale": 0.5},
      {"kind": "label", "name": "title", "text": "Hello", "fontSize": 40, "align": "left", "bold": true,
       "color": "#FF0000"},
      {"kind": "button", "name": "ok", "size": [200, 80], "title": "OK", "fontSize": 30, "enabled": false,
       "scale9": true, "titleColor": "#000000", "visible": false, "opacity": 0.25},
      {"kind": "editbox", "name": "user", "size": [300, 60], "placeholder": "Name", "password": true,
       "maxLength": 12, "anchor": [0, 1]},
      {"kind": "scrollview", "name": "list", "size": [400, 300], "innerSize": [400, 600], "layout": "vertical",
       "children": [{"kind": "node", "name": "row", "size": [400, 100]}]}
    ]}})",
                &root),
      "");
  ASSERT_NE(root, nullptr);
  // The file gives the root no anchor, so this is the value it has by default.
  EXPECT_EQ(root->anchorPoint(), engine::Vec2(0, 0));
  EXPECT_EQ(root->contentSize(), engine::Size(1280, 720));
  auto* bg = root->getChild<engine::Sprite>("bg");
  ASSERT_NE(bg, nullptr);
  // The eight hex digits are read as four pairs, in order: "#10203040" becomes 0x10, 0x20, 0x30,
  // 0x40.
  EXPECT_EQ(bg->color(), (engine::Color{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(bg->zOrder(), -1);
  EXPECT_FLOAT_EQ(bg->scale(), 0.5f);
  auto* title = root->getChild<engine::Label>("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Hello");
  EXPECT_EQ(title->align(), engine::TextAlign::Left);
  EXPECT_TRUE(title->bold());
  auto* ok = root->getChild<engine::Button>("ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_TRUE(ok->isScale9Enabled());
  EXPECT_EQ(ok->titleText(), "OK");
  EXPECT_EQ(ok->contentSize(), engine::Size(200, 80));
  EXPECT_FALSE(ok->isVisible());
  EXPECT_FLOAT_EQ(ok->opacity(), 0.25f);
  auto* user = root->getChild<engine::EditBox>("user");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->isPassword());
  EXPECT_EQ(user->maxLength(), 12);
  EXPECT_EQ(user->anchorPoint(), engine::Vec2(0, 1));
  auto* list = root->getChild<engine::ScrollView>("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->layoutType(), engine::LayoutType::Vertical);
  // Children listed under a scroll view in the file end up in its inner container, not directly
  // under the scroll view.
  EXPECT_EQ(list->innerContainer()->getChildByName("row")->parent(), list->innerContainer());
}

// A dock names an edge or a corner; its margin is one number for both axes or one for each.
TEST_F(SceneLoaderTest, ReadsTheDockAndItsMargin) {
  std::unique_ptr<engine::Node> root;
  ASSERT_EQ(loadError(R"({"root": {"kind": "node", "children": [
      {"kind": "label", "name": "corner", "dock": "bottom-left", "margin": 24},
      {"kind": "button", "name": "edge", "dock": "top", "margin": [0, 16]},
      {"kind": "sprite", "name": "flush", "dock": "right"},
      {"kind": "node", "name": "free"}]}})",
                      &root),
            "");
  using H = engine::Dock::Horizontal;
  using V = engine::Dock::Vertical;
  // An empty optional means that the file named no dock, which is different from a Dock value with
  // a free axis.
  struct Expected {
    const char* name;
    std::optional<engine::Dock> dock;
  };
  for (const Expected& e : {
           // The file's "bottom-left" names the vertical edge first, while Dock takes the
           // horizontal one first. The single margin 24 becomes {24, 24}, and [0, 16] is kept as x
           // then y. Naming one edge leaves the other axis Free, and leaving out the margin gives
           // {0, 0}.
           Expected{"corner", engine::Dock{H::Left, V::Bottom, {24, 24}}},
           Expected{"edge", engine::Dock{H::Free, V::Top, {0, 16}}},
           Expected{"flush", engine::Dock{H::Right, V::Free, {0, 0}}},
           Expected{"free", std::nullopt},
       }) {
    engine::Node* node = root->getChildByName(e.name);
    ASSERT_NE(node, nullptr) << e.name;
    EXPECT_EQ(node->dock(), e.dock) << e.name;
  }
}

// What a node is to the fit of its scene, and the form's column it stands in, with the
// position it stands at where the column need not move apart; a backdrop keeps its own
// scale as the least it is drawn at.
TEST_F(SceneLoaderTest, ReadsTheFitRoleAndTheColumn) {
  std::unique_ptr<engine::Node> root;
  ASSERT_EQ(loadError(R"({"root": {"kind": "node", "children": [
      {"kind": "sprite", "name": "background", "fit": "backdrop", "scale": 1.5},
      {"kind": "sprite", "name": "board", "fit": "keepClear"},
      {"kind": "label", "name": "title", "fit": "content"},
      {"kind": "editbox", "name": "field", "position": [880, 450], "column": "form"},
      {"kind": "label", "name": "plain"}]}})",
                      &root),
            "");
  using engine::FitRole;
  for (const auto& [name, role] :
       {std::pair{"background", FitRole::Backdrop}, std::pair{"board", FitRole::KeepClear},
        std::pair{"title", FitRole::Content}, std::pair{"plain", FitRole::Content}}) {
    engine::Node* node = root->getChildByName(name);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_EQ(node->fitRole(), role) << name;
  }
  EXPECT_FLOAT_EQ(root->getChildByName("background")->backdropScale(), 1.5f);
  engine::Node* field = root->getChildByName("field");
  EXPECT_EQ(field->column(), "form");
  EXPECT_EQ(field->columnBase(), engine::Vec2(880, 450));
  EXPECT_EQ(root->getChildByName("plain")->column(), "");
}

// One rejected file. The what text also becomes part of the test's name, so it must differ from
// row to row and hold only letters, digits and spaces. The reason is a fragment to be found in the
// error, not the whole message.
struct BadFile {
  const char* what;
  const char* text;  // nullptr: no file at all
  const char* reason;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one that SceneLoaderTest already has.
class SceneLoaderErrorTest : public SceneLoaderTest,
                             public ::testing::WithParamInterface<BadFile> {};

// Each failure names the file and says why, and builds nothing.
TEST_P(SceneLoaderErrorTest, NamesTheFileAndTheReason) {
  const BadFile& c = GetParam();
  std::string error;
  if (c.text) {
    error = loadError(c.text);
  } else {
    // loadError() always writes a file first, so the case with no file needs a loader of its own.
    // Having the loader at hand also lets the test check that a failed setup() leaves no graph to
    // take.
    engine::SceneLoader loader("creator/Missing.json");
    EXPECT_FALSE(loader.setup());
    EXPECT_EQ(loader.takeSceneGraph(), nullptr);
    error = loader.error();
  }
  EXPECT_NE(error.find(c.text ? "Test.json" : "Missing.json"), std::string::npos) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SceneLoaderErrorTest,
    ::testing::Values(
        BadFile{"missing", nullptr, "cannot open"},
        BadFile{"malformed", R"({"root": {"kind": "node",)", "not valid JSON"},
        BadFile{"no root", R"({"scene": {}})", "\"root\""},
        BadFile{"unknown kind", R"({"root": {"kind": "node", "children": [{"kind": "slider"}]}})",
                "unknown kind \"slider\""},
        BadFile{
            "unknown member",
            R"({"root": {"kind": "node", "children": [{"kind": "label", "name": "t", "colour": "#fff"}]}})",
            "unknown member \"colour\""},
        BadFile{"wrong type", R"({"root": {"kind": "node", "position": "centre"}})",
                "\"position\""},
        // Numbers that an int cannot hold are refused instead of converted.
        BadFile{"draw order beyond an int", R"({"root": {"kind": "node", "z": -1e39}})",
                "\"z\" must be a whole number"},
        BadFile{"fractional draw order", R"({"root": {"kind": "node", "z": 1.5}})",
                "\"z\" must be a whole number"},
        BadFile{"length beyond an int", R"({"root": {"kind": "editbox", "maxLength": 3e9}})",
                "\"maxLength\" must be a whole number"},
        BadFile{"unknown dock", R"({"root": {"kind": "node", "dock": "middle"}})",
                "\"dock\" must be \"left\""},
        BadFile{"margin without a dock", R"({"root": {"kind": "node", "margin": 24}})",
                "\"margin\" is given without a \"dock\""},
        BadFile{"negative margin",
                R"({"root": {"kind": "node", "dock": "left", "margin": [-4, 0]}})",
                "\"margin\" must not be negative"},
        BadFile{"unknown fit role", R"({"root": {"kind": "node", "fit": "cover"}})",
                "\"fit\" must be \"content\", \"keepClear\", \"backdrop\" or \"parked\""},
        BadFile{"docked backdrop",
                R"({"root": {"kind": "sprite", "fit": "backdrop", "dock": "top"}})",
                "a \"backdrop\" fills the visible area: it takes no \"dock\""},
        BadFile{"margin of three numbers",
                R"({"root": {"kind": "node", "dock": "left", "margin": [1, 2, 3]}})",
                "\"margin\" must be an array of two numbers"}),
    [](const ::testing::TestParamInfo<BadFile>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// However deep a file nests, loading it ends with a reason instead of a stack overflow.
TEST_F(SceneLoaderTest, DeepNestingIsRefusedWithAReason) {
  // A million opening brackets that are never closed are malformed as well as deep, so the
  // expected reason is the JSON one. The parser has to get through that depth without exhausting
  // the stack.
  EXPECT_NE(loadError(R"({"root": )" + std::string(1'000'000, '[')).find("not valid JSON"),
            std::string::npos);
  // Unlike the brackets above, this text is well-formed, so the refusal has to come from the depth
  // limit. It is built by appending, because wrapping a growing string 100,000 times, as the short
  // loop below does ten times, would copy several megabytes again and again.
  std::string nodes;
  for (int i = 0; i < 100'000; ++i) nodes += R"({"kind": "node", "children": [)";
  nodes += R"({"kind": "node"})";
  for (int i = 0; i < 100'000; ++i) nodes += "]}";
  const std::string error = loadError(R"({"root": )" + nodes + "}");
  EXPECT_NE(error.find("nested more than 64 levels deep"), std::string::npos)
      << error.substr(0, 200);
  // The real screens are far shallower than the limit.
  std::string shallow = R"({"kind": "node"})";
  // Ten wraps around the innermost node make 11 nested nodes. Even counting every JSON object and
  // array, that is 22 levels, well under 64.
  for (int i = 0; i < 10; ++i) shallow = R"({"kind": "node", "children": [)" + shallow + "]}";
  EXPECT_EQ(loadError(R"({"root": )" + shallow + "}"), "");
}

TEST_F(SceneLoaderTest, AnErrorInANestedNodeSaysWhichNode) {
  const std::string error = loadError(
      R"({"root": {"kind": "node", "name": "root", "children": [{"kind": "button", "name": "okButton", "enabled": "yes"}]}})");
  // The root has a name too, so finding "okButton" shows that the message points at the node
  // holding the bad value. The value is the string "yes" where true or false belongs.
  EXPECT_NE(error.find("okButton"), std::string::npos) << error;
  EXPECT_NE(error.find("\"enabled\""), std::string::npos) << error;
}

}  // namespace
