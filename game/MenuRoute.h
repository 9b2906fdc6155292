#pragma once
// The way from a game back to the main menu: a factory for a new menu. The menu starts games,
// so the game cannot include the menu; whoever starts a game hands it this factory, and the
// game hands it on to the game it starts next.

#include <functional>
#include <memory>

namespace engine {
class Scene;
}

using MenuRoute = std::function<std::unique_ptr<engine::Scene>()>;
