#include "scenes/Splash.h"

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/SceneLoader.h"
#include "scenes/MainMenu.h"

namespace {

const float kSplashDuration = 2.0f;
const float kFadeDuration = 0.2f;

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
  engine::sceneManager().replaceScene(MainMenu::createScene(), kFadeDuration);
}
