#include "engine/backend/web/WebSceneDrawer.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/web/WebCalls.h"
#include "engine/ui/EditBox.h"

namespace engine {

namespace {

// Pixel sizes are kept in this range, so that a huge scale cannot ask for a giant glyph (as
// the desktop's text cache keeps them).
constexpr int kMinPixelSize = 1;
constexpr int kMaxPixelSize = 400;

int clampSize(int pixelSize) { return std::clamp(pixelSize, kMinPixelSize, kMaxPixelSize); }

// The numbers are the page's codes: 0 left, 1 centre, 2 right. Centre breaks out to the final
// return, which also covers a value outside the enum.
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

}  // namespace

void WebSceneDrawer::drawFrame() {
  velmora_frame_begin();
  clipDepth_ = 0;
  // Cleared each frame, so a box that lost the focus or is no longer drawn stops being reported.
  focusSeen_ = false;
  drawScreen();
}

bool WebSceneDrawer::focusedField(Field* field) const {
  if (!focusSeen_) return false;
  *field = focus_;
  return true;
}

WebSceneDrawer::Field WebSceneDrawer::fieldOf(const EditBox& box, const Box& at) {
  Field field;
  field.at = at;
  field.password = box.isPassword();
  field.purpose = static_cast<int>(box.inputPurpose());
  if (const Node* target = box.returnTarget()) field.enter = target->takesClicks() ? 2 : 1;
  return field;
}

int WebSceneDrawer::imageId(const std::string& image) {
  auto found = imageIds_.find(image);
  if (found != imageIds_.end()) return found->second;
  int id = velmora_image_id(image.c_str());
  // Whatever id the page gave is kept as long as this drawer lives, so the page must not renumber
  // its images.
  imageIds_.emplace(image, id);
  return id;
}

bool WebSceneDrawer::imageSize(const std::string& image, int* width, int* height) {
  return velmora_image_size(imageId(image), width, height) != 0;
}

void WebSceneDrawer::drawImage(const std::string& image, const Part& part, const Box& dst,
                               Color tint, float alpha) {
  velmora_draw_image(imageId(image), static_cast<float>(part.x), static_cast<float>(part.y),
                     static_cast<float>(part.w), static_cast<float>(part.h), dst.x, dst.y, dst.w,
                     dst.h, tint.r, tint.g, tint.b, std::clamp(alpha, 0.0f, 1.0f));
}

void WebSceneDrawer::fill(const Box& box, Color color, float alpha) {
  if (box.w <= 0 || box.h <= 0) return;
  // The colour's own alpha (0 to 255) multiplies the painter's: alpha 0.5 with color.a 128 gives
  // about 0.25.
  velmora_fill(box.x, box.y, box.w, box.h, color.r, color.g, color.b,
               std::clamp(alpha * (color.a / 255.0f), 0.0f, 1.0f));
}

void WebSceneDrawer::pushClip(const Box& box) {
  // Whole pixels around the box, as the desktop clips; the canvas intersects nested clips.
  const float x0 = std::floor(box.x), y0 = std::floor(box.y);
  // The far edge is rounded up before the start is subtracted: x 10.4 and width 5.2 end at 15.6,
  // so the clip runs from 10 to 16, 6 wide. A negative size becomes an empty clip.
  velmora_clip_push(x0, y0, std::max(0.0f, std::ceil(box.x + box.w) - x0),
                    std::max(0.0f, std::ceil(box.y + box.h) - y0));
  ++clipDepth_;
}

void WebSceneDrawer::popClip() {
  // A pop without a matching push is ignored, which keeps the count in step with the page's clips.
  if (clipDepth_ == 0) return;
  velmora_clip_pop();
  --clipDepth_;
}

void WebSceneDrawer::resetClip() {
  while (clipDepth_ > 0) popClip();
}

bool WebSceneDrawer::measureText(const std::string& text, int pixelSize, Color, bool bold,
                                 int wrapWidth, TextAlign, TextSize* size) {
  if (text.empty()) return false;
  // Size and wrap width are limited just as in drawText, so the measured text matches the drawn
  // one.
  velmora_text_measure(text.c_str(), clampSize(pixelSize), bold, std::max(0, wrapWidth),
                       &size->width, &size->height);
  return true;
}

void WebSceneDrawer::drawText(const std::string& text, int pixelSize, Color color, bool bold,
                              int wrapWidth, TextAlign align, float x, float y, float alpha) {
  velmora_text_draw(text.c_str(), clampSize(pixelSize), bold, std::max(0, wrapWidth),
                    alignCode(align), x, y, color.r, color.g, color.b,
                    std::clamp(alpha, 0.0f, 1.0f));
}

int WebSceneDrawer::lineHeight(int pixelSize, bool) {
  return velmora_line_height(clampSize(pixelSize));
}

double WebSceneDrawer::clockMs() { return velmora_now_ms(); }

ScenePainter::Box WebSceneDrawer::frameBox() {
  int w = 0, h = 0;
  velmora_canvas_size(&w, &h);
  return {0, 0, static_cast<float>(w), static_cast<float>(h)};
}

void WebSceneDrawer::textFieldDrawn(Node* field, const Box& at) {
  auto* box = dynamic_cast<EditBox*>(field);
  if (!box) return;
  const Field kind = fieldOf(*box, at);
  // A tap anywhere a finger reaches the box focuses the page's field at once.
  const Box reach = toFrame(box->touchArea());
  if (box->isEnabled())
    velmora_edit_rect(reach.x, reach.y, reach.w, reach.h, kind.password, kind.purpose, kind.enter);
  if (box->isFocused()) {
    focusSeen_ = true;
    focus_ = kind;
  }
}

}  // namespace engine
