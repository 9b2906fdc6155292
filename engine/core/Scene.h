#pragma once
// A screen. Every screen of the game derives from Scene and is made by a static factory that
// returns nothing when its initialisation fails (Scene::create does exactly that).

#include <memory>
#include <optional>
#include <string>

#include "engine/core/Node.h"

namespace engine {

enum class KeyCode { Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9, Escape, Enter, Tab, Backspace, Other };

class Scene : public Node {
 public:
  Scene();
  ~Scene() override;
  const char* kindName() const override { return "scene"; }

  // The class name that automation expects ("MainMenu", "Game", ...).
  virtual std::string className() const { return "Scene"; }
  // A value the scene publishes for automation ("gameState" in the game scene, say).
  virtual std::optional<std::string> automationValue(const std::string& key) const { return std::nullopt; }
  // Describes a node of this scene that is no widget to assistive technology (a board cell
  // the scene takes taps for); false for a node it says nothing about.
  virtual bool describeNode(const Node& node, AccessibleItem* item) const { return false; }
  // A key pressed while this scene runs and no edit box has the focus; true when handled.
  virtual bool onKeyPressed(KeyCode key) { return false; }

  // Builds T with args, runs its init() and returns it, or nullptr when init() fails.
  template <class T, class... Args>
  static std::unique_ptr<T> create(Args&&... args) {
    auto scene = std::make_unique<T>(std::forward<Args>(args)...);
    if (!scene->init()) return nullptr;
    return scene;
  }

  // Initialisation of the base scene: sets the content size to the design resolution.
  virtual bool init();

  // The scale (frame pixels per design unit) the scene manager fitted this scene to, and the
  // frame and design resolution it was fitted for (see Fit.h); 0 until it is first laid out.
  float fittedScale() const { return fittedScale_; }
  Size fittedFrame() const { return fittedFrame_; }
  Size fittedDesign() const { return fittedDesign_; }
  void setFit(float scale, Size frame, Size design) {
    fittedScale_ = scale;
    fittedFrame_ = frame;
    fittedDesign_ = design;
  }

 private:
  void removeAllChildrenNow();
  float fittedScale_ = 0;
  Size fittedFrame_;
  Size fittedDesign_;
};

}  // namespace engine
