#include "engine/ui/Button.h"

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"

namespace engine {

std::unique_ptr<Button> Button::create(const std::string& normal, const std::string& pressed,
                                       const std::string& disabled) {
  auto button = std::make_unique<Button>();
  button->loadTextures(normal, pressed, disabled);
  return button;
}

Button::Button() {
  auto listener = std::make_unique<TouchListener>();
  listener->swallowTouches = true;
  listener->onTouchBegan = [this](Touch& touch) {
    if (!canTakeTouches() || !worldBoundingBox().containsPoint(touch.location)) return false;
    pressed_ = true;
    return true;
  };
  listener->onTouchMoved = [this](Touch& touch) { pressed_ = worldBoundingBox().containsPoint(touch.location); };
  listener->onTouchEnded = [this](Touch& touch) {
    const bool inside = worldBoundingBox().containsPoint(touch.location);
    pressed_ = false;
    if (inside) click();
  };
  listener->onTouchCancelled = [this](Touch&) { pressed_ = false; };
  addTouchListener(std::move(listener));
}

bool Button::canTakeTouches() const {
  if (!enabled_ || !isVisibleInTree()) return false;
  for (const Node* node = parent(); node; node = node->parent()) {
    if (node->kind() == NodeKind::ScrollView && !static_cast<const ScrollView*>(node)->isEnabled()) return false;
  }
  return !sceneManager().inTransition();
}

bool Button::click() {
  if (!canTakeTouches() || !click_) return false;
  ClickListener listener = click_;  // the listener may replace itself
  listener(this);
  return true;
}

void Button::loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled) {
  normal_ = normal;
  pressedImage_ = pressed;
  disabled_ = disabled;
  if (!normal.empty() && contentSize().width == 0 && contentSize().height == 0) {
    int w = 0, h = 0;
    if (readPngSize(assetPath(normal).string(), &w, &h)) {
      setContentSize(Size(static_cast<float>(w), static_cast<float>(h)));
    }
  }
}

}  // namespace engine
