// Every screen, built from its real scene file, on the shapes of screen that players have: a
// 19.5:9 phone held sideways (with its browser's address bar too) and upright, a 20:9 phone
// held sideways, a 4:3 tablet, the 16:9 design shape and a 5:4 monitor. The design area is
// scaled to cover the frame and the overflow is cut off, unless that would cut the screen's
// content, when the screen is drawn smaller; either way what the player must see or touch
// (labels, buttons, edit boxes, the board's cells) has to lie wholly inside the visible area,
// there when the screen comes in and after the frame changes to any other shape; and no text
// may be drawn across the frame's edge.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedServerSceneTest.h"
#include "engine/backend/recording/RecordingPainter.h"
#include "engine/core/Engine.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "game/Game.h"
#include "game/GameOptions.h"
#include "game/UI.h"
#include "scenes/LogInNRegister.h"
#include "scenes/MainMenu.h"
#include "scenes/OnlinePlayers.h"
#include "scenes/Score.h"
#include "scenes/Splash.h"

namespace {

struct Frame {
  const char* name;
  engine::Size size;
};

const Frame kFrames[] = {
    {"phone_844x390", {844, 390}},         {"phone_with_address_bar_844x334", {844, 334}},
    {"phone_upright_390x844", {390, 844}}, {"phone_2400x1080", {2400, 1080}},
    {"tablet_1024x768", {1024, 768}},      {"design_1280x720", {1280, 720}},
    {"monitor_1280x1024", {1280, 1024}}};

struct Screen {
  const char* name;
  std::function<std::unique_ptr<engine::Scene>()> create;
  // The game scene: its pause panel is checked where it comes to rest too.
  bool paused = false;
  // The server's first answer, where the screen's look depends on it.
  const char* firstAnswer = nullptr;
  // A node that this case is meant to check, shown by then.
  const char* shown = nullptr;
};

void PrintTo(const Frame& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

std::vector<Screen> screens() {
  return {
      {"Splash", [] { return Splash::createScene(); }},
      {"MainMenu", [] { return MainMenu::createScene(); }},
      {"GameOnePlayer",
       [] { return Game::createScene(GameOptions::onePlayer(DIFFICULTY_HARD), MainMenu::route()); },
       true},
      {"GameTwoPlayers",
       [] { return Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route()); }},
      // A created online game waiting for a joiner, with its invite link and message.
      {"GameOnlineWaiting",
       [] { return Game::createScene(GameOptions::createOnline(7), MainMenu::route()); }, false,
       R"({"id_game":42})", "inviteLabel"},
      {"LogInNRegister", [] { return LogInNRegister::createScene(); }},
      {"OnlinePlayers", [] { return OnlinePlayers::createScene("7"); }},
      {"Score", [] { return Score::createScene(); }},
  };
}

bool mustBeSeen(const engine::Node* node) {
  const std::string kind = node->kindName();
  return kind == "label" || kind == "button" || kind == "editbox" || kind == "scrollview" ||
         node->name().rfind("elementButton", 0) == 0;
}

// Why node is not wholly inside area, or "" when it is.
std::string outside(const engine::Node* node, const engine::Rect& area) {
  const engine::Rect box = node->worldBoundingBox();
  constexpr float kSlack = 0.01f;
  const bool inside = box.minX() >= area.minX() - kSlack && box.minY() >= area.minY() - kSlack &&
                      box.maxX() <= area.maxX() + kSlack && box.maxY() <= area.maxY() + kSlack;
  if (inside && box.size.width > 0 && box.size.height > 0) return "";
  return std::string(node->kindName()) + " \"" + node->name() + "\" at (" +
         std::to_string(box.minX()) + ", " + std::to_string(box.minY()) + ") size " +
         std::to_string(box.size.width) + " x " + std::to_string(box.size.height) +
         (inside ? " has no size to check" : " is not inside the visible area");
}

// The shown nodes that must be seen, under node; a scroll view's items scroll inside it and
// are left out (the view itself is not), and so is the pause panel while it waits out of sight.
void collect(const engine::Node* node, bool withPanel, std::vector<const engine::Node*>* out) {
  if (!node->isVisible()) return;
  if (node->name() == "pauseMenu" && !withPanel) return;
  if (mustBeSeen(node)) out->push_back(node);
  if (node->clipsChildren()) return;
  for (const auto& child : node->children()) collect(child.get(), withPanel, out);
}

class ScreenLayoutTest : public ScriptedServerSceneTest,
                         public ::testing::WithParamInterface<std::tuple<Screen, Frame>> {
 protected:
  // Every node that must be seen lies inside the visible area, and every text drawn without a
  // clip lies wholly inside the frame or wholly outside it (the parked panel), never across.
  void expectAllSeen(const std::string& when, bool withPanel) {
    SCOPED_TRACE(when);
    engine::SceneManager& manager = engine::sceneManager();
    const engine::Rect visible = manager.visibleRect();
    std::vector<const engine::Node*> nodes;
    collect(running(), withPanel, &nodes);
    EXPECT_FALSE(nodes.empty());
    for (const engine::Node* node : nodes) {
      const std::string why = outside(node, visible);
      EXPECT_EQ(why, "");
    }
    engine::RecordingPainter painter;
    painter.drawScene(running());
    const engine::Size frame = manager.frameSize();
    for (const auto& text : painter.texts()) {
      if (text.clip) continue;
      const auto& b = text.box;
      const bool in = b.x >= -0.5f && b.y >= -0.5f && b.x + b.w <= frame.width + 0.5f &&
                      b.y + b.h <= frame.height + 0.5f;
      const bool out =
          b.x + b.w <= 0 || b.y + b.h <= 0 || b.x >= frame.width || b.y >= frame.height;
      EXPECT_TRUE(in || out) << "\"" << text.text << "\" is drawn across the frame's edge at ("
                             << b.x << ", " << b.y << ") size " << b.w << " x " << b.h;
    }
  }
};

TEST_P(ScreenLayoutTest, EverythingThePlayerMustSeeLiesInsideTheVisibleArea) {
  const auto& [screen, frame] = GetParam();
  engine::sceneManager().setFrameSize(frame.size);
  if (screen.firstAnswer) server_.enqueue(velmora::test::CannedResponse::json(screen.firstAnswer));
  run(screen.create());
  engine::Scene* scene = running();
  ASSERT_NE(scene, nullptr);
  advance(0.5);  // the first answers of the server are in
  if (screen.shown) {
    const engine::Node* node = find(screen.shown);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->isVisibleInTree()) << screen.shown;
  }
  expectAllSeen(std::string("created on ") + frame.name, false);

  // The window is resized, or the phone turned round: the screen is laid out again.
  for (const Frame& other : kFrames) {
    engine::sceneManager().setFrameSize(other.size);
    expectAllSeen(std::string("resized to ") + other.name, false);
  }
  engine::sceneManager().setFrameSize(frame.size);

  if (screen.paused) {
    auto* game = dynamic_cast<Game*>(scene);
    ASSERT_NE(game, nullptr);
    game->ui()->pauseButton->click();
    advance(2);  // the panel has come to rest at the centre
    expectAllSeen("paused", true);
    for (const Frame& other : kFrames) {
      engine::sceneManager().setFrameSize(other.size);
      expectAllSeen(std::string("paused, resized to ") + other.name, true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ScreensAndFrames, ScreenLayoutTest,
                         ::testing::Combine(::testing::ValuesIn(screens()),
                                            ::testing::ValuesIn(kFrames)),
                         [](const ::testing::TestParamInfo<std::tuple<Screen, Frame>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
