#include "engine/ui/EditBox.h"

#include <algorithm>
#include <cmath>

#include "engine/core/AccessibleItem.h"
#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/core/ScenePainter.h"
#include "engine/core/Touch.h"
#include "engine/ui/Keyboard.h"

namespace engine {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts code points by skipping continuation bytes (binary 10xxxxxx): "é" stored as C3 A9 counts
// as 1, not 2.
std::size_t utf8Length(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) {
    if (!isContinuationByte(c)) ++n;
  }
  return n;
}

}  // namespace

std::unique_ptr<EditBox> EditBox::create(Size size, const std::string& background) {
  auto box = std::make_unique<EditBox>();
  box->setContentSize(size);
  box->setBackground(background);
  return box;
}

EditBox::EditBox() {
  auto listener = std::make_unique<TouchListener>();
  listener->swallowTouches = true;
  listener->onTouchBegan = [this](Touch& touch) {
    return enabled_ && isVisibleInTree() && touchArea().containsPoint(touch.location);
  };
  listener->onTouchEnded = [this](Touch& touch) {
    if (enabled_ && touchArea().containsPoint(touch.location)) setFocused(true);
  };
  addTouchListener(std::move(listener));
}

EditBox::~EditBox() {
  // The focused node is a plain pointer, so a box that dies while focused has to withdraw itself.
  if (focusedNode() == this) setFocusedNode(nullptr);
}

void EditBox::setText(const std::string& text) { assign(text_, text); }

void EditBox::setEnabled(bool enabled) {
  assign(enabled_, enabled);
  if (!enabled) setFocused(false);
}

void EditBox::setFocused(bool focused) {
  if (focused) {
    // Replaces whichever node had the focus. Dropping the focus, below, acts only when this box
    // holds it, so disabling one box cannot unfocus another.
    setFocusedNode(this);
  } else if (focusedNode() == this) {
    setFocusedNode(nullptr);
  }
}

bool EditBox::isFocused() const { return focusedNode() == this; }

void EditBox::insertText(const std::string& utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len = 1;
    while (i + len < utf8.size() && isContinuationByte(utf8[i + len])) ++len;
    if (maxLength_ > 0 && utf8Length(text_) >= static_cast<std::size_t>(maxLength_)) return;
    text_.append(utf8, i, len);
    markChanged();
    i += len;
  }
}

void EditBox::deleteBackward() {
  if (text_.empty()) return;
  std::size_t end = text_.size() - 1;
  while (end > 0 && isContinuationByte(text_[end])) --end;
  text_.erase(end);
  markChanged();
}

bool EditBox::describeAccessible(AccessibleItem* item) const {
  item->role = AccessibleRole::Field;
  item->name = !accessibleName().empty() ? accessibleName()
               : !placeholder_.empty()   ? placeholder_
                                         : name();
  item->value = displayText();
  item->enabled = enabled_;
  return true;
}

std::string EditBox::displayText() const {
  if (!password_) return text_;
  std::string dots;
  // One bullet for each code point, so a two-byte letter does not show as two.
  for (std::size_t i = 0, n = utf8Length(text_); i < n; ++i) dots += "\xE2\x80\xA2";  // a bullet
  return dots;
}

namespace {

// The text keeps this far (design units) from the box's left and right edges.
constexpr float kEditPadding = 10.0f;
// How long the caret of the focused box stays on, and off, in milliseconds.
constexpr double kCaretBlinkMs = 530;

}  // namespace

void EditBox::draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) {
  using Box = ScenePainter::Box;
  const Box dst = painter.toFrame(world);
  const float unit = painter.unitAt(place);
  const float dim = enabled_ ? 1.0f : 0.6f;
  painter.textFieldDrawn(this, dst);
  if (!background_.empty()) {
    painter.drawPicture(background_, dst, Color::white(), place.opacity * dim, true, unit);
  } else {
    // No image: a plain white field with a thin grey frame.
    painter.fill(dst, Color{150, 150, 150, 255}, place.opacity * dim);
    const float edge = std::max(1.0f, std::round(unit));
    painter.fill(Box{dst.x + edge, dst.y + edge, dst.w - 2 * edge, dst.h - 2 * edge},
                 Color::white(), place.opacity * dim);
  }

  const std::string shown = displayText();
  const bool isPlaceholder = shown.empty();
  const std::string& content = isPlaceholder ? placeholder_ : shown;
  const Color color = isPlaceholder ? placeholderColor_ : fontColor_;
  const int pixelSize = static_cast<int>(std::lround(fontSize_ * unit));
  const float padding = kEditPadding * unit;
  const float left = dst.x + padding;
  const float room = dst.w - 2 * padding;
  float caretX = left;

  painter.pushClip(dst);
  ScenePainter::TextSize size;
  if (painter.measureText(content, pixelSize, color, false, 0, TextAlign::Center, &size)) {
    const float tw = static_cast<float>(size.width);
    const float th = static_cast<float>(size.height);
    // A text longer than the field shows its end, where the typing happens.
    const float x = std::round(tw > room && !isPlaceholder ? left + room - tw : left);
    painter.drawText(content, pixelSize, color, false, 0, TextAlign::Center, x,
                     std::round(dst.y + (dst.h - th) * 0.5f),
                     place.opacity * (color.a / 255.0f) * dim);
    if (!isPlaceholder) caretX = x + tw;
  }
  const double now = painter.clockMs();
  if (isFocused()) {
    // The caret blinks on its own: the frame where it next turns on or off is drawn.
    sceneManager().redrawAfter(
        static_cast<float>((kCaretBlinkMs - std::fmod(now, kCaretBlinkMs)) / 1000.0));
  }
  if (isFocused() && static_cast<long long>(now / kCaretBlinkMs) % 2 == 0) {
    float height = static_cast<float>(painter.lineHeight(pixelSize, false));
    if (height <= 0) height = fontSize_ * unit;
    height = std::min(height, dst.h);
    const float width = std::max(1.0f, std::round(2.0f * unit));
    painter.fill(Box{std::round(caretX + 1), std::round(dst.y + (dst.h - height) * 0.5f), width,
                     height},
                 fontColor_, place.opacity);
  }
  painter.popClip();
}

}  // namespace engine
