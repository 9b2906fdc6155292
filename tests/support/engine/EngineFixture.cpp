/*
 * Surrounds each test with a headless engine, reset in SetUp and shut down in TearDown. The
 * helpers act on the engine's global scene manager, touches and clock, so they work only between
 * those two calls.
 */
#include "support/engine/EngineFixture.h"

#include "engine/automation/NodePath.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/platform/Random.h"
#include "engine/ui/Button.h"

namespace velmora::test {

void EngineFixture::SetUp() { resetWith({}); }

void EngineFixture::TearDown() { engine::shutdownEngine(); }

// Options are built anew, so extras from an earlier call are dropped, while the profile folder
// stays the same within a test. Reseeding makes the random sequence repeat after each reset.
void EngineFixture::resetWith(std::map<std::string, std::string> extra) {
  engine::Options options;
  options.headless = true;
  options.profileDir = profile_.path();
  options.assetsDir = VELMORA_ASSETS_DIR;
  options.extra = std::move(extra);
  engine::resetEngine(options);
  engine::random().seed(1);
}

void EngineFixture::runScene(std::unique_ptr<engine::Scene> scene) {
  // run() has already recorded the failure for a null scene.
  if (!scene) return;
  engine::sceneManager().runWithScene(std::move(scene));
  frame();
}

engine::Scene* EngineFixture::running() { return engine::sceneManager().runningScene(); }

void EngineFixture::advance(double seconds) { engine::advance(seconds); }

void EngineFixture::frame() {
  engine::runFrame(static_cast<float>(engine::sceneManager().animationInterval()));
}

void EngineFixture::tap(engine::Vec2 point) { engine::touches().tap(point); }

void EngineFixture::tap(const engine::Node* node) {
  // ASSERT_NE returns from this helper only; the calling test goes on.
  ASSERT_NE(node, nullptr);
  const engine::Rect box = node->worldBoundingBox();
  tap(engine::Vec2(box.midX(), box.midY()));
}

engine::Node* EngineFixture::find(const std::string& path) {
  std::string whyNot;
  engine::Node* node = engine::findNode(running(), path, &whyNot);
  if (!node) ADD_FAILURE() << path << ": " << whyNot;
  return node;
}

bool EngineFixture::click(const std::string& path) {
  auto* button = dynamic_cast<engine::Button*>(find(path));
  // A missing node also lands here, as dynamic_cast of null gives null, so it adds a second
  // failure after the one from find.
  if (!button) {
    ADD_FAILURE() << path << " is not a button";
    return false;
  }
  if (!button->click()) {
    ADD_FAILURE() << path
                  << " did not take the click (disabled, hidden, blocked or without a listener)";
    return false;
  }
  return true;
}

}  // namespace velmora::test
