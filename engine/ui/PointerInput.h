#pragma once
// The pointer logic every windowed backend shares: one press at a time (a mouse button or a
// finger) becomes the engine's touch in design coordinates (through the scene manager's
// mapping, so a tap lands where it was drawn); a press that moves far enough along a widget
// that takes drags (a scroll view) becomes a drag of it instead, and the wheel drags the one
// under the pointer. Positions come in frame pixels. It keeps no pointer to a node from one event to the
// next without finding it in the running scene again.

#include "engine/core/Geometry.h"

namespace engine {

class Node;

class PointerInput {
 public:
  // How far (design units) a press must move along a scroll view before it becomes a drag
  // that scrolls instead of a touch.
  static constexpr float kDragThreshold = 12.0f;
  // Design units scrolled by one notch of the wheel.
  static constexpr float kWheelStep = 48.0f;

  void press(Vec2 framePoint);
  void move(Vec2 framePoint);
  void release(Vec2 framePoint);
  // Ends the press in progress, if any, as cancelled (the window lost the focus).
  void cancel();
  // notches > 0: the wheel turned away from the user (up), which scrolls the list down.
  void wheel(Vec2 framePoint, float notches);
  bool pressed() const { return pressed_; }

 private:
  // The widget drawn topmost that takes a drag at a design point, or nullptr.
  static Node* draggableAt(Vec2 design);
  static bool inRunningScene(const Node* view);

  bool pressed_ = false;
  // A press that began over a scroll view may turn into a drag of it.
  Node* dragView_ = nullptr;
  bool dragging_ = false;
  Vec2 pressAt_;
  Vec2 lastDrag_;
};

}  // namespace engine
