#pragma once
// Node paths as automation writes them: NAME[/child/...]. NAME is found anywhere under the
// root (it must be unique there), then each further part is a direct child; the items of a
// scroll view count as its children. The script runner and the test fixtures find nodes this
// one way, so a test and a script mean the same node by the same path.

#include <string>
#include <vector>

namespace engine {

class Node;

// Every node named name in the graph under root (root itself not included), depth first.
std::vector<Node*> findNamed(Node* root, const std::string& name);
// A direct child by name; the items of a scroll view count as its children.
Node* childNamed(Node* node, const std::string& name);
// Follows "a/b/..." from node through direct children (as childNamed); empty parts are
// skipped, so "" is node itself.
// nullptr when a part is missing.
Node* childByPath(Node* node, const std::string& path);
// The node at path under root; nullptr with the reason in whyNot (no such name, several
// nodes of that name, or a missing child) when there is none.
Node* findNode(Node* root, const std::string& path, std::string* whyNot = nullptr);
// The node's path from its scene, for messages ("root/pauseMenu/homeButton").
std::string pathOf(const Node* node);

}  // namespace engine
