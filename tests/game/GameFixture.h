#pragma once
// A fresh headless engine per test with the real scene files and an empty profile, and the
// helpers the game scene's tests share: running a game scene, tapping a cell, reading cells.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/platform/Random.h"
#include "game/Game.h"
#include "support/TempDir.h"

namespace velmora::test {

class GameFixture : public ::testing::Test {
 protected:
  void SetUp() override { resetWith({}); }
  void TearDown() override { engine::shutdownEngine(); }

  // extra: options such as {"server", address}. Nobody listens at the default server host.
  void resetWith(std::map<std::string, std::string> extra) {
    engine::Options options;
    options.headless = true;
    options.profileDir = profile_.path();
    options.assetsDir = VELMORA_ASSETS_DIR;
    options.extra = std::move(extra);
    if (!options.extra.count("server")) options.extra["server"] = "127.0.0.254";
    engine::resetEngine(options);
    engine::random().seed(1);
  }

  // Makes the scene the running one and returns it.
  template <class T>
  T* run(std::unique_ptr<T> scene) {
    EXPECT_NE(scene, nullptr);
    T* raw = scene.get();
    engine::sceneManager().runWithScene(std::move(scene));
    engine::advance(1.0 / 60);
    return raw;
  }

  static Game* runningGame() { return dynamic_cast<Game*>(engine::sceneManager().runningScene()); }

  static engine::Vec2 cellCentre(const Game* game, int column, int row) {
    const engine::Rect& rect = game->cellRects[column][row];
    return game->sceneRoot->toWorld({rect.midX(), rect.midY()});
  }

  static void tap(engine::Vec2 point) { engine::touches().tap(point); }
  static void advance(double seconds) { engine::advance(seconds); }
  // A tap through the engine's touch dispatch, as a finger would.
  static void tapCell(const Game* game, int column, int row) { tap(cellCentre(game, column, row)); }

  // A tap, then the post-move pause and its check.
  static void play(const Game* game, int column, int row) {
    tapCell(game, column, row);
    engine::advance(0.6);
  }

  static bool visible(const Game* game, int column, int row, const char* sprite) {
    const int n = column + 3 * row;
    return game->sceneRoot->getChildByName("elementButton" + std::to_string(n))
        ->getChildByName(sprite)
        ->isVisible();
  }

  static std::string value(const Game* game, const char* key) {
    return game->automationValue(key).value_or("<none>");
  }

  TempDir profile_{"velmora-game"};
};

}  // namespace velmora::test
