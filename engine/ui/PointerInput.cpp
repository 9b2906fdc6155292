/*
 * Turns the presses, moves and wheel turns of a pointer into touches or drags in design
 * coordinates. A press always starts as a touch; once it has moved far enough vertically over a
 * draggable node, the touch is cancelled and later moves go to that node. Moves and releases
 * without a press before them are ignored, and release and cancel both clear the press state.
 */
#include "engine/ui/PointerInput.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"

namespace engine {

namespace {

Vec2 toDesign(Vec2 framePoint) { return sceneManager().frameToDesign(framePoint); }

// Each match overwrites the one before, so a matching child wins over its parent and a later-drawn
// sibling over an earlier one. An invisible node rules out its whole subtree.
void findDraggable(Node* node, Vec2 design, Node** found) {
  if (!node->isVisible()) return;
  if (node->takesDragAt(design)) *found = node;
  // In drawing order, so that the last match is the one drawn topmost.
  std::vector<Node*> children;
  children.reserve(node->children().size());
  for (const auto& child : node->children()) children.push_back(child.get());
  std::stable_sort(children.begin(), children.end(),
                   [](const Node* a, const Node* b) { return a->zOrder() < b->zOrder(); });
  for (Node* child : children) findDraggable(child, design, found);
}

// wanted is only compared by address and never dereferenced, so it may point to a node that has
// already been destroyed.
bool contains(const Node* node, const Node* wanted) {
  if (node == wanted) return true;
  for (const auto& child : node->children()) {
    if (contains(child.get(), wanted)) return true;
  }
  return false;
}

}  // namespace

void PointerInput::press(Vec2 framePoint) {
  pressed_ = true;
  dragging_ = false;
  pressAt_ = lastDrag_ = toDesign(framePoint);
  dragView_ = draggableAt(pressAt_);
  touches().touchBegan(pressAt_);
}

void PointerInput::move(Vec2 framePoint) {
  if (!pressed_) return;
  Vec2 at = toDesign(framePoint);
  // Must come before any use of dragView_, as the node may have left the scene since the last
  // event.
  if (dragView_ && !inRunningScene(dragView_)) dragView_ = nullptr;
  if (dragView_ && !dragging_ && std::fabs(at.y - pressAt_.y) >= kDragThreshold) {
    // From here on the press scrolls: whatever it pressed (a list button) lets go without
    // a click.
    dragging_ = true;
    touches().touchCancelled();
  }
  // The first drag covers the whole way from the press: pressed at y 100 and moved to 113, it
  // passes 13, not just the part beyond the threshold. If the node goes away in mid-drag,
  // dragging_ stays set, so the cancelled touch gets no further moves.
  if (dragging_) {
    // Dragging up (y grows) brings the lower items into view: the offset grows.
    if (dragView_) dragView_->dragBy(at.y - lastDrag_.y);
    lastDrag_ = at;
    return;
  }
  touches().touchMoved(at);
}

void PointerInput::release(Vec2 framePoint) {
  if (!pressed_) return;
  Vec2 at = toDesign(framePoint);
  if (!dragging_) touches().touchEnded(at);
  pressed_ = false;
  dragView_ = nullptr;
  dragging_ = false;
}

void PointerInput::cancel() {
  if (!pressed_) return;
  if (!dragging_) touches().touchCancelled();
  pressed_ = false;
  dragView_ = nullptr;
  dragging_ = false;
}

void PointerInput::wheel(Vec2 framePoint, float notches) {
  if (notches == 0 || sceneManager().inTransition()) return;
  // One notch up gives dragBy(-48), which lowers a scroll view's offset towards its top.
  if (Node* view = draggableAt(toDesign(framePoint))) view->dragBy(-notches * kWheelStep);
}

Node* PointerInput::draggableAt(Vec2 design) {
  Scene* scene = sceneManager().runningScene();
  if (!scene || sceneManager().inTransition()) return nullptr;
  Node* found = nullptr;
  findDraggable(scene, design, &found);
  return found;
}

bool PointerInput::inRunningScene(const Node* view) {
  Scene* scene = sceneManager().runningScene();
  return scene && contains(scene, view);
}

}  // namespace engine
