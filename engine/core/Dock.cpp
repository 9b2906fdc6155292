/*
 * Translates dock names to edges and back, and moves docked nodes to the edges of the visible
 * area. layOutDocked walks the tree and calls place for each node that has a dock; place turns the
 * wanted edge from scene coordinates into the parent's units.
 */
#include "engine/core/Dock.h"

#include <array>
#include <utility>

#include "engine/core/Node.h"

namespace engine {

namespace {

using Horizontal = Dock::Horizontal;
using Vertical = Dock::Vertical;

struct DockName {
  const char* name;
  Horizontal horizontal;
  Vertical vertical;
};

// Both named and name read this table, so the two directions cannot disagree. It holds every pair
// of edges except Free with Free.
constexpr std::array<DockName, 8> kNames = {{
    {"left", Horizontal::Left, Vertical::Free},
    {"right", Horizontal::Right, Vertical::Free},
    {"top", Horizontal::Free, Vertical::Top},
    {"bottom", Horizontal::Free, Vertical::Bottom},
    {"top-left", Horizontal::Left, Vertical::Top},
    {"top-right", Horizontal::Right, Vertical::Top},
    {"bottom-left", Horizontal::Left, Vertical::Bottom},
    {"bottom-right", Horizontal::Right, Vertical::Bottom},
}};

// Design units per unit of node's position: the scales of its ancestors below the scene.
float unitOfPosition(const Node* node) {
  float unit = 1;
  // Stops before the topmost node, so the scene's own scale is left out. Ancestors scaled 2 and
  // 0.5 give a unit of 1.
  for (const Node* n = node->parent(); n && n->parent(); n = n->parent()) unit *= n->scale();
  return unit;
}

// The position is worked out from the visible area alone, never from where the node was, so
// laying out again gives the very same numbers.
void place(Node* node, const Dock& dock, const Rect& visible) {
  const float unit = unitOfPosition(node);
  // Written this way round so that NaN is turned away along with zero and negative scales; the
  // unit is a divisor below.
  if (!(unit > 0)) return;
  const Vec2 origin = node->parent() ? node->parent()->toWorld(Vec2(0, 0)) : Vec2(0, 0);
  const Vec2 anchor = node->anchorPoint();
  const float w = node->contentSize().width * node->scale();
  const float h = node->contentSize().height * node->scale();
  // Starts from the present position, so an axis that is Free keeps its value.
  Vec2 position = node->position();
  // With visible left edge 0, margin 10, parent origin 100, unit 2, anchor 0.5 and w 40, x is (0 +
  // 10 - 100) / 2 + 20 = -25. The anchor then lies at 100 - 50 = 50 and the left edge, 40 further
  // left, at 10.
  if (dock.horizontal == Horizontal::Left)
    position.x = (visible.minX() + dock.margin.x - origin.x) / unit + anchor.x * w;
  if (dock.horizontal == Horizontal::Right)
    position.x = (visible.maxX() - dock.margin.x - origin.x) / unit - (1 - anchor.x) * w;
  if (dock.vertical == Vertical::Bottom)
    position.y = (visible.minY() + dock.margin.y - origin.y) / unit + anchor.y * h;
  if (dock.vertical == Vertical::Top)
    position.y = (visible.maxY() - dock.margin.y - origin.y) / unit - (1 - anchor.y) * h;
  if (!(position == node->position())) node->setPosition(position);
}

}  // namespace

std::optional<Dock> Dock::named(std::string_view name) {
  for (const DockName& entry : kNames) {
    if (name == entry.name) {
      Dock dock;
      dock.horizontal = entry.horizontal;
      dock.vertical = entry.vertical;
      return dock;
    }
  }
  return std::nullopt;
}

std::string Dock::name() const {
  for (const DockName& entry : kNames) {
    if (entry.horizontal == horizontal && entry.vertical == vertical) return entry.name;
  }
  // Reached when both axes are Free. named does not accept this word and returns nullopt for it.
  return "none";
}

void layOutDocked(Node* node, const Rect& visible) {
  if (node == nullptr || node->isPendingDestruction()) return;
  if (const std::optional<Dock>& dock = node->dock()) place(node, *dock, visible);
  // Children come after their parent because place reads the parent's origin, which may just have
  // moved. A node pending destruction is skipped with its whole subtree.
  for (const auto& child : node->children()) layOutDocked(child.get(), visible);
}

}  // namespace engine
