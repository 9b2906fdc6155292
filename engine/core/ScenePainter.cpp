#include "engine/core/ScenePainter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"

namespace engine {

namespace {

// Below this opacity nothing of a subtree can be seen.
constexpr float kInvisible = 1.0f / 512.0f;

// A node's children in drawing order: ascending z, equal z in the order they were added.
// Most nodes keep every child at one z, so the common case copies nothing.
class DrawOrder {
 public:
  explicit DrawOrder(const Node* node) : children_(node->children()) {
    int z = 0;
    bool first = true;
    for (const auto& child : children_) {
      if (!first && child->zOrder() < z) {
        sorted_ = true;
        break;
      }
      z = child->zOrder();
      first = false;
    }
    if (sorted_) {
      order_.reserve(children_.size());
      for (const auto& child : children_) order_.push_back(child.get());
      std::stable_sort(order_.begin(), order_.end(),
                       [](const Node* a, const Node* b) { return a->zOrder() < b->zOrder(); });
    }
  }
  std::size_t size() const { return children_.size(); }
  Node* operator[](std::size_t i) const { return sorted_ ? order_[i] : children_[i].get(); }

 private:
  const std::vector<std::unique_ptr<Node>>& children_;
  bool sorted_ = false;
  std::vector<Node*> order_;
};

}  // namespace

int ScenePainter::nineSliceInset(int imageWidth, int imageHeight) {
  return std::max(0, std::min(imageWidth, imageHeight) / 4);
}

void ScenePainter::beginMapping(const Scene* scene) {
  SceneManager& manager = sceneManager();
  if (scene == nullptr) scene = manager.sceneOnScreen();
  pixelsPerUnit_ = manager.scaleOf(scene);
  const Rect visible = manager.visibleRectOf(scene);
  originX_ = -visible.minX() * pixelsPerUnit_;
  originY_ = manager.frameSize().height + visible.minY() * pixelsPerUnit_;
  resetClip();
}

ScenePainter::Box ScenePainter::toFrame(Rect design) const {
  return {originX_ + design.minX() * pixelsPerUnit_, originY_ - design.maxY() * pixelsPerUnit_,
          design.size.width * pixelsPerUnit_, design.size.height * pixelsPerUnit_};
}

void ScenePainter::drawScreen() {
  SceneManager& manager = sceneManager();
  beginMapping(nullptr);
  Scene* scene = manager.inTransition() ? manager.sceneOnScreen() : manager.runningScene();
  if (scene) drawScene(scene);
  if (manager.inTransition()) {
    float fade = std::clamp(manager.fadeAmount(), 0.0f, 1.0f);
    if (fade > 0) fill(frameBox(), Color::black(), fade);
  }
}

void ScenePainter::drawScene(Scene* scene) {
  beginMapping(scene);
  if (!scene->isVisible()) return;
  // The scene's coordinates are the design coordinates: its children are placed directly.
  PaintPlace root;
  root.opacity = std::clamp(scene->opacity(), 0.0f, 1.0f);
  if (root.opacity <= kInvisible) return;
  DrawOrder order(scene);
  for (std::size_t i = 0; i < order.size(); ++i) drawNode(order[i], root);
}

void ScenePainter::drawNode(Node* node, const PaintPlace& parent) {
  if (!node->isVisible()) return;
  PaintPlace place;
  place.opacity = parent.opacity * std::clamp(node->opacity(), 0.0f, 1.0f);
  if (place.opacity <= kInvisible) return;
  const Rect box = node->boundingBox();
  const Rect world(parent.x + box.minX() * parent.scale, parent.y + box.minY() * parent.scale,
                   box.size.width * parent.scale, box.size.height * parent.scale);
  place.x = world.minX();
  place.y = world.minY();
  place.scale = parent.scale * node->scale();

  // A node is drawn before (under) all its children, as touches see it: the node drawn last
  // is the first asked.
  node->draw(*this, world, place);
  DrawOrder order(node);
  if (order.size() == 0) return;
  // A scroll view shows its items (all in its inner container) only inside its bounds.
  const bool clips = node->clipsChildren();
  if (clips) pushClip(toFrame(world));
  for (std::size_t i = 0; i < order.size(); ++i) drawNode(order[i], place);
  if (clips) popClip();
}

void ScenePainter::drawPicture(const std::string& image, const Box& dst, Color tint, float alpha,
                               bool nineSlice, float unit) {
  if (dst.w <= 0 || dst.h <= 0 || image.empty()) return;
  int iw = 0, ih = 0;
  if (!imageSize(image, &iw, &ih)) return;
  const int inset = nineSlice ? nineSliceInset(iw, ih) : 0;
  if (inset <= 0) {
    drawImage(image, Part{0, 0, iw, ih}, dst, tint, alpha);
    return;
  }
  // Nine slices: the corners keep their size, the edges stretch one way, the middle both.
  const int srcX[4] = {0, inset, iw - inset, iw};
  const int srcY[4] = {0, inset, ih - inset, ih};
  const float corner = std::min({inset * unit, dst.w * 0.5f, dst.h * 0.5f});
  const float dstX[4] = {dst.x, dst.x + corner, dst.x + dst.w - corner, dst.x + dst.w};
  const float dstY[4] = {dst.y, dst.y + corner, dst.y + dst.h - corner, dst.y + dst.h};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      Part part{srcX[col], srcY[row], srcX[col + 1] - srcX[col], srcY[row + 1] - srcY[row]};
      Box to{dstX[col], dstY[row], dstX[col + 1] - dstX[col], dstY[row + 1] - dstY[row]};
      if (part.w <= 0 || part.h <= 0 || to.w <= 0 || to.h <= 0) continue;
      drawImage(image, part, to, tint, alpha);
    }
  }
}

}  // namespace engine
