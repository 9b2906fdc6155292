#include "scenes/Splash.h"

#include <charconv>
#include <optional>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/Log.h"
#include "scenes/MainMenu.h"

namespace {

const float kSplashDuration = 2.0f;
const float kFadeDuration = 0.2f;

// The game an invite link asks to join (--join GAMEID, the page's ?join=GAMEID); 0 for none or
// for a value that is not a game id, which is logged.
int invitedGameId() {
  const std::optional<std::string> join = engine::options().option("join");
  if (!join) return 0;
  int gameId = 0;
  const auto [end, error] = std::from_chars(join->data(), join->data() + join->size(), gameId);
  if (error != std::errc() || end != join->data() + join->size() || gameId <= 0) {
    engine::logWarning("--join is not a game id; ignoring it");
    return 0;
  }
  return gameId;
}

}  // namespace

std::unique_ptr<Splash> Splash::createScene() { return engine::Scene::create<Splash>(); }

bool Splash::init() {
  if (!engine::Scene::init()) return false;
  engine::SceneLoader loader("creator/SplashScene.json");
  if (!loader.setup()) return false;  // the loader has logged the file and the reason
  addChild(loader.takeSceneGraph());
  scheduleOnce(
      "SwitchToMainMenu", [this](float elapsed) { SwitchToMainMenu(elapsed); }, kSplashDuration);
  return true;
}

void Splash::SwitchToMainMenu(float elapsed) {
  engine::sceneManager().replaceScene(MainMenu::createScene(invitedGameId()), kFadeDuration);
}
