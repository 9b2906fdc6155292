#include "engine/core/Scene.h"

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"

namespace engine {

Scene::Scene() { setAnchorPoint(Vec2(0, 0)); }

Scene::~Scene() {
  // Children go while the scene is still a Scene, so their destructors see a whole graph.
  removeAllChildrenNow();
}

bool Scene::init() {
  setContentSize(sceneManager().designResolution());
  setPosition(Vec2(0, 0));
  return true;
}

void Scene::removeAllChildrenNow() { children_.clear(); }

}  // namespace engine
