#include "engine/ui/Keyboard.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"

namespace engine {

namespace {

struct Focus : EngineExtension {
  Node* node = nullptr;
};

// The address of this constant is the extension's key, so every lookup must pass &kFocusKey and
// not a copy.
const char kFocusKey = 0;

std::unique_ptr<EngineExtension> makeFocus() { return std::make_unique<Focus>(); }

}  // namespace

Node* focusedNode() {
  auto* focus = static_cast<Focus*>(findExtension(&kFocusKey));
  return focus ? focus->node : nullptr;
}

void setFocusedNode(Node* node) {
  // Clearing the focus never brings an engine (or its focus) to life.
  auto* focus = static_cast<Focus*>(findExtension(&kFocusKey));
  if (node == nullptr && focus == nullptr) return;
  if (focus == nullptr) focus = &static_cast<Focus&>(extension(&kFocusKey, makeFocus));
  if (focus->node == node) return;
  // Both boxes look different now (the caret, the highlight): their scenes are drawn again.
  if (focus->node) focus->node->markChanged();
  focus->node = node;
  if (node) node->markChanged();
}

namespace {

// The widgets that can take the focus now, and current, in graph order.
void collectFocusable(Node* node, const Node* current, std::vector<Node*>* found) {
  // current is listed even when it no longer takes the focus, so that its place in the order is
  // known and the search can go on from there.
  if (node == current || node->takesFocus()) found->push_back(node);
  for (const auto& child : node->children()) collectFocusable(child.get(), current, found);
}

// The widget after current in graph order that can take the focus, wrapping around.
Node* nextFocusable(Node* current) {
  Scene* scene = sceneManager().runningScene();
  if (!scene) return nullptr;
  std::vector<Node*> widgets;
  collectFocusable(scene, current, &widgets);
  auto at = std::find(widgets.begin(), widgets.end(), current);
  std::size_t start = at == widgets.end() ? 0 : static_cast<std::size_t>(at - widgets.begin()) + 1;
  // With three widgets and current at index 2, start is 3 and the indices tried are 0, 1 and 2,
  // the last being current itself, which is skipped.
  for (std::size_t k = 0; k < widgets.size(); ++k) {
    Node* widget = widgets[(start + k) % widgets.size()];
    if (widget != current && widget->takesFocus()) return widget;
  }
  return nullptr;
}

// Enter: on to the next field of the form, or the form's button (its own click, so a disabled
// button does nothing), else the end of the editing. A target that cannot take the focus now
// (hidden, disabled) ends the editing rather than leaving it in a field that cannot be seen.
void enterIn(Node* widget) {
  Node* target = widget->returnTarget();
  if (target && target->takesFocus()) {
    setFocusedNode(target);
    return;
  }
  // The keyboard is put away first: the click may replace the scene, or focus a field itself.
  setFocusedNode(nullptr);
  if (target && target->takesClicks()) target->click();
}

}  // namespace

bool pressKey(KeyCode key) {
  SceneManager& manager = sceneManager();
  if (manager.inTransition()) return false;
  manager.noteActivity();
  if (Node* widget = focusedNode()) {
    switch (key) {
      case KeyCode::Backspace:
        widget->deleteBackward();
        return true;
      case KeyCode::Tab:
        if (Node* next = nextFocusable(widget)) setFocusedNode(next);
        return true;
      case KeyCode::Enter:
        enterIn(widget);
        return true;
      case KeyCode::Escape:
        setFocusedNode(nullptr);
        return true;
      case KeyCode::Other:
        return false;
      default:
        widget->insertText(std::string(
            1, static_cast<char>('1' + (static_cast<int>(key) - static_cast<int>(KeyCode::Num1)))));
        return true;
    }
  }
  Scene* scene = manager.runningScene();
  return scene && scene->onKeyPressed(key);
}

}  // namespace engine
