#include "engine/ui/ScenePainter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"

namespace engine {

namespace {

// Below this opacity nothing of a subtree can be seen.
constexpr float kInvisible = 1.0f / 512.0f;
// The text of an edit box keeps this far (design units) from its left and right edges.
constexpr float kEditPadding = 10.0f;
// How long the caret of the focused edit box stays on, and off, in milliseconds.
constexpr double kCaretBlinkMs = 530;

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

void ScenePainter::beginMapping() {
  SceneManager& manager = sceneManager();
  pixelsPerUnit_ = manager.designScale();
  Vec2 origin = manager.designToFrame(Vec2(0, 0));
  originX_ = origin.x;
  originY_ = origin.y;
  resetClip();
}

ScenePainter::Box ScenePainter::toFrame(Rect design) const {
  return {originX_ + design.minX() * pixelsPerUnit_, originY_ - design.maxY() * pixelsPerUnit_,
          design.size.width * pixelsPerUnit_, design.size.height * pixelsPerUnit_};
}

void ScenePainter::drawScreen() {
  SceneManager& manager = sceneManager();
  beginMapping();
  Scene* scene = manager.inTransition() ? manager.sceneOnScreen() : manager.runningScene();
  if (scene) drawScene(scene);
  if (manager.inTransition()) {
    float fade = std::clamp(manager.fadeAmount(), 0.0f, 1.0f);
    if (fade > 0) fill(frameBox(), Color::black(), fade);
  }
}

void ScenePainter::drawScene(Scene* scene) {
  beginMapping();
  if (!scene->isVisible()) return;
  // The scene's coordinates are the design coordinates: its children are placed directly.
  Place root;
  root.opacity = std::clamp(scene->opacity(), 0.0f, 1.0f);
  if (root.opacity <= kInvisible) return;
  DrawOrder order(scene);
  for (std::size_t i = 0; i < order.size(); ++i) drawNode(order[i], root);
}

void ScenePainter::drawNode(Node* node, const Place& parent) {
  if (!node->isVisible()) return;
  Place place;
  place.opacity = parent.opacity * std::clamp(node->opacity(), 0.0f, 1.0f);
  if (place.opacity <= kInvisible) return;
  const Rect box = node->boundingBox();
  const Rect world(parent.x + box.minX() * parent.scale, parent.y + box.minY() * parent.scale,
                   box.size.width * parent.scale, box.size.height * parent.scale);
  place.x = world.minX();
  place.y = world.minY();
  place.scale = parent.scale * node->scale();

  const bool clips = node->kind() == NodeKind::ScrollView;
  // A node is drawn before (under) all its children, as touches see it: the node drawn last
  // is the first asked.
  drawContent(node, world, place);
  DrawOrder order(node);
  if (order.size() == 0) return;
  // A scroll view shows its items (all in its inner container) only inside its bounds.
  if (clips) pushClip(toFrame(world));
  for (std::size_t i = 0; i < order.size(); ++i) drawNode(order[i], place);
  if (clips) popClip();
}

void ScenePainter::drawContent(Node* node, const Rect& world, const Place& place) {
  switch (node->kind()) {
    case NodeKind::Sprite:
      drawSprite(static_cast<Sprite*>(node), world, place);
      break;
    case NodeKind::Label:
      drawLabel(static_cast<Label*>(node), world, place);
      break;
    case NodeKind::Button:
      drawButton(static_cast<Button*>(node), world, place);
      break;
    case NodeKind::EditBox:
      drawEditBox(static_cast<EditBox*>(node), world, place);
      break;
    case NodeKind::ScrollView:
      drawScrollViewBackground(static_cast<ScrollView*>(node), world, place);
      break;
    case NodeKind::Node:
    case NodeKind::Scene:
      break;
  }
}

void ScenePainter::drawSprite(Sprite* sprite, const Rect& world, const Place& place) {
  int iw = 0, ih = 0;
  if (sprite->image().empty() || !imageSize(sprite->image(), &iw, &ih)) return;
  Rect rect = world;
  if (rect.size.width <= 0 && rect.size.height <= 0) {
    // A sprite whose size was never set shows its image at its own size around its anchor.
    Vec2 anchor = sprite->anchorPoint();
    float w = static_cast<float>(iw) * place.scale;
    float h = static_cast<float>(ih) * place.scale;
    rect = Rect(world.minX() - anchor.x * w, world.minY() - anchor.y * h, w, h);
  }
  Color tint = sprite->color();
  drawPicture(sprite->image(), toFrame(rect), tint, place.opacity * (tint.a / 255.0f), false,
              pixelsPerUnit_ * place.scale);
}

void ScenePainter::drawLabel(Label* label, const Rect& world, const Place& place) {
  const int pixelSize =
      static_cast<int>(std::lround(label->fontSize() * pixelsPerUnit_ * place.scale));
  Box box = toFrame(world);
  const int wrap = box.w >= 1 ? static_cast<int>(std::floor(box.w)) : 0;
  const Color color = label->color();
  TextSize size;
  if (!measureText(label->text(), pixelSize, color, label->bold(), wrap, label->align(), &size))
    return;
  const float tw = static_cast<float>(size.width);
  const float th = static_cast<float>(size.height);
  const Vec2 anchor = label->anchorPoint();
  // A label without a width (or height) takes the text's own, placed around its anchor.
  if (box.w < 1) {
    box.x -= anchor.x * tw;
    box.w = tw;
  }
  if (box.h < 1) {
    box.y -= (1.0f - anchor.y) * th;
    box.h = th;
  }
  float x = box.x + (box.w - tw) * 0.5f;
  if (label->align() == TextAlign::Left) x = box.x;
  if (label->align() == TextAlign::Right) x = box.x + box.w - tw;
  float y = box.y + (box.h - th) * 0.5f;
  drawText(label->text(), pixelSize, color, label->bold(), wrap, label->align(), std::round(x),
           std::round(y), place.opacity * (color.a / 255.0f));
}

void ScenePainter::drawButton(Button* button, const Rect& world, const Place& place) {
  const Box dst = toFrame(world);
  const float unit = pixelsPerUnit_ * place.scale;
  // The look of the state; a missing image falls back to the normal one, darkened when
  // pressed and greyed when disabled, so the state still shows.
  const std::string* image = &button->normalImage();
  Color tint = Color::white();
  if (!button->isEnabled()) {
    if (!button->disabledImage().empty()) {
      image = &button->disabledImage();
    } else {
      tint = Color{150, 150, 150, 255};
    }
  } else if (button->isPressed()) {
    if (!button->pressedImage().empty()) {
      image = &button->pressedImage();
    } else {
      tint = Color{200, 200, 200, 255};
    }
  }
  drawPicture(*image, dst, tint, place.opacity, button->isScale9Enabled(), unit);

  if (button->titleText().empty()) return;
  const int pixelSize = static_cast<int>(std::lround(button->titleFontSize() * unit));
  const Color color = button->titleColor();
  TextSize size;
  if (!measureText(button->titleText(), pixelSize, color, false, 0, TextAlign::Center, &size))
    return;
  float alpha = place.opacity * (color.a / 255.0f) * (button->isEnabled() ? 1.0f : 0.6f);
  drawText(button->titleText(), pixelSize, color, false, 0, TextAlign::Center,
           std::round(dst.x + (dst.w - static_cast<float>(size.width)) * 0.5f),
           std::round(dst.y + (dst.h - static_cast<float>(size.height)) * 0.5f), alpha);
}

void ScenePainter::drawEditBox(EditBox* box, const Rect& world, const Place& place) {
  const Box dst = toFrame(world);
  const float unit = pixelsPerUnit_ * place.scale;
  const float dim = box->isEnabled() ? 1.0f : 0.6f;
  editBoxDrawn(box, dst);
  if (!box->background().empty()) {
    drawPicture(box->background(), dst, Color::white(), place.opacity * dim, true, unit);
  } else {
    // No image: a plain white field with a thin grey frame.
    fill(dst, Color{150, 150, 150, 255}, place.opacity * dim);
    float edge = std::max(1.0f, std::round(unit));
    fill(Box{dst.x + edge, dst.y + edge, dst.w - 2 * edge, dst.h - 2 * edge}, Color::white(),
         place.opacity * dim);
  }

  const std::string shown = box->displayText();
  const bool placeholder = shown.empty();
  const std::string& content = placeholder ? box->placeholder() : shown;
  const Color color = placeholder ? box->placeholderColor() : box->fontColor();
  const int pixelSize = static_cast<int>(std::lround(box->fontSize() * unit));
  const float padding = kEditPadding * unit;
  const float left = dst.x + padding;
  const float room = dst.w - 2 * padding;
  float caretX = left;

  pushClip(dst);
  TextSize size;
  if (measureText(content, pixelSize, color, false, 0, TextAlign::Center, &size)) {
    const float tw = static_cast<float>(size.width);
    const float th = static_cast<float>(size.height);
    // A text longer than the field shows its end, where the typing happens.
    float x = std::round(tw > room && !placeholder ? left + room - tw : left);
    drawText(content, pixelSize, color, false, 0, TextAlign::Center, x,
             std::round(dst.y + (dst.h - th) * 0.5f), place.opacity * (color.a / 255.0f) * dim);
    if (!placeholder) caretX = x + tw;
  }
  if (box->isFocused() && static_cast<long long>(clockMs() / kCaretBlinkMs) % 2 == 0) {
    float height = static_cast<float>(lineHeight(pixelSize, false));
    if (height <= 0) height = box->fontSize() * unit;
    height = std::min(height, dst.h);
    float width = std::max(1.0f, std::round(2.0f * unit));
    fill(Box{std::round(caretX + 1), std::round(dst.y + (dst.h - height) * 0.5f), width, height},
         box->fontColor(), place.opacity);
  }
  popClip();
}

void ScenePainter::drawScrollViewBackground(ScrollView* view, const Rect& world,
                                            const Place& place) {
  if (view->background().empty()) return;
  drawPicture(view->background(), toFrame(world), Color::white(), place.opacity, true,
              pixelsPerUnit_ * place.scale);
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
