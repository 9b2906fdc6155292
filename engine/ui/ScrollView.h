#pragma once
// A clipped, vertically scrolling area. Children added to it go into its inner container,
// which (with the vertical layout) stacks them from the top down, one directly under the
// other, each centred horizontally in a row at least as tall as a finger's touch on the
// screen it is shown on (a row drawn smaller is centred in it, and takes the touches of
// its whole row). A disabled scroll view does not scroll and its buttons
// take no touches.

#include <memory>
#include <string>

#include "engine/core/Node.h"

namespace engine {

enum class LayoutType { None, Vertical };

class ScrollView : public Node {
 public:
  static std::unique_ptr<ScrollView> create(Size size);
  ScrollView();
  const char* kindName() const override { return "scrollview"; }
  void draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) override;
  // Its items are drawn only inside its bounds.
  bool clipsChildren() const override { return true; }
  std::optional<bool> automationEnabled() const override { return enabled_; }
  // A press that moves along an enabled list scrolls it; a disabled one holds its items'
  // touches back.
  bool takesDragAt(Vec2 design) const override;
  void dragBy(float dy) override { scrollBy(dy); }
  bool holdsBackTouches() const override { return !enabled_; }
  const Node* itemParent() const override { return inner_ ? inner_ : this; }

  // Adds to the inner container and lays it out again.
  Node* addChild(std::unique_ptr<Node> child) override;
  // Removes (with clean-up: actions, timers, listeners) every item of the inner container.
  void removeAllChildren() override;
  Node* innerContainer() const { return inner_; }
  // The inner container's size; at least the scroll view's own size.
  void setInnerContainerSize(Size size);
  Size innerContainerSize() const;
  void setLayoutType(LayoutType type);
  LayoutType layoutType() const { return layout_; }
  void setContentSize(Size size) override;
  // The least touch size may have changed: the rows are spaced again.
  void onLaidOut() override { doLayout(); }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { assign(enabled_, enabled); }
  // Scrolling: 0 shows the top of the inner container; grows downwards, clamped.
  float scrollOffset() const { return offset_; }
  void scrollBy(float dy);
  void scrollToTop();
  // Lays the items out again (after an item's size changed).
  void doLayout();
  const std::string& background() const { return background_; }
  void setBackground(const std::string& image) { assign(background_, image); }

 private:
  Node* inner_ = nullptr;
  LayoutType layout_ = LayoutType::None;
  bool enabled_ = true;
  float offset_ = 0;
  std::string background_;
};

}  // namespace engine
