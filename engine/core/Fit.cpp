#include "engine/core/Fit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Dock.h"
#include "engine/core/Node.h"

namespace engine {

namespace {

// Within a hundredth of a unit two boxes only touch, and a box is still inside.
constexpr float kSlack = 0.01f;
// The fit steps down from the cover scale by this share until the content fits, then halves
// the last step this many times.
constexpr float kStep = 0.01f;
constexpr int kRefinements = 10;
constexpr float kLeastShare = 0.25f;

struct Piece {
  const Node* node;
  Rect box;
};

struct Pieces {
  std::vector<Piece> content;
  std::vector<Piece> clear;
  std::vector<Piece> docked;
};

bool hasArea(const Rect& r) { return r.size.width > 0 && r.size.height > 0; }

bool overlaps(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() - kSlack && b.minX() < a.maxX() - kSlack &&
         a.minY() < b.maxY() - kSlack && b.minY() < a.maxY() - kSlack;
}

bool inside(const Rect& box, const Rect& area) {
  return box.minX() >= area.minX() - kSlack && box.minY() >= area.minY() - kSlack &&
         box.maxX() <= area.maxX() + kSlack && box.maxY() <= area.maxY() + kSlack;
}

bool takesTaps(const Node* node) {
  return node->takesClicks() || node->takesFocus() || node->clipsChildren();
}

// A plain node is a container: it is what it holds, unless its scene file says otherwise.
bool isContainer(const Node* node) {
  const std::string_view kind = node->kindName();
  return kind == "node" || kind == "scene";
}

// A docked node keeps its room whether it is shown or not, so that a message or an invite
// coming and going never changes the scale of the screen under the player's finger.
void collectDocked(const Node* node, Pieces* out) {
  const Rect box = node->worldBoundingBox();
  if (hasArea(box) && !isContainer(node)) out->docked.push_back({node, box});
  if (node->clipsChildren()) return;
  for (const auto& child : node->children()) collectDocked(child.get(), out);
}

void collect(const Node* node, const Rect& design, Pieces* out) {
  if (node->dock()) {
    collectDocked(node, out);
    return;
  }
  if (node->fitRole() == FitRole::Backdrop) return;
  if (node->fitRole() == FitRole::Parked && node->isParked()) return;
  // Hidden content is asked for too (an invite's button that shows once the server has
  // answered), for the same reason as a hidden docked node.
  const Rect box = node->worldBoundingBox();
  const bool counts = !isContainer(node) || node->fitRole() == FitRole::KeepClear;
  // What lies wholly outside the design area waits out of sight (a parked panel).
  if (counts && hasArea(box) && overlaps(box, design)) {
    out->content.push_back({node, box});
    if (node->fitRole() == FitRole::KeepClear || takesTaps(node)) out->clear.push_back({node, box});
  }
  // A list's items scroll inside it: the list is what must be seen.
  if (node->clipsChildren()) return;
  for (const auto& child : node->children()) collect(child.get(), design, out);
}

std::string describe(const Node* node) {
  return std::string(node->kindName()) + " \"" + node->name() + "\"";
}

bool fitsAt(Node* graph, float scale, Size frame, Size design, float pixelsPerPoint) {
  const Rect visible = visibleAreaAt(scale, frame, design);
  layOutColumns(graph, kFingerPoints * pixelsPerPoint / scale);
  layOutDocked(graph, visible);
  return misfit(graph, visible, design).empty();
}

void coverBackdrop(Node* node, const Rect& visible) {
  const float base = node->backdropScale();
  node->setScale(base);
  const Rect box = node->worldBoundingBox();
  const Vec2 anchor = node->toWorld(Vec2(node->anchorPoint().x * node->contentSize().width,
                                         node->anchorPoint().y * node->contentSize().height));
  // How far the box must grow about its anchor for each of its edges to reach past the
  // visible area's.
  float grow = 1;
  auto need = [&grow](float toEdge, float toVisible) {
    if (toEdge > 0) grow = std::max(grow, toVisible / toEdge);
  };
  need(anchor.x - box.minX(), anchor.x - visible.minX());
  need(box.maxX() - anchor.x, visible.maxX() - anchor.x);
  need(anchor.y - box.minY(), anchor.y - visible.minY());
  need(box.maxY() - anchor.y, visible.maxY() - anchor.y);
  node->setScale(base * grow);
}

// Design units per unit of node's position: the scales of its ancestors below the scene.
float unitOfPosition(const Node* node) {
  float unit = 1;
  for (const Node* n = node->parent(); n && n->parent(); n = n->parent()) unit *= n->scale();
  return unit;
}

void spreadColumn(std::vector<Node*> column, float leastTouch) {
  std::sort(column.begin(), column.end(),
            [](const Node* a, const Node* b) { return a->columnBase().y > b->columnBase().y; });
  // Each node's centre where it stands without moving, and how tall a finger finds it.
  std::vector<float> centre;
  std::vector<float> reach;
  for (Node* node : column) {
    const float unit = unitOfPosition(node);
    const float h = node->contentSize().height * node->scale() * unit;
    const float below = (node->columnBase().y -
                         node->anchorPoint().y * node->contentSize().height * node->scale()) *
                        unit;
    centre.push_back(below + h / 2);
    reach.push_back(takesTaps(node) ? std::max(h, leastTouch) : h);
  }
  float grown = 0;
  std::vector<float> gap(column.size(), 0);
  for (std::size_t i = 1; i < column.size(); ++i) {
    const float spacing = centre[i - 1] - centre[i];
    gap[i] = std::max(spacing, (reach[i - 1] + reach[i]) / 2);
    grown += gap[i] - spacing;
  }
  float at = centre.empty() ? 0 : centre[0] + grown / 2;
  for (std::size_t i = 0; i < column.size(); ++i) {
    at -= gap[i];
    Node* node = column[i];
    const Vec2 moved(node->columnBase().x,
                     node->columnBase().y + (at - centre[i]) / unitOfPosition(node));
    if (!(moved == node->position())) node->setPosition(moved);
  }
}

void collectColumns(Node* node, std::vector<std::vector<Node*>>* columns) {
  // Columns are kept per parent: a name stands for one column among siblings.
  std::vector<std::pair<std::string, std::vector<Node*>>> here;
  for (const auto& child : node->children()) {
    if (child->isPendingDestruction()) continue;
    const std::string& name = child->column();
    if (!name.empty()) {
      auto it =
          std::find_if(here.begin(), here.end(), [&](const auto& c) { return c.first == name; });
      if (it == here.end()) {
        here.push_back({name, {child.get()}});
      } else {
        it->second.push_back(child.get());
      }
    }
    collectColumns(child.get(), columns);
  }
  for (auto& entry : here) columns->push_back(std::move(entry.second));
}

}  // namespace

void layOutColumns(Node* graph, float leastTouch) {
  if (graph == nullptr) return;
  std::vector<std::vector<Node*>> columns;
  collectColumns(graph, &columns);
  for (auto& column : columns) spreadColumn(std::move(column), leastTouch);
}

float coverScale(Size frame, Size design) {
  if (design.width <= 0 || design.height <= 0) return 1;
  return std::max(frame.width / design.width, frame.height / design.height);
}

Rect visibleAreaAt(float scale, Size frame, Size design) {
  if (!(scale > 0)) return Rect(0, 0, design.width, design.height);
  float w = frame.width / scale;
  float h = frame.height / scale;
  if (scale >= coverScale(frame, design)) {
    w = std::min(w, design.width);
    h = std::min(h, design.height);
  }
  return Rect((design.width - w) / 2, (design.height - h) / 2, w, h);
}

std::string misfit(const Node* graph, const Rect& visible, Size design) {
  if (graph == nullptr) return "";
  Pieces pieces;
  collect(graph, Rect(0, 0, design.width, design.height), &pieces);
  for (const Piece& piece : pieces.content) {
    if (!inside(piece.box, visible)) return describe(piece.node) + " is cut off";
  }
  for (const Piece& docked : pieces.docked) {
    if (!inside(docked.box, visible)) return describe(docked.node) + " is cut off";
    for (const Piece& clear : pieces.clear) {
      if (overlaps(docked.box, clear.box))
        return describe(docked.node) + " lies over " + describe(clear.node);
    }
  }
  return "";
}

float fitScale(Node* graph, Size frame, Size design, float pixelsPerPoint) {
  const float cover = coverScale(frame, design);
  if (graph == nullptr || !(cover > 0)) return cover;  // no frame yet: nothing to fit
  if (fitsAt(graph, cover, frame, design, pixelsPerPoint)) return cover;
  const float least = cover * kLeastShare;
  float bad = cover;
  float good = 0;
  for (float share = 1 - kStep; share >= kLeastShare - 1e-6f; share -= kStep) {
    const float scale = cover * share;
    if (fitsAt(graph, scale, frame, design, pixelsPerPoint)) {
      good = scale;
      break;
    }
    bad = scale;
  }
  if (good <= 0) return least;
  for (int i = 0; i < kRefinements; ++i) {
    const float middle = (good + bad) / 2;
    if (fitsAt(graph, middle, frame, design, pixelsPerPoint)) {
      good = middle;
    } else {
      bad = middle;
    }
  }
  return good;
}

Vec2 restingPlace(const Rect& visible, bool inView) {
  return Vec2(visible.midX(), visible.midY() + (inView ? 0 : visible.size.height));
}

void layOutParked(Node* graph, const Rect& visible) {
  if (graph == nullptr || graph->isPendingDestruction()) return;
  if (graph->fitRole() == FitRole::Parked && graph->runningActionCount() == 0) {
    const Vec2 rest = restingPlace(visible, !graph->isParked());
    const Vec2 origin = graph->parent() ? graph->parent()->toWorld(Vec2(0, 0)) : Vec2(0, 0);
    const float unit = unitOfPosition(graph);
    if (unit > 0) {
      const Vec2 at((rest.x - origin.x) / unit, (rest.y - origin.y) / unit);
      if (!(at == graph->position())) graph->setPosition(at);
    }
  }
  for (const auto& child : graph->children()) layOutParked(child.get(), visible);
}

void layOutBackdrops(Node* graph, const Rect& visible) {
  if (graph == nullptr || graph->isPendingDestruction()) return;
  if (graph->fitRole() == FitRole::Backdrop) coverBackdrop(graph, visible);
  for (const auto& child : graph->children()) layOutBackdrops(child.get(), visible);
}

}  // namespace engine
