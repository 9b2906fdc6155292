#pragma once
// What the scene on show says to assistive technology: its visible buttons, texts and text
// fields in drawing order, each from the widget's own description (Node::describeAccessible)
// or, for a node that is no widget (a board cell), from its scene's. Activating an item does
// what a tap on it does. It keeps no pointer to a node: an item is found again by its id.

#include <cstdint>
#include <vector>

#include "engine/core/AccessibleItem.h"

namespace engine {

class AccessibilityTree {
 public:
  // The items of the running scene; none during a transition (nothing takes input then).
  static std::vector<AccessibleItem> collect();
  // Does what a tap on the item with this id would: clicks a button, focuses a field, taps
  // the middle of anything else. False when it is not on screen or cannot take input now.
  static bool activate(std::uint64_t id);
};

}  // namespace engine
