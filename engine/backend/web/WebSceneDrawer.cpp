#include "engine/backend/web/WebSceneDrawer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/platform/web/WebCalls.h"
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
constexpr double kCaretBlinkMs = 530;
constexpr int kMinPixelSize = 1;
constexpr int kMaxPixelSize = 400;

int pixelSizeOf(float size) {
  return std::clamp(static_cast<int>(std::lround(size)), kMinPixelSize, kMaxPixelSize);
}

int alignCode(TextAlign align) {
  switch (align) {
    case TextAlign::Left:
      return 0;
    case TextAlign::Right:
      return 2;
    case TextAlign::Center:
      break;
  }
  return 1;
}

void fill(const WebSceneDrawer::FRect& r, Color c, float alpha) {
  if (r.w <= 0 || r.h <= 0) return;
  velmora_fill(r.x, r.y, r.w, r.h, c.r, c.g, c.b, std::clamp(alpha * (c.a / 255.0f), 0.0f, 1.0f));
}

// A node's children in drawing order: ascending z, equal z in the order they were added.
std::vector<Node*> drawOrder(const Node* node) {
  std::vector<Node*> order;
  order.reserve(node->children().size());
  for (const auto& child : node->children()) order.push_back(child.get());
  std::stable_sort(order.begin(), order.end(),
                   [](const Node* a, const Node* b) { return a->zOrder() < b->zOrder(); });
  return order;
}

}  // namespace

int WebSceneDrawer::nineSliceInset(int imageWidth, int imageHeight) {
  return std::max(0, std::min(imageWidth, imageHeight) / 4);
}

WebSceneDrawer::FRect WebSceneDrawer::toFrame(Rect design) const {
  return {originX_ + design.minX() * pixelsPerUnit_, originY_ - design.maxY() * pixelsPerUnit_,
          design.size.width * pixelsPerUnit_, design.size.height * pixelsPerUnit_};
}

int WebSceneDrawer::imageId(const std::string& image) {
  auto found = imageIds_.find(image);
  if (found != imageIds_.end()) return found->second;
  int id = velmora_image_id(image.c_str());
  imageIds_.emplace(image, id);
  return id;
}

bool WebSceneDrawer::imageSize(const std::string& image, int* width, int* height) {
  return velmora_image_size(imageId(image), width, height) != 0;
}

bool WebSceneDrawer::focusedBox(FRect* rect, bool* password) const {
  if (!focusSeen_) return false;
  *rect = focusRect_;
  *password = focusPassword_;
  return true;
}

void WebSceneDrawer::drawScreen() {
  SceneManager& manager = sceneManager();
  velmora_frame_begin();
  focusSeen_ = false;
  pixelsPerUnit_ = manager.designScale();
  Vec2 origin = manager.designToFrame(Vec2(0, 0));
  originX_ = origin.x;
  originY_ = origin.y;
  Scene* scene = manager.inTransition() ? manager.sceneOnScreen() : manager.runningScene();
  if (scene) drawScene(scene);
  if (manager.inTransition()) {
    float fade = std::clamp(manager.fadeAmount(), 0.0f, 1.0f);
    if (fade > 0) {
      int w = 0, h = 0;
      velmora_canvas_size(&w, &h);
      fill(FRect{0, 0, static_cast<float>(w), static_cast<float>(h)}, Color::black(), fade);
    }
  }
}

void WebSceneDrawer::drawScene(Scene* scene) {
  if (!scene->isVisible()) return;
  // The scene's coordinates are the design coordinates: its children are placed directly.
  Place root;
  root.opacity = std::clamp(scene->opacity(), 0.0f, 1.0f);
  if (root.opacity <= kInvisible) return;
  for (Node* child : drawOrder(scene)) drawNode(child, root);
}

void WebSceneDrawer::drawNode(Node* node, const Place& parent) {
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

  // A node is drawn before (under) all its children, as touches see it.
  drawContent(node, world, place);
  if (node->children().empty()) return;
  // A scroll view shows its items (all in its inner container) only inside its bounds.
  const bool clips = node->kind() == NodeKind::ScrollView;
  if (clips) {
    FRect r = toFrame(world);
    float x0 = std::floor(r.x), y0 = std::floor(r.y);
    velmora_clip_push(x0, y0, std::ceil(r.x + r.w) - x0, std::ceil(r.y + r.h) - y0);
  }
  for (Node* child : drawOrder(node)) drawNode(child, place);
  if (clips) velmora_clip_pop();
}

void WebSceneDrawer::drawContent(Node* node, const Rect& world, const Place& place) {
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
    case NodeKind::ScrollView: {
      auto* view = static_cast<ScrollView*>(node);
      if (!view->background().empty())
        drawImage(view->background(), toFrame(world), Color::white(), place.opacity, true,
                  pixelsPerUnit_ * place.scale);
      break;
    }
    case NodeKind::Node:
    case NodeKind::Scene:
      break;
  }
}

void WebSceneDrawer::drawSprite(Sprite* sprite, const Rect& world, const Place& place) {
  if (sprite->image().empty()) return;
  int iw = 0, ih = 0;
  if (!imageSize(sprite->image(), &iw, &ih)) return;
  Rect rect = world;
  if (rect.size.width <= 0 && rect.size.height <= 0) {
    // A sprite whose size was never set shows its image at its own size around its anchor.
    Vec2 anchor = sprite->anchorPoint();
    float w = static_cast<float>(iw) * place.scale;
    float h = static_cast<float>(ih) * place.scale;
    rect = Rect(world.minX() - anchor.x * w, world.minY() - anchor.y * h, w, h);
  }
  Color tint = sprite->color();
  drawImage(sprite->image(), toFrame(rect), tint, place.opacity * (tint.a / 255.0f), false,
            pixelsPerUnit_ * place.scale);
}

void WebSceneDrawer::drawLabel(Label* label, const Rect& world, const Place& place) {
  if (label->text().empty()) return;
  const int px = pixelSizeOf(label->fontSize() * pixelsPerUnit_ * place.scale);
  FRect box = toFrame(world);
  const int wrap = box.w >= 1 ? static_cast<int>(std::floor(box.w)) : 0;
  int tw = 0, th = 0;
  velmora_text_measure(label->text().c_str(), px, label->bold(), wrap, &tw, &th);
  const Vec2 anchor = label->anchorPoint();
  // A label without a width (or height) takes the text's own, placed around its anchor.
  if (box.w < 1) {
    box.x -= anchor.x * static_cast<float>(tw);
    box.w = static_cast<float>(tw);
  }
  if (box.h < 1) {
    box.y -= (1.0f - anchor.y) * static_cast<float>(th);
    box.h = static_cast<float>(th);
  }
  float x = box.x + (box.w - static_cast<float>(tw)) * 0.5f;
  if (label->align() == TextAlign::Left) x = box.x;
  if (label->align() == TextAlign::Right) x = box.x + box.w - static_cast<float>(tw);
  float y = box.y + (box.h - static_cast<float>(th)) * 0.5f;
  const Color c = label->color();
  velmora_text_draw(label->text().c_str(), px, label->bold(), wrap, alignCode(label->align()),
                    std::round(x), std::round(y), c.r, c.g, c.b, place.opacity * (c.a / 255.0f));
}

void WebSceneDrawer::drawButton(Button* button, const Rect& world, const Place& place) {
  const FRect dst = toFrame(world);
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
  if (!image->empty()) drawImage(*image, dst, tint, place.opacity, button->isScale9Enabled(), unit);

  if (button->titleText().empty()) return;
  const int px = pixelSizeOf(button->titleFontSize() * unit);
  int tw = 0, th = 0;
  velmora_text_measure(button->titleText().c_str(), px, 0, 0, &tw, &th);
  const Color c = button->titleColor();
  float alpha = place.opacity * (c.a / 255.0f) * (button->isEnabled() ? 1.0f : 0.6f);
  velmora_text_draw(button->titleText().c_str(), px, 0, 0, 1,
                    std::round(dst.x + (dst.w - static_cast<float>(tw)) * 0.5f),
                    std::round(dst.y + (dst.h - static_cast<float>(th)) * 0.5f), c.r, c.g, c.b,
                    alpha);
}

void WebSceneDrawer::drawEditBox(EditBox* box, const Rect& world, const Place& place) {
  const FRect dst = toFrame(world);
  const float unit = pixelsPerUnit_ * place.scale;
  const float dim = box->isEnabled() ? 1.0f : 0.6f;
  if (box->isEnabled()) velmora_edit_rect(dst.x, dst.y, dst.w, dst.h, box->isPassword());
  if (box->isFocused()) {
    focusSeen_ = true;
    focusRect_ = dst;
    focusPassword_ = box->isPassword();
  }
  if (!box->background().empty()) {
    drawImage(box->background(), dst, Color::white(), place.opacity * dim, true, unit);
  } else {
    // No image: a plain white field with a thin grey frame.
    fill(dst, Color{150, 150, 150, 255}, place.opacity * dim);
    float edge = std::max(1.0f, std::round(unit));
    fill(FRect{dst.x + edge, dst.y + edge, dst.w - 2 * edge, dst.h - 2 * edge}, Color::white(),
         place.opacity * dim);
  }

  const std::string shown = box->displayText();
  const bool placeholder = shown.empty();
  const std::string& content = placeholder ? box->placeholder() : shown;
  const Color color = placeholder ? box->placeholderColor() : box->fontColor();
  const int px = pixelSizeOf(box->fontSize() * unit);
  const float padding = kEditPadding * unit;
  const float left = dst.x + padding;
  const float room = dst.w - 2 * padding;
  float caretX = left;

  velmora_clip_push(std::floor(dst.x), std::floor(dst.y), std::ceil(dst.w), std::ceil(dst.h));
  if (!content.empty()) {
    int tw = 0, th = 0;
    velmora_text_measure(content.c_str(), px, 0, 0, &tw, &th);
    // A text longer than the field shows its end, where the typing happens.
    float x = static_cast<float>(tw) > room && !placeholder ? left + room - static_cast<float>(tw) : left;
    float y = std::round(dst.y + (dst.h - static_cast<float>(th)) * 0.5f);
    velmora_text_draw(content.c_str(), px, 0, 0, 0, std::round(x), y, color.r, color.g, color.b,
                      place.opacity * (color.a / 255.0f) * dim);
    if (!placeholder) caretX = std::round(x) + static_cast<float>(tw);
  }
  if (box->isFocused() && static_cast<long long>(velmora_now_ms() / kCaretBlinkMs) % 2 == 0) {
    float height = static_cast<float>(velmora_line_height(px));
    height = std::min(height, dst.h);
    float width = std::max(1.0f, std::round(2.0f * unit));
    fill(FRect{std::round(caretX + 1), std::round(dst.y + (dst.h - height) * 0.5f), width, height},
         box->fontColor(), place.opacity);
  }
  velmora_clip_pop();
}

void WebSceneDrawer::drawImage(const std::string& name, const FRect& dst, Color tint, float alpha,
                               bool nineSlice, float unit) {
  if (dst.w <= 0 || dst.h <= 0) return;
  int iw = 0, ih = 0;
  if (!imageSize(name, &iw, &ih)) return;
  const int id = imageId(name);
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  const int inset = nineSlice ? nineSliceInset(iw, ih) : 0;
  if (inset <= 0) {
    velmora_draw_image(id, 0, 0, static_cast<float>(iw), static_cast<float>(ih), dst.x, dst.y, dst.w,
                       dst.h, tint.r, tint.g, tint.b, a);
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
      const int sw = srcX[col + 1] - srcX[col], sh = srcY[row + 1] - srcY[row];
      const float dw = dstX[col + 1] - dstX[col], dh = dstY[row + 1] - dstY[row];
      if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
      velmora_draw_image(id, static_cast<float>(srcX[col]), static_cast<float>(srcY[row]),
                         static_cast<float>(sw), static_cast<float>(sh), dstX[col], dstY[row], dw, dh,
                         tint.r, tint.g, tint.b, a);
    }
  }
}

}  // namespace engine
