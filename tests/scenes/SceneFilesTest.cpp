// The real scene files under assets/creator, loaded through the scene loader: every node the
// screens look up is a direct child of the parent they ask, of the kind they use; the board's
// cells lie on the 3 x 3 division of the grid; the sliding panel starts parked above the
// screen; every image a file names, and the list buttons' images, are readable PNGs.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/automation/NodePath.h"
#include "engine/core/Engine.h"
#include "engine/core/Node.h"
#include "engine/loader/SceneLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"
#include "support/TempDir.h"
#include "support/engine/EngineFixture.h"

namespace {

const char* const kFiles[] = {"SplashScene",         "MainMenuScene",      "GameScene",
                              "LogInNRegisterScene", "OnlinePlayersScene", "ScoreScene"};

const char* const kCells[] = {"elementButton0", "elementButton1", "elementButton2",
                              "elementButton3", "elementButton4", "elementButton5",
                              "elementButton6", "elementButton7", "elementButton8"};

class SceneFilesTest : public velmora::test::EngineFixture {
 protected:
  // Loads creator/NAME.json; fails the test with the loader's reason when it cannot.
  engine::Node* load(const std::string& name) {
    engine::SceneLoader loader("creator/" + name + ".json");
    EXPECT_TRUE(loader.setup()) << loader.error();
    auto root = loader.takeSceneGraph();
    engine::Node* raw = root.get();
    if (root) roots_[name] = std::move(root);
    return raw;
  }

  std::map<std::string, std::unique_ptr<engine::Node>> roots_;
};

void walk(engine::Node* node, const std::function<void(engine::Node*)>& visit) {
  visit(node);
  for (const auto& child : node->children()) walk(child.get(), visit);
}

struct Lookup {
  const char* file;
  const char* parent;
  const char* name;
  // The kind as scene files name it; "node": any kind will do (the code uses only the node's
  // own members).
  std::string kind;
};

std::vector<Lookup> lookups() {
  std::vector<Lookup> table = {
      // main menu
      {"MainMenuScene", "", "easyButton", "button"},
      {"MainMenuScene", "", "mediumButton", "button"},
      {"MainMenuScene", "", "hardButton", "button"},
      {"MainMenuScene", "", "localButton", "button"},
      {"MainMenuScene", "", "onlineButton", "button"},
      {"MainMenuScene", "", "scoreButton", "button"},
      {"MainMenuScene", "", "privacyPolicyButton", "button"},
      {"MainMenuScene", "", "quitButton", "button"},
      {"MainMenuScene", "", "versionLabel", "label"},
      {"MainMenuScene", "", "serverStatusLabel", "label"},
      // game: the board and the overlay
      {"GameScene", "", "grid", "node"},
      {"GameScene", "", "pauseMenu", "node"},
      {"GameScene", "pauseMenu", "resumeButton", "button"},
      {"GameScene", "pauseMenu", "retryButton", "button"},
      {"GameScene", "pauseMenu", "homeButton", "button"},
      {"GameScene", "", "pauseButton", "button"},
      {"GameScene", "", "textMessageLabel", "label"},
      {"GameScene", "", "timerLabel", "label"},
      {"GameScene", "", "inviteLabel", "label"},
      {"GameScene", "", "inviteButton", "button"},
      {"GameScene", "", "turnLabel", "label"},
      {"GameScene", "", "resultLabel", "label"},
      // login and registration
      {"LogInNRegisterScene", "", "nicknameEditbox", "editbox"},
      {"LogInNRegisterScene", "", "passwordEditbox", "editbox"},
      {"LogInNRegisterScene", "", "logInButton", "button"},
      {"LogInNRegisterScene", "", "nickname4RegisterEditbox", "editbox"},
      {"LogInNRegisterScene", "", "emailEditbox", "editbox"},
      {"LogInNRegisterScene", "", "password4RegisterEditbox", "editbox"},
      {"LogInNRegisterScene", "", "passwordConfirm4RegisterEditbox", "editbox"},
      {"LogInNRegisterScene", "", "registerButton", "button"},
      {"LogInNRegisterScene", "", "returnButton", "button"},
      {"LogInNRegisterScene", "", "resultLabel", "label"},
      {"LogInNRegisterScene", "", "inviteLabel", "label"},
      // lobby
      {"OnlinePlayersScene", "", "scrollview", "scrollview"},
      {"OnlinePlayersScene", "", "returnButton", "button"},
      {"OnlinePlayersScene", "", "refreshButton", "button"},
      {"OnlinePlayersScene", "", "createGameButton", "button"},
      {"OnlinePlayersScene", "", "resultLabel", "label"},
      // score table
      {"ScoreScene", "", "scrollview", "scrollview"},
      {"ScoreScene", "", "returnButton", "button"},
  };
  // The nine cells, each with its four sprites.
  for (const char* cell : kCells) {
    table.push_back({"GameScene", "", cell, "node"});
    for (const char* sprite : {"oSprite", "oWinSprite", "xSprite", "xWinSprite"}) {
      table.push_back({"GameScene", cell, sprite, "sprite"});
    }
  }
  return table;
}

TEST_F(SceneFilesTest, EveryScreenFileLoads) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    engine::Node* root = load(file);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->children().empty());
  }
}

TEST_F(SceneFilesTest, EveryLookedUpNodeIsADirectChildOfItsParentWithTheKindTheCodeUses) {
  for (const Lookup& entry : lookups()) {
    SCOPED_TRACE(std::string(entry.file) + ": " + entry.parent + "/" + entry.name);
    engine::Node* root = roots_.count(entry.file) ? roots_[entry.file].get() : load(entry.file);
    ASSERT_NE(root, nullptr);
    engine::Node* parent = engine::childByPath(root, entry.parent);
    ASSERT_NE(parent, nullptr) << "parent missing";
    engine::Node* node = parent->getChildByName(entry.name);
    ASSERT_NE(node, nullptr) << "not a direct child of its parent";
    if (entry.kind != "node") {
      EXPECT_EQ(node->kindName(), entry.kind);
    }
  }
}

TEST_F(SceneFilesTest, LookedUpNamesOtherThanTheCellSpritesAreUniqueInTheirFile) {
  // Automation finds a node by name anywhere in the running scene, so these must not repeat.
  for (const Lookup& entry : lookups()) {
    if (std::string(entry.parent).rfind("elementButton", 0) == 0) continue;
    engine::Node* root = roots_.count(entry.file) ? roots_[entry.file].get() : load(entry.file);
    ASSERT_NE(root, nullptr);
    int count = 0;
    walk(root, [&](engine::Node* node) { count += node->name() == entry.name ? 1 : 0; });
    EXPECT_EQ(count, 1) << entry.file << ": " << entry.name;
  }
}

TEST_F(SceneFilesTest, CellsLieOnTheThreeByThreeDivisionOfTheGridInBoardOrder) {
  engine::Node* root = load("GameScene");
  ASSERT_NE(root, nullptr);
  engine::Node* grid = root->getChildByName("grid");
  ASSERT_NE(grid, nullptr);
  engine::Rect board = grid->boundingBox();
  ASSERT_GT(board.size.width, 0);
  ASSERT_GT(board.size.height, 0);
  float w = board.size.width / 3.0f;
  float h = board.size.height / 3.0f;
  for (int n = 0; n < 9; ++n) {
    SCOPED_TRACE("elementButton" + std::to_string(n));
    engine::Node* cell = root->getChildByName("elementButton" + std::to_string(n));
    ASSERT_NE(cell, nullptr);
    int column = n % 3;  // 0..2 the bottom row left to right, 6..8 the top row
    int row = n / 3;
    engine::Rect box = cell->boundingBox();
    EXPECT_FLOAT_EQ(box.minX(), board.minX() + column * w);
    EXPECT_FLOAT_EQ(box.minY(), board.minY() + row * h);
    EXPECT_FLOAT_EQ(box.size.width, w);
    EXPECT_FLOAT_EQ(box.size.height, h);
    // Each piece sits inside its cell.
    for (const char* name : {"oSprite", "oWinSprite", "xSprite", "xWinSprite"}) {
      engine::Node* sprite = cell->getChildByName(name);
      ASSERT_NE(sprite, nullptr);
      engine::Rect piece = sprite->boundingBox();
      EXPECT_GT(piece.size.width, 0) << name;
      EXPECT_GE(piece.minX(), 0) << name;
      EXPECT_GE(piece.minY(), 0) << name;
      EXPECT_LE(piece.maxX(), box.size.width) << name;
      EXPECT_LE(piece.maxY(), box.size.height) << name;
    }
  }
}

TEST_F(SceneFilesTest, PausePanelStartsParkedAboveTheScreenWithItsThreeButtonsVisible) {
  engine::Node* root = load("GameScene");
  ASSERT_NE(root, nullptr);
  engine::Node* panel = root->getChildByName("pauseMenu");
  ASSERT_NE(panel, nullptr);
  // One visible height (720) above the centre of the 1280 x 720 design area.
  EXPECT_EQ(panel->position(), engine::Vec2(640, 1080));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_GE(panel->boundingBox().minY(), 720.0f) << "part of the parked panel shows";
  for (const char* name : {"resumeButton", "retryButton", "homeButton"}) {
    engine::Node* button = panel->getChildByName(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->isVisible()) << name;
    engine::Rect box = button->boundingBox();
    EXPECT_GE(box.minY(), 0) << name << " sticks out of the panel";
    EXPECT_LE(box.maxY(), panel->contentSize().height) << name << " sticks out of the panel";
  }
}

TEST_F(SceneFilesTest, ControlsAndTextsThatAreNotDockedStayInTheAreaThatEveryScreenShapeShows) {
  // The cover-and-crop policy cuts the sides on a 5:4 frame (190 units each) and the top and
  // bottom on a 20:9 frame (72 units each); controls and texts that stay at their design
  // place must survive both. Docked ones follow the edges of the visible area (the layout
  // test checks them on every shape); pictures may be cut.
  const engine::Rect safe(190, 72, 900, 576);
  for (const char* file : kFiles) {
    engine::Node* root = load(file);
    ASSERT_NE(root, nullptr);
    for (const auto& child : root->children()) {
      const std::string kind = child->kindName();
      if (kind == "node" || kind == "sprite" || child->dock()) continue;
      engine::Rect box = child->boundingBox();
      EXPECT_TRUE(safe.containsPoint(box.origin) && safe.containsPoint({box.maxX(), box.maxY()}))
          << file << ": " << child->name() << " at (" << box.minX() << ", " << box.minY()
          << ") size " << box.size.width << " x " << box.size.height;
    }
  }
}

std::set<std::string> imagesOf(engine::Node* root) {
  std::set<std::string> images;
  walk(root, [&](engine::Node* node) {
    auto add = [&](const std::string& image) {
      if (!image.empty()) images.insert(image);
    };
    if (auto* sprite = dynamic_cast<engine::Sprite*>(node)) add(sprite->image());
    if (auto* button = dynamic_cast<engine::Button*>(node)) {
      add(button->normalImage());
      add(button->pressedImage());
      add(button->disabledImage());
    }
    if (auto* box = dynamic_cast<engine::EditBox*>(node)) add(box->background());
    if (auto* view = dynamic_cast<engine::ScrollView*>(node)) add(view->background());
  });
  return images;
}

TEST_F(SceneFilesTest, EveryImageTheFilesNameIsAReadablePng) {
  for (const char* file : kFiles) {
    engine::Node* root = load(file);
    ASSERT_NE(root, nullptr);
    for (const std::string& image : imagesOf(root)) {
      int width = 0, height = 0;
      EXPECT_TRUE(engine::readPngSize(engine::assetPath(image).string(), &width, &height))
          << file << ": " << image;
      EXPECT_GT(width, 0) << image;
    }
  }
}

TEST_F(SceneFilesTest, ListButtonImagesAreReadablePngsOfOneHeight) {
  // The lobby's and the score table's rows are 50 units high, nine-sliced to their width.
  for (const char* image : {"res/Default/Button_Normal.png", "res/Default/Button_Press.png",
                            "res/Default/Button_Disable.png"}) {
    int width = 0, height = 0;
    ASSERT_TRUE(engine::readPngSize(engine::assetPath(image).string(), &width, &height)) << image;
    EXPECT_EQ(height, 50) << image;
    EXPECT_LE(width, 300) << image;
  }
}

TEST_F(SceneFilesTest, ShippedPrivacyPageExists) {
  std::string page = velmora::test::readFile(engine::assetPath("privacy.html"));
  EXPECT_NE(page.find("<title>"), std::string::npos);
}

}  // namespace
