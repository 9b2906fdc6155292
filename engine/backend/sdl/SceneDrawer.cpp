#include "engine/backend/sdl/SceneDrawer.h"

#include <algorithm>
#include <cmath>

#include "engine/backend/sdl/ImageCache.h"
#include "engine/backend/sdl/TextCache.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"

namespace engine {

namespace {

// Below this opacity nothing of a subtree can be seen.
constexpr float kInvisible = 1.0f / 512.0f;
// The text of an edit box keeps this far (design units) from its left and right edges.
constexpr float kEditPadding = 10.0f;
// How long the caret of the focused edit box stays on, and off, in milliseconds.
constexpr Uint32 kCaretBlinkMs = 530;

Uint8 toByte(float unit) {
  return static_cast<Uint8>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

SDL_Rect enclosing(const SDL_FRect& r) {
  int x0 = static_cast<int>(std::floor(r.x));
  int y0 = static_cast<int>(std::floor(r.y));
  int x1 = static_cast<int>(std::ceil(r.x + r.w));
  int y1 = static_cast<int>(std::ceil(r.y + r.h));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// A scene's children in drawing order: ascending z, equal z in the order they were added.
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

int SceneDrawer::nineSliceInset(int imageWidth, int imageHeight) {
  return std::max(0, std::min(imageWidth, imageHeight) / 4);
}

void SceneDrawer::beginMapping() {
  SceneManager& manager = sceneManager();
  pixelsPerUnit_ = manager.designScale();
  Vec2 origin = manager.designToFrame(Vec2(0, 0));
  originX_ = origin.x;
  originY_ = origin.y;
  clips_.clear();
  SDL_RenderSetClipRect(renderer_, nullptr);
}

SDL_FRect SceneDrawer::toFrame(Rect design) const {
  return {originX_ + design.minX() * pixelsPerUnit_, originY_ - design.maxY() * pixelsPerUnit_,
          design.size.width * pixelsPerUnit_, design.size.height * pixelsPerUnit_};
}

void SceneDrawer::drawScreen() {
  SceneManager& manager = sceneManager();
  beginMapping();
  Scene* scene = manager.inTransition() ? manager.sceneOnScreen() : manager.runningScene();
  if (scene) drawScene(scene);
  if (manager.inTransition()) {
    float fade = std::clamp(manager.fadeAmount(), 0.0f, 1.0f);
    if (fade > 0) {
      int w = 0, h = 0;
      SDL_GetRendererOutputSize(renderer_, &w, &h);
      fill(SDL_FRect{0, 0, static_cast<float>(w), static_cast<float>(h)}, Color::black(), fade);
    }
  }
}

void SceneDrawer::drawScene(Scene* scene) {
  beginMapping();
  if (!scene->isVisible()) return;
  // The scene's coordinates are the design coordinates: its children are placed directly.
  Place root;
  root.opacity = std::clamp(scene->opacity(), 0.0f, 1.0f);
  if (root.opacity <= kInvisible) return;
  DrawOrder order(scene);
  for (std::size_t i = 0; i < order.size(); ++i) drawNode(order[i], root);
}

void SceneDrawer::drawNode(Node* node, const Place& parent) {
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

void SceneDrawer::drawContent(Node* node, const Rect& world, const Place& place) {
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

void SceneDrawer::drawSprite(Sprite* sprite, const Rect& world, const Place& place) {
  const ImageCache::Image* image = images_.get(sprite->image());
  if (!image) return;
  Rect rect = world;
  if (rect.size.width <= 0 && rect.size.height <= 0) {
    // A sprite whose size was never set shows its image at its own size around its anchor.
    Vec2 anchor = sprite->anchorPoint();
    float w = static_cast<float>(image->width) * place.scale;
    float h = static_cast<float>(image->height) * place.scale;
    rect = Rect(world.minX() - anchor.x * w, world.minY() - anchor.y * h, w, h);
  }
  Color tint = sprite->color();
  drawImage(sprite->image(), toFrame(rect), tint, place.opacity * (tint.a / 255.0f), false,
            pixelsPerUnit_ * place.scale);
}

void SceneDrawer::drawLabel(Label* label, const Rect& world, const Place& place) {
  const int pixelSize =
      static_cast<int>(std::lround(label->fontSize() * pixelsPerUnit_ * place.scale));
  SDL_FRect box = toFrame(world);
  const int wrap = box.w >= 1 ? static_cast<int>(std::floor(box.w)) : 0;
  const Color color = label->color();
  const TextCache::Text* text =
      texts_.get(label->text(), pixelSize, color, label->bold(), wrap, label->align());
  if (!text) return;
  const float tw = static_cast<float>(text->width);
  const float th = static_cast<float>(text->height);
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
  SDL_FRect dst{std::round(x), std::round(y), tw, th};
  SDL_SetTextureAlphaMod(text->texture, toByte(place.opacity * (color.a / 255.0f)));
  SDL_RenderCopyF(renderer_, text->texture, nullptr, &dst);
}

void SceneDrawer::drawButton(Button* button, const Rect& world, const Place& place) {
  const SDL_FRect dst = toFrame(world);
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
  drawImage(*image, dst, tint, place.opacity, button->isScale9Enabled(), unit);

  if (button->titleText().empty()) return;
  const int pixelSize = static_cast<int>(std::lround(button->titleFontSize() * unit));
  const Color color = button->titleColor();
  const TextCache::Text* text = texts_.get(button->titleText(), pixelSize, color, false);
  if (!text) return;
  float alpha = place.opacity * (color.a / 255.0f) * (button->isEnabled() ? 1.0f : 0.6f);
  SDL_FRect at{std::round(dst.x + (dst.w - static_cast<float>(text->width)) * 0.5f),
               std::round(dst.y + (dst.h - static_cast<float>(text->height)) * 0.5f),
               static_cast<float>(text->width), static_cast<float>(text->height)};
  SDL_SetTextureAlphaMod(text->texture, toByte(alpha));
  SDL_RenderCopyF(renderer_, text->texture, nullptr, &at);
}

void SceneDrawer::drawEditBox(EditBox* box, const Rect& world, const Place& place) {
  const SDL_FRect dst = toFrame(world);
  const float unit = pixelsPerUnit_ * place.scale;
  const float dim = box->isEnabled() ? 1.0f : 0.6f;
  if (!box->background().empty()) {
    drawImage(box->background(), dst, Color::white(), place.opacity * dim, true, unit);
  } else {
    // No image: a plain white field with a thin grey frame.
    fill(dst, Color{150, 150, 150, 255}, place.opacity * dim);
    float edge = std::max(1.0f, std::round(unit));
    fill(SDL_FRect{dst.x + edge, dst.y + edge, dst.w - 2 * edge, dst.h - 2 * edge}, Color::white(),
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
  if (const TextCache::Text* text = texts_.get(content, pixelSize, color, false)) {
    const float tw = static_cast<float>(text->width);
    const float th = static_cast<float>(text->height);
    // A text longer than the field shows its end, where the typing happens.
    float x = tw > room && !placeholder ? left + room - tw : left;
    SDL_FRect at{std::round(x), std::round(dst.y + (dst.h - th) * 0.5f), tw, th};
    SDL_SetTextureAlphaMod(text->texture, toByte(place.opacity * (color.a / 255.0f) * dim));
    SDL_RenderCopyF(renderer_, text->texture, nullptr, &at);
    if (!placeholder) caretX = at.x + tw;
  }
  if (box->isFocused() && (SDL_GetTicks() / kCaretBlinkMs) % 2 == 0) {
    float height = static_cast<float>(texts_.lineHeight(pixelSize, false));
    if (height <= 0) height = box->fontSize() * unit;
    height = std::min(height, dst.h);
    float width = std::max(1.0f, std::round(2.0f * unit));
    fill(SDL_FRect{std::round(caretX + 1), std::round(dst.y + (dst.h - height) * 0.5f), width,
                   height},
         box->fontColor(), place.opacity);
  }
  popClip();
}

void SceneDrawer::drawScrollViewBackground(ScrollView* view, const Rect& world,
                                           const Place& place) {
  if (view->background().empty()) return;
  drawImage(view->background(), toFrame(world), Color::white(), place.opacity, true,
            pixelsPerUnit_ * place.scale);
}

void SceneDrawer::drawImage(const std::string& name, const SDL_FRect& dst, Color tint, float alpha,
                            bool nineSlice, float unit) {
  if (dst.w <= 0 || dst.h <= 0) return;
  const ImageCache::Image* image = images_.get(name);
  if (!image) return;
  SDL_Texture* texture = image->texture;
  SDL_SetTextureColorMod(texture, tint.r, tint.g, tint.b);
  const Uint8 alphaByte = toByte(alpha);
  SDL_SetTextureAlphaMod(texture, alphaByte);
  SDL_SetTextureBlendMode(
      texture, image->opaque && alphaByte == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  const int inset = nineSlice ? nineSliceInset(image->width, image->height) : 0;
  if (inset <= 0) {
    SDL_RenderCopyF(renderer_, texture, nullptr, &dst);
    return;
  }
  // Nine slices: the corners keep their size, the edges stretch one way, the middle both.
  const int iw = image->width, ih = image->height;
  const int srcX[4] = {0, inset, iw - inset, iw};
  const int srcY[4] = {0, inset, ih - inset, ih};
  const float corner = std::min({inset * unit, dst.w * 0.5f, dst.h * 0.5f});
  const float dstX[4] = {dst.x, dst.x + corner, dst.x + dst.w - corner, dst.x + dst.w};
  const float dstY[4] = {dst.y, dst.y + corner, dst.y + dst.h - corner, dst.y + dst.h};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      SDL_Rect src{srcX[col], srcY[row], srcX[col + 1] - srcX[col], srcY[row + 1] - srcY[row]};
      SDL_FRect to{dstX[col], dstY[row], dstX[col + 1] - dstX[col], dstY[row + 1] - dstY[row]};
      if (src.w <= 0 || src.h <= 0 || to.w <= 0 || to.h <= 0) continue;
      SDL_RenderCopyF(renderer_, texture, &src, &to);
    }
  }
}

void SceneDrawer::fill(const SDL_FRect& rect, Color color, float alpha) {
  if (rect.w <= 0 || rect.h <= 0) return;
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, toByte(alpha * (color.a / 255.0f)));
  SDL_RenderFillRectF(renderer_, &rect);
}

void SceneDrawer::pushClip(const SDL_FRect& rect) {
  SDL_Rect clip = enclosing(rect);
  if (!clips_.empty()) {
    SDL_Rect both{};
    if (!SDL_IntersectRect(&clips_.back(), &clip, &both)) both = SDL_Rect{clip.x, clip.y, 0, 0};
    clip = both;
  }
  clips_.push_back(clip);
  SDL_RenderSetClipRect(renderer_, &clip);
}

void SceneDrawer::popClip() {
  if (!clips_.empty()) clips_.pop_back();
  SDL_RenderSetClipRect(renderer_, clips_.empty() ? nullptr : &clips_.back());
}

}  // namespace engine
