#pragma once
// Holds a node to an edge or a corner of the visible area of the display, a margin in. The
// design area is scaled to cover the frame and what overflows is cut off, so a node placed at
// fixed design coordinates near an edge falls outside on some shapes of screen; a docked node
// is placed again from the visible area whenever a scene comes in or the frame changes.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/Geometry.h"

namespace engine {

class Node;

struct Dock {
  enum class Horizontal { Free, Left, Right };
  enum class Vertical { Free, Bottom, Top };
  Horizontal horizontal = Horizontal::Free;
  Vertical vertical = Vertical::Free;
  // How far the node's bounding box stays in from the edges it is held to, in design units
  // (x from the left or right edge, y from the bottom or top edge).
  Vec2 margin;

  // "left", "right", "top", "bottom", "top-left", "top-right", "bottom-left" or
  // "bottom-right"; nullopt for any other name.
  static std::optional<Dock> named(std::string_view name);
  // The name as scene files spell it.
  std::string name() const;
  constexpr bool operator==(const Dock&) const = default;
};

// Places node, and every docked node under it (parents before their children), from the
// visible area (design units, in the scene's coordinates): on each axis that its dock names,
// its bounding box is moved to margin in from that edge; the other axis keeps its position. A
// node with no size has its anchor point placed so.
void layOutDocked(Node* node, const Rect& visible);

}  // namespace engine
