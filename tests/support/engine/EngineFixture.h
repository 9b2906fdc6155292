#pragma once
// A fresh engine for every test: an empty profile in a temporary folder, the real assets, a
// seeded random source and no backend. Helpers run a scene, step the simulated clock, touch
// the screen and find nodes by name the way automation does.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Geometry.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "support/TempDir.h"

namespace velmora::test {

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Resets the engine again with extra options (for example {"server", address}).
  void resetWith(std::map<std::string, std::string> extra);

  // Makes scene the running one, steps one frame so that it has entered, and returns it.
  template <class T>
  T* run(std::unique_ptr<T> scene) {
    EXPECT_NE(scene, nullptr) << "the scene's factory returned nothing";
    T* raw = scene.get();
    runScene(std::move(scene));
    return raw;
  }
  static engine::Scene* running();

  // Advances the simulated clock (whole frames of the frame interval).
  static void advance(double seconds);
  static void frame();

  // Touch down and up at a point in design coordinates, or at the centre of a node.
  static void tap(engine::Vec2 point);
  static void tap(const engine::Node* node);

  // The node at an automation path in the running scene (see engine/automation/NodePath.h);
  // nullptr with a test failure when there is none.
  static engine::Node* find(const std::string& path);
  // Clicks the button at path as automation does; false (and a test failure) when there is
  // no such button or it does not take the click.
  static bool click(const std::string& path);

  TempDir profile_{"velmora-engine"};

 private:
  void runScene(std::unique_ptr<engine::Scene> scene);
};

}  // namespace velmora::test
