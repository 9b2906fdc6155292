#pragma once
// A minimal stand-in for an ad plugin: named placements that can be cached, shown and
// hidden. Showing a placement puts a small house banner on the running scene (a node named
// "adBanner_" + placement); hiding removes it. Like a real ad overlay, a shown banner stays
// on screen across scene changes until it is hidden: it follows the scene manager's scene
// changes and moves to the scene that comes in.

#include <set>
#include <string>

#include "engine/core/Engine.h"

namespace engine {

class Scene;

class Ads : public EngineExtension {
 public:
  // Hooks the scene changes of the engine's scene manager.
  Ads();
  void init() { initialised_ = true; }
  bool isInitialised() const { return initialised_; }
  void cache(const std::string& placement);
  bool isAvailable(const std::string& placement) const;
  void show(const std::string& placement);
  void hide(const std::string& placement);
  bool isShowing(const std::string& placement) const;

 private:
  // Moves the banners of the shown placements from the running scene to the incoming one.
  void sceneChanging(Scene* incoming);
  void attach(const std::string& placement, Scene* scene);
  bool initialised_ = false;
  std::set<std::string> cached_;
  std::set<std::string> showing_;
};

// The engine's ads stand-in (one per run; a reset makes a fresh one).
Ads& ads();

}  // namespace engine
