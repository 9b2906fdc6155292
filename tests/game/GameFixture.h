#pragma once
// The engine fixture (a fresh headless engine per test, the real scene files, an empty
// profile, a seeded random source) with what the game scene's tests share: tapping a cell,
// reading a cell's pictures and the published values.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/Random.h"
#include "game/Game.h"
#include "game/OnlineTurns.h"
#include "game/UI.h"
#include "scenes/MainMenu.h"
#include "support/engine/EngineFixture.h"

namespace velmora::test {

class GameFixture : public EngineFixture {
 protected:
  void SetUp() override { resetWith({}); }

  // extra: options such as {"server", address}. Without one, the server host is a loopback
  // address where nobody listens.
  void resetWith(std::map<std::string, std::string> extra) {
    if (!extra.count("server")) extra["server"] = "127.0.0.254";
    EngineFixture::resetWith(std::move(extra));
  }

  static Game* runningGame() { return dynamic_cast<Game*>(running()); }

  // The online match of an online game (its turns' policy); nullptr off-line.
  static OnlineTurns* online(const Game* game) {
    return dynamic_cast<OnlineTurns*>(&game->turns());
  }

  static engine::Vec2 cellCentre(const Game* game, int column, int row) {
    const engine::Rect& rect = game->cellRects()[column][row];
    return game->sceneRoot()->toWorld({rect.midX(), rect.midY()});
  }

  // A tap through the engine's touch dispatch, as a finger would.
  static void tapCell(const Game* game, int column, int row) { tap(cellCentre(game, column, row)); }

  // A tap, then the post-move pause and its check.
  static void play(const Game* game, int column, int row) {
    tapCell(game, column, row);
    advance(0.6);
  }

  static bool visible(const Game* game, int column, int row, const char* sprite) {
    const int n = column + 3 * row;
    return game->sceneRoot()
        ->getChildByName("elementButton" + std::to_string(n))
        ->getChildByName(sprite)
        ->isVisible();
  }

  static std::string value(const Game* game, const char* key) {
    return game->automationValue(key).value_or("<none>");
  }
};

}  // namespace velmora::test
