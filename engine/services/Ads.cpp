#include "engine/services/Ads.h"

#include <memory>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/services/AdBanner.h"
#include "engine/ui/Label.h"

namespace engine {

namespace {

std::string bannerName(const std::string& placement) { return "adBanner_" + placement; }

// Banners sit above everything else the scene draws.
constexpr int kBannerZOrder = 1000;
constexpr Size kBannerSize{440, 36};
constexpr float kBannerMargin = 4;

}  // namespace

Ads& ads() {
  static const char key = 0;
  return static_cast<Ads&>(extension(
      &key, []() -> std::unique_ptr<EngineExtension> { return std::make_unique<Ads>(); }));
}

Ads::Ads() {
  sceneManager().addSceneChangeHook([this](Scene* incoming) { sceneChanging(incoming); });
}

void Ads::cache(const std::string& placement) { cached_.insert(placement); }

bool Ads::isAvailable(const std::string& placement) const { return cached_.count(placement) > 0; }

void Ads::show(const std::string& placement) {
  showing_.insert(placement);
  attach(placement, sceneManager().runningScene());
}

void Ads::attach(const std::string& placement, Scene* scene) {
  if (scene == nullptr) return;
  std::string name = bannerName(placement);
  if (scene->getChildByName(name) != nullptr) return;

  // The house banner: one line of text centred at the bottom of the visible area, held there
  // whatever the shape of the frame and narrow enough for the narrowest visible area (a 5:4
  // screen shows 900 of the design's 1280 units), so the screen's own bottom corners stay free.
  auto banner = std::make_unique<AdBanner>(placement);
  banner->setText("Velmora - tic-tac-toe for two");
  banner->setFontSize(22);
  banner->setName(name);
  banner->setAnchorPoint({0.5f, 0.0f});
  banner->setContentSize({kBannerSize.width, kBannerSize.height});
  banner->setPosition({sceneManager().designResolution().width / 2, 0});
  Dock bottom = *Dock::named("bottom");
  bottom.margin = {0, kBannerMargin};
  banner->setDock(bottom);
  banner->setZOrder(kBannerZOrder);
  scene->add(std::move(banner));
  // The banner is docked like the scene's own nodes, and the scene is fitted again so that it
  // covers none of what must stay clear.
  sceneManager().layOut(scene);
}

void Ads::hide(const std::string& placement) {
  showing_.erase(placement);
  Scene* scene = sceneManager().runningScene();
  if (scene == nullptr) return;
  if (Node* banner = scene->getChildByName(bannerName(placement)); banner != nullptr) {
    scene->removeChild(banner);
    sceneManager().layOut(scene);
  }
}

void Ads::sceneChanging(Scene* incoming) {
  Scene* running = sceneManager().runningScene();
  for (const std::string& placement : showing_) {
    if (running != nullptr && running != incoming) {
      if (Node* banner = running->getChildByName(bannerName(placement)); banner != nullptr) {
        running->removeChild(banner);
      }
    }
    attach(placement, incoming);
  }
}

// "Showing" means on screen now: on the running scene, or on the one a fade brings in (a
// placement shown before any scene ran has no banner until a scene comes in).
bool Ads::isShowing(const std::string& placement) const {
  if (showing_.count(placement) == 0) return false;
  const std::string name = bannerName(placement);
  for (Scene* scene : {sceneManager().runningScene(), sceneManager().incomingScene()}) {
    if (scene != nullptr && scene->getChildByName(name) != nullptr) return true;
  }
  return false;
}

}  // namespace engine
