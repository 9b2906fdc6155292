#pragma once
// The way from a game back to the main menu. The menu starts games, so the game cannot include
// the menu; the menu hands the game a factory for itself instead whenever one is created (a
// test that starts a game without a menu hands one over itself). It is kept with the engine's
// per-run state, so a reset of the engine forgets it.

#include <functional>
#include <memory>

namespace engine {
class Scene;
}

class MenuRoute {
 public:
  using Factory = std::function<std::unique_ptr<engine::Scene>()>;

  static void setMainMenuFactory(Factory factory);
  // A new main menu, or nullptr (with a log line) when no factory has been handed over.
  static std::unique_ptr<engine::Scene> createMainMenu();
};
