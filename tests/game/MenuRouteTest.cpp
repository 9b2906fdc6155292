// The game's way back to the main menu: the factory it is handed, forgotten with the engine.

#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "game/MenuRoute.h"
#include "support/engine/EngineFixture.h"

namespace {

class MenuRouteTest : public velmora::test::EngineFixture {};

class Marker : public engine::Scene {
 public:
  std::string className() const override { return "Marker"; }
};

TEST_F(MenuRouteTest, TheHandedFactoryMakesTheMenuUntilTheEngineIsReset) {
  EXPECT_EQ(MenuRoute::createMainMenu(), nullptr) << "nothing handed over yet";
  int made = 0;
  // The counter shows that the factory runs when a menu is asked for and not when it is handed
  // over.
  MenuRoute::setMainMenuFactory([&made] {
    ++made;
    return std::unique_ptr<engine::Scene>(std::make_unique<Marker>());
  });
  auto menu = MenuRoute::createMainMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->className(), "Marker");
  EXPECT_EQ(made, 1);

  resetWith({});
  EXPECT_EQ(MenuRoute::createMainMenu(), nullptr) << "a fresh engine starts without a route";
  // Still 1: the lambda refers to a local variable of this test, so the engine must drop it on
  // reset and not call it on the way out.
  EXPECT_EQ(made, 1);
}

}  // namespace
