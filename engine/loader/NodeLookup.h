#pragma once
// The one way a screen finds the nodes of its scene file: by exact name among the direct
// children of a parent, as the kind the screen uses. A node that is missing or of another
// kind is logged with the scene file, the parent and the node, and the lookup remembers it,
// so the screen's initialisation can fail as a whole instead of using a null node later.

#include <string>
#include <string_view>

#include "engine/core/Node.h"
#include "engine/platform/Log.h"

namespace engine {

class NodeLookup {
 public:
  // sceneFile names the scene in the messages ("creator/GameScene.json").
  explicit NodeLookup(std::string sceneFile) : sceneFile_(std::move(sceneFile)) {}

  // The direct child name of parent as a T, or nullptr (logged) when there is none of that
  // kind; parentName is how the message calls the parent ("root", "pauseMenu").
  template <class T>
  T* find(const Node* parent, std::string_view name, std::string_view parentName = "root") {
    Node* node = parent ? parent->getChildByName(name) : nullptr;
    T* typed = dynamic_cast<T*>(node);
    if (!typed) {
      allFound_ = false;
      log("%s: node \"%.*s\" under \"%.*s\" is %s", sceneFile_.c_str(),
          static_cast<int>(name.size()), name.data(), static_cast<int>(parentName.size()),
          parentName.data(), node ? "of another kind" : "missing");
    }
    return typed;
  }

  // True while every lookup so far found its node.
  bool allFound() const { return allFound_; }

 private:
  std::string sceneFile_;
  bool allFound_ = true;
};

}  // namespace engine
