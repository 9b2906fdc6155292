#include "engine/ui/ScrollView.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/core/ScenePainter.h"

namespace engine {

std::unique_ptr<ScrollView> ScrollView::create(Size size) {
  auto view = std::make_unique<ScrollView>();
  view->setContentSize(size);
  return view;
}

ScrollView::ScrollView() {
  auto inner = std::make_unique<Node>();
  inner->setAnchorPoint(Vec2(0, 0));
  // The base version is named explicitly because the override forwards to inner_, which is still
  // null here.
  inner_ = Node::addChild(std::move(inner));
}

Node* ScrollView::addChild(std::unique_ptr<Node> child) {
  Node* raw = inner_->addChild(std::move(child));
  doLayout();
  return raw;
}

void ScrollView::removeAllChildren() {
  inner_->removeAllChildren();
  doLayout();
}

void ScrollView::setInnerContainerSize(Size size) {
  inner_->setContentSize(size);
  doLayout();
}

Size ScrollView::innerContainerSize() const { return inner_->contentSize(); }

void ScrollView::setLayoutType(LayoutType type) {
  layout_ = type;
  doLayout();
}

void ScrollView::setContentSize(Size size) {
  Node::setContentSize(size);
  doLayout();
}

void ScrollView::scrollBy(float dy) {
  if (!enabled_) return;
  offset_ += dy;
  doLayout();
}

void ScrollView::scrollToTop() {
  offset_ = 0;
  doLayout();
}

void ScrollView::doLayout() {
  if (inner_ == nullptr) return;
  const Size view = contentSize();
  Size inner = inner_->contentSize();
  inner.width = std::max(inner.width, view.width);
  inner.height = std::max(inner.height, view.height);
  if (layout_ == LayoutType::Vertical) {
    // Each row is at least a finger's touch tall, in the inner container's units.
    const Rect world = worldBoundingBox();
    const float unit =
        view.height > 0 && world.size.height > 0 ? world.size.height / view.height : 1;
    const float least = sceneManager().leastTouchSize(scene()).height / unit;
    auto rowOf = [least](float height) { return std::max(height, least); };
    // The rows need the room they take, whatever the container was given.
    float total = 0;
    for (const auto& item : inner_->children())
      total += rowOf(item->contentSize().height * item->scale());
    inner.height = std::max(inner.height, total);
    float top = inner.height;
    for (const auto& item : inner_->children()) {
      const Size s(item->contentSize().width * item->scale(), item->contentSize().height * item->scale());
      const float row = rowOf(s.height);
      const Vec2 anchor = item->anchorPoint();
      const float bottom = top - row + (row - s.height) / 2;
      item->setPosition(
          Vec2(inner.width / 2 + (anchor.x - 0.5f) * s.width, bottom + anchor.y * s.height));
      top -= row;
    }
  }
  inner_->setContentSize(inner);
  offset_ = std::clamp(offset_, 0.0f, std::max(0.0f, inner.height - view.height));
  // Offset 0 shows the top of the container.
  inner_->setPosition(Vec2(0, view.height - inner.height + offset_));
}

void ScrollView::draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) {
  if (background_.empty()) return;
  painter.drawPicture(background_, painter.toFrame(world), Color::white(), place.opacity, true,
                      painter.unitAt(place));
}

bool ScrollView::takesDragAt(Vec2 design) const {
  return enabled_ && worldBoundingBox().containsPoint(design);
}

}  // namespace engine
