/*
 * Finds nodes of the scene graph by name or path and builds a node's path for messages. findNode
 * searches the whole graph for the first part only, then steps down one child at a time through
 * childNamed, so a path starts at a uniquely named node instead of spelling out the way from the
 * root. When several nodes match, its message lists the pathOf of each to tell them apart.
 */
#include "engine/automation/NodePath.h"

#include "engine/core/Node.h"
#include "engine/core/Scene.h"

namespace engine {

namespace {

// Goes on into a node that matched, so a node nested in one of the same name is found too and
// makes that name ambiguous for findNode.
void collectNamed(Node* node, const std::string& name, std::vector<Node*>* found) {
  for (const auto& child : node->children()) {
    if (child->name() == name) found->push_back(child.get());
    collectNamed(child.get(), name, found);
  }
}

// Keeps empty parts: "a//b" gives "a", "", "b", and "" gives one empty part. The result is never
// empty, so findNode may read parts[0] unchecked.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::vector<Node*> findNamed(Node* root, const std::string& name) {
  std::vector<Node*> found;
  if (root) collectNamed(root, name, &found);
  return found;
}

Node* childNamed(Node* node, const std::string& name) {
  // A widget's items (a scroll view's) are named as its own children.
  if (Node* item = node->itemParent()->getChildByName(name)) return item;
  return node->getChildByName(name);
}

Node* childByPath(Node* node, const std::string& path) {
  if (path.empty()) return node;
  for (const std::string& part : splitPath(path)) {
    if (!node) break;
    if (!part.empty()) node = childNamed(node, part);
  }
  return node;
}

Node* findNode(Node* root, const std::string& path, std::string* whyNot) {
  std::string ignored;
  std::string& why = whyNot ? *whyNot : ignored;
  if (!root) {
    why = "no running scene";
    return nullptr;
  }
  const std::vector<std::string> parts = splitPath(path);
  const std::vector<Node*> matches = findNamed(root, parts[0]);
  if (matches.empty()) {
    const auto* scene = dynamic_cast<const Scene*>(root);
    const std::string where = scene ? scene->className() : pathOf(root);
    why = "no node named \"" + parts[0] + "\" in " + where;
    return nullptr;
  }
  if (matches.size() > 1) {
    std::string list;
    for (Node* m : matches) list += (list.empty() ? "" : ", ") + pathOf(m);
    why = std::to_string(matches.size()) + " nodes named \"" + parts[0] + "\" (" + list + ")";
    return nullptr;
  }
  Node* node = matches[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    Node* child = childNamed(node, parts[i]);
    if (!child) {
      why = "no child \"" + parts[i] + "\" in " + pathOf(node);
      return nullptr;
    }
    node = child;
  }
  return node;
}

std::string pathOf(const Node* node) {
  std::string path;
  // The scene itself is left out of the path; a null node gives "".
  for (const Node* n = node; n && !dynamic_cast<const Scene*>(n); n = n->parent()) {
    std::string part = n->name().empty() ? "(unnamed)" : n->name();
    path = path.empty() ? part : part + "/" + path;
  }
  return path;
}

}  // namespace engine
