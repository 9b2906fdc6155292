/*
 * Keeps the main menu's factory in an engine extension. setMainMenuFactory() goes through route(),
 * which can create the extension; createMainMenu() only looks it up and returns nullptr when no
 * factory is there.
 */
#include "game/MenuRoute.h"

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/platform/Log.h"

namespace {

struct Route : engine::EngineExtension {
  MenuRoute::Factory mainMenu;
};

// Its address is the key; the value is never read.
const char kRouteKey = 0;

Route& route() {
  return static_cast<Route&>(engine::extension(
      &kRouteKey,
      []() -> std::unique_ptr<engine::EngineExtension> { return std::make_unique<Route>(); }));
}

}  // namespace

void MenuRoute::setMainMenuFactory(Factory factory) { route().mainMenu = std::move(factory); }

std::unique_ptr<engine::Scene> MenuRoute::createMainMenu() {
  auto* found = static_cast<Route*>(engine::findExtension(&kRouteKey));
  if (!found || !found->mainMenu) {
    engine::log("MenuRoute: no way back to the main menu was handed to the game");
    return nullptr;
  }
  return found->mainMenu();
}
