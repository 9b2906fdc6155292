#pragma once
// One element of what a screen reader is told about the screen: a button, a text or a text
// field of the scene on show, with its name, state and place. Plain data, made by
// AccessibilityTree from the scene graph and handed to a backend that keeps an accessibility
// tree beside its drawing (the page's DOM).

#include <cstdint>
#include <string>

#include "engine/core/ScenePainter.h"

namespace engine {

enum class AccessibleRole { None, Button, Text, Field };

struct AccessibleItem {
  std::uint64_t id = 0;  // the node's accessible id: the same node keeps it while it lives
  AccessibleRole role = AccessibleRole::None;
  std::string name;       // a button's title, a text's words, a field's label
  std::string value;      // a field's text as shown (a password's dots)
  bool enabled = true;    // a button or field that takes input now
  bool live = false;      // a text whose changes are announced as they happen
  ScenePainter::Box box;  // where it is drawn, in frame pixels (y down)
  bool operator==(const AccessibleItem&) const = default;
};

}  // namespace engine
