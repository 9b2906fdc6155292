#include "engine/ui/EditBox.h"

#include "engine/core/Engine.h"
#include "engine/core/Touch.h"
#include "engine/ui/Keyboard.h"

namespace engine {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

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
    return enabled_ && isVisibleInTree() && worldBoundingBox().containsPoint(touch.location);
  };
  listener->onTouchEnded = [this](Touch& touch) {
    if (enabled_ && worldBoundingBox().containsPoint(touch.location)) setFocused(true);
  };
  addTouchListener(std::move(listener));
}

EditBox::~EditBox() {
  if (focusedEditBox() == this) setFocusedEditBox(nullptr);
}

void EditBox::setText(const std::string& text) { text_ = text; }

void EditBox::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) setFocused(false);
}

void EditBox::setFocused(bool focused) {
  if (focused) {
    setFocusedEditBox(this);
  } else if (focusedEditBox() == this) {
    setFocusedEditBox(nullptr);
  }
}

bool EditBox::isFocused() const { return focusedEditBox() == this; }

void EditBox::insertText(const std::string& utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len = 1;
    while (i + len < utf8.size() && isContinuationByte(utf8[i + len])) ++len;
    if (maxLength_ > 0 && utf8Length(text_) >= static_cast<std::size_t>(maxLength_)) return;
    text_.append(utf8, i, len);
    i += len;
  }
}

void EditBox::deleteBackward() {
  if (text_.empty()) return;
  std::size_t end = text_.size() - 1;
  while (end > 0 && isContinuationByte(text_[end])) --end;
  text_.erase(end);
}

std::string EditBox::displayText() const {
  if (!password_) return text_;
  std::string dots;
  for (std::size_t i = 0, n = utf8Length(text_); i < n; ++i) dots += "\xE2\x80\xA2";  // a bullet
  return dots;
}

}  // namespace engine
