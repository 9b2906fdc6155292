#pragma once
// The first screen: the Velmora logo for two seconds, then the main menu. It looks up no
// nodes and takes no input.

#include <memory>
#include <string>

#include "engine/core/Scene.h"

class Splash : public engine::Scene {
 public:
  static std::unique_ptr<Splash> createScene();
  bool init() override;
  std::string className() const override { return "Splash"; }

  // Replaces the splash with a new main menu through a 0.2 s fade.
  void SwitchToMainMenu(float elapsed);
};
