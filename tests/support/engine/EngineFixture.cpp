#include "support/engine/EngineFixture.h"

#include <sstream>
#include <vector>

#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/platform/Random.h"
#include "engine/ui/Button.h"

namespace velmora::test {

void EngineFixture::SetUp() { resetWith({}); }

void EngineFixture::TearDown() { engine::shutdownEngine(); }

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
  ASSERT_NE(node, nullptr);
  const engine::Rect box = node->worldBoundingBox();
  tap(engine::Vec2(box.midX(), box.midY()));
}

void findAll(engine::Node* root, const std::string& name, std::vector<engine::Node*>* out) {
  if (root->name() == name) out->push_back(root);
  for (const auto& child : root->children()) findAll(child.get(), name, out);
}

engine::Node* EngineFixture::find(const std::string& path) {
  engine::Scene* scene = running();
  if (!scene) {
    ADD_FAILURE() << "no running scene to find " << path << " in";
    return nullptr;
  }
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
  if (parts.empty()) {
    ADD_FAILURE() << "an empty node path";
    return nullptr;
  }
  std::vector<engine::Node*> found;
  findAll(scene, parts[0], &found);
  if (found.size() != 1) {
    ADD_FAILURE() << found.size() << " nodes named " << parts[0] << " in the running scene";
    return nullptr;
  }
  engine::Node* node = found[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    node = node->getChildByName(parts[i]);
    if (!node) {
      ADD_FAILURE() << "no child " << parts[i] << " on the way to " << path;
      return nullptr;
    }
  }
  return node;
}

bool EngineFixture::click(const std::string& path) {
  auto* button = dynamic_cast<engine::Button*>(find(path));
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
