#pragma once
// A push button with a title and images for its normal, pressed and disabled looks. A press
// that begins and ends inside the button clicks it; a disabled, hidden or blocked button
// (inside a disabled scroll view) takes no touches.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/Node.h"

namespace engine {

class Button : public Node {
 public:
  using ClickListener = std::function<void(Node* sender)>;

  // Images are paths under the assets folder; any of them may be empty.
  static std::unique_ptr<Button> create(const std::string& normal, const std::string& pressed = "",
                                        const std::string& disabled = "");
  Button();
  const char* kindName() const override { return "button"; }
  void draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) override;
  bool describeAccessible(AccessibleItem* item) const override;
  std::optional<std::string> automationText() const override { return title_; }
  std::optional<bool> automationEnabled() const override { return enabled_; }
  bool takesClicks() const override { return true; }

  void addClickEventListener(ClickListener listener) { click_ = std::move(listener); }
  // Clicks the button as a finished press would; nothing when it cannot take touches.
  // Returns true when the click listener ran.
  bool click() override;
  // Enabled, shown, in no list that holds touches back, and no transition running.
  bool canTakeTouches() const override;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { assign(enabled_, enabled); }
  bool isPressed() const { return pressed_; }

  void loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled);
  const std::string& normalImage() const { return normal_; }
  const std::string& pressedImage() const { return pressedImage_; }
  const std::string& disabledImage() const { return disabled_; }
  void setScale9Enabled(bool on) { assign(scale9_, on); }
  bool isScale9Enabled() const { return scale9_; }

  const std::string& titleText() const { return title_; }
  void setTitleText(const std::string& text) { assign(title_, text); }
  float titleFontSize() const { return titleFontSize_; }
  void setTitleFontSize(float size) { assign(titleFontSize_, size); }
  Color titleColor() const { return titleColor_; }
  void setTitleColor(Color c) { assign(titleColor_, c); }

 private:
  void setPressed(bool pressed) { assign(pressed_, pressed); }
  ClickListener click_;
  bool enabled_ = true;
  bool pressed_ = false;
  bool scale9_ = false;
  std::string normal_, pressedImage_, disabled_;
  std::string title_;
  float titleFontSize_ = 24;
  Color titleColor_ = Color::white();
};

}  // namespace engine
