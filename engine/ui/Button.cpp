#include "engine/ui/Button.h"

#include <cmath>

#include "engine/core/AccessibleItem.h"
#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/core/ScenePainter.h"
#include "engine/core/Touch.h"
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
    if (!canTakeTouches() || !touchArea().containsPoint(touch.location)) return false;
    setPressed(true);
    return true;
  };
  listener->onTouchMoved = [this](Touch& touch) {
    setPressed(touchArea().containsPoint(touch.location));
  };
  listener->onTouchEnded = [this](Touch& touch) {
    const bool inside = touchArea().containsPoint(touch.location);
    setPressed(false);
    if (inside) click();
  };
  listener->onTouchCancelled = [this](Touch&) { setPressed(false); };
  addTouchListener(std::move(listener));
}

bool Button::canTakeTouches() const {
  if (!enabled_ || !isVisibleInTree()) return false;
  // Any ancestor can block the button, not just the direct parent.
  for (const Node* node = parent(); node; node = node->parent()) {
    if (node->holdsBackTouches()) return false;
  }
  return !sceneManager().inTransition();
}

bool Button::describeAccessible(AccessibleItem* item) const {
  item->role = AccessibleRole::Button;
  // A button drawn as a picture alone is heard by its accessible name, else by its node's.
  item->name = !accessibleName().empty() ? accessibleName() : !title_.empty() ? title_ : name();
  item->enabled = canTakeTouches();
  return true;
}

bool Button::click() {
  if (!canTakeTouches() || !click_) return false;
  ClickListener listener = click_;  // the listener may replace itself
  sceneManager().noteActivity();
  listener(this);
  return true;
}

void Button::loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled) {
  assign(normal_, normal);
  assign(pressedImage_, pressed);
  assign(disabled_, disabled);
  if (!normal.empty() && contentSize().width == 0 && contentSize().height == 0) {
    int w = 0, h = 0;
    if (readPngSize(assetPath(normal).string(), &w, &h)) {
      setContentSize(Size(static_cast<float>(w), static_cast<float>(h)));
    }
  }
}

void Button::draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) {
  const ScenePainter::Box dst = painter.toFrame(world);
  const float unit = painter.unitAt(place);
  // The look of the state; a missing image falls back to the normal one, darkened when
  // pressed and greyed when disabled, so the state still shows.
  const std::string* image = &normalImage();
  Color tint = Color::white();
  // Disabled is tested first, so it decides the look even if pressed_ is still set.
  if (!enabled_) {
    if (!disabledImage().empty()) {
      image = &disabledImage();
    } else {
      tint = Color{150, 150, 150, 255};
    }
  } else if (pressed_) {
    if (!pressedImage().empty()) {
      image = &pressedImage();
    } else {
      tint = Color{200, 200, 200, 255};
    }
  }
  painter.drawPicture(*image, dst, tint, place.opacity, scale9_, unit);

  if (title_.empty()) return;
  // The font size is in design units: 24 at a unit of 1.5 becomes 36 pixels.
  const int pixelSize = static_cast<int>(std::lround(titleFontSize() * unit));
  const Color color = titleColor();
  ScenePainter::TextSize size;
  if (!painter.measureText(title_, pixelSize, color, false, 0, TextAlign::Center, &size)) return;
  // The three factors multiply: an opaque title on a disabled button at opacity 0.5 is drawn at
  // 0.5 * 1 * 0.6 = 0.3.
  const float alpha = place.opacity * (color.a / 255.0f) * (enabled_ ? 1.0f : 0.6f);
  painter.drawText(title_, pixelSize, color, false, 0, TextAlign::Center,
                   std::round(dst.x + (dst.w - static_cast<float>(size.width)) * 0.5f),
                   std::round(dst.y + (dst.h - static_cast<float>(size.height)) * 0.5f), alpha);
}

}  // namespace engine
