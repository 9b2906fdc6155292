#include "engine/core/AccessibilityTree.h"

#include <algorithm>
#include <memory>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"

namespace engine {

namespace {

// Below this opacity a subtree is not seen, so it is not told either.
constexpr float kUnseen = 1.0f / 512.0f;

std::vector<Node*> inDrawingOrder(const Node& node) {
  std::vector<Node*> order;
  order.reserve(node.children().size());
  for (const auto& child : node.children()) order.push_back(child.get());
  std::stable_sort(order.begin(), order.end(),
                   [](const Node* a, const Node* b) { return a->zOrder() < b->zOrder(); });
  return order;
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Walks the visible part of a graph; a button or a field is one item, its children its look.
// within is what of the design area can be seen there (the visible area, a list's bounds).
template <class Visit>
void walk(const Scene& scene, Node& node, const Rect& within, Visit&& visit) {
  if (!node.isVisible() || node.opacity() <= kUnseen) return;
  const Rect world = node.worldBoundingBox();
  AccessibleItem item;
  const bool described = scene.describeNode(node, &item) || node.describeAccessible(&item);
  // A text without a size is drawn around its anchor: there it is seen, or not.
  const bool seen = world.size.width > 0 && world.size.height > 0
                        ? overlaps(world, within)
                        : item.role == AccessibleRole::Text &&
                              within.containsPoint(Vec2(world.midX(), world.midY()));
  if (described && item.role != AccessibleRole::None && seen) {
    if (!visit(node, item, world)) return;
  }
  if (described && item.role != AccessibleRole::Text) return;
  Rect inner = within;
  if (node.clipsChildren()) {
    const float x0 = std::max(within.minX(), world.minX());
    const float y0 = std::max(within.minY(), world.minY());
    inner = Rect(x0, y0, std::min(within.maxX(), world.maxX()) - x0,
                 std::min(within.maxY(), world.maxY()) - y0);
  }
  for (Node* child : inDrawingOrder(node)) walk(scene, *child, inner, visit);
}

}  // namespace

std::vector<AccessibleItem> AccessibilityTree::collect() {
  std::vector<AccessibleItem> items;
  SceneManager& manager = sceneManager();
  Scene* scene = manager.runningScene();
  if (!scene || manager.inTransition()) return items;
  walk(*scene, *scene, manager.visibleRect(),
       [&](Node& node, AccessibleItem& item, const Rect& world) {
         item.id = node.accessibleId();
         const Vec2 topLeft = manager.designToFrame(Vec2(world.minX(), world.maxY()));
         const Vec2 bottomRight = manager.designToFrame(Vec2(world.maxX(), world.minY()));
         item.box = {topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
         if (item.role == AccessibleRole::Text) item.live = node.isAccessibleLive();
         items.push_back(std::move(item));
         return true;
       });
  return items;
}

bool AccessibilityTree::activate(std::uint64_t id) {
  SceneManager& manager = sceneManager();
  Scene* scene = manager.runningScene();
  if (!scene || manager.inTransition()) return false;
  Node* found = nullptr;
  AccessibleItem what;
  walk(*scene, *scene, manager.visibleRect(), [&](Node& node, AccessibleItem& item, const Rect&) {
    if (node.accessibleId() != id) return true;
    found = &node;
    what = item;
    return false;
  });
  if (!found || !what.enabled || what.role == AccessibleRole::Text) return false;
  if (found->takesClicks()) return found->click();
  // Anything else takes the tap a finger would give it: a field its focus, a board cell its
  // move.
  const Rect world = found->worldBoundingBox();
  touches().tap(Vec2(world.midX(), world.midY()));
  return true;
}

}  // namespace engine
