#include "engine/ui/Keyboard.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/EditBox.h"

namespace engine {

namespace {

struct Focus : EngineExtension {
  EditBox* box = nullptr;
};

const char kFocusKey = 0;

std::unique_ptr<EngineExtension> makeFocus() { return std::make_unique<Focus>(); }

}  // namespace

EditBox* focusedEditBox() {
  auto* focus = static_cast<Focus*>(findExtension(&kFocusKey));
  return focus ? focus->box : nullptr;
}

void setFocusedEditBox(EditBox* box) {
  // Clearing the focus never brings an engine (or its focus) to life.
  if (box == nullptr) {
    if (auto* focus = static_cast<Focus*>(findExtension(&kFocusKey))) focus->box = nullptr;
    return;
  }
  static_cast<Focus&>(extension(&kFocusKey, makeFocus)).box = box;
}

namespace {

void collectEditBoxes(Node* node, std::vector<EditBox*>* boxes) {
  // The focus is an edit box's: it takes the typed text.
  if (auto* box = dynamic_cast<EditBox*>(node)) boxes->push_back(box);
  for (const auto& child : node->children()) collectEditBoxes(child.get(), boxes);
}

// The edit box after current in graph order that can take the focus, wrapping around.
EditBox* nextEditBox(EditBox* current) {
  Scene* scene = sceneManager().runningScene();
  if (!scene) return nullptr;
  std::vector<EditBox*> boxes;
  collectEditBoxes(scene, &boxes);
  auto at = std::find(boxes.begin(), boxes.end(), current);
  std::size_t start = at == boxes.end() ? 0 : static_cast<std::size_t>(at - boxes.begin()) + 1;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    EditBox* box = boxes[(start + k) % boxes.size()];
    if (box != current && box->isEnabled() && box->isVisibleInTree()) return box;
  }
  return nullptr;
}

}  // namespace

bool pressKey(KeyCode key) {
  SceneManager& manager = sceneManager();
  if (manager.inTransition()) return false;
  if (EditBox* box = focusedEditBox()) {
    switch (key) {
      case KeyCode::Backspace:
        box->deleteBackward();
        return true;
      case KeyCode::Tab:
        if (EditBox* next = nextEditBox(box)) {
          box->setFocused(false);
          next->setFocused(true);
        }
        return true;
      case KeyCode::Enter:
      case KeyCode::Escape:
        box->setFocused(false);
        return true;
      case KeyCode::Other:
        return false;
      default:
        box->insertText(std::string(
            1, static_cast<char>('1' + (static_cast<int>(key) - static_cast<int>(KeyCode::Num1)))));
        return true;
    }
  }
  Scene* scene = manager.runningScene();
  return scene && scene->onKeyPressed(key);
}

}  // namespace engine
