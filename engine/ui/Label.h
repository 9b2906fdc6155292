#pragma once
// A line (or, with a width set, a wrapped block) of text, drawn by the backend.

#include <memory>
#include <string>

#include "engine/core/Node.h"

namespace engine {

class Label : public Node {
 public:
  static std::unique_ptr<Label> create(const std::string& text, float fontSize);
  Label() = default;
  const char* kindName() const override { return "label"; }
  void draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) override;
  bool describeAccessible(AccessibleItem* item) const override;
  std::optional<std::string> automationText() const override { return text_; }
  const std::string& text() const { return text_; }
  void setText(const std::string& text) { assign(text_, text); }
  float fontSize() const { return fontSize_; }
  void setFontSize(float size) { assign(fontSize_, size); }
  Color color() const { return color_; }
  void setColor(Color c) { assign(color_, c); }
  TextAlign align() const { return align_; }
  void setAlign(TextAlign a) { assign(align_, a); }
  bool bold() const { return bold_; }
  void setBold(bool b) { assign(bold_, b); }

 private:
  std::string text_;
  // Scaled to whole pixels by draw, with the factor the painter gives for the label's place.
  float fontSize_ = 24;
  Color color_ = Color::white();
  // Without a set width all three alignments give the same x, since the box is then exactly as
  // wide as the text.
  TextAlign align_ = TextAlign::Center;
  bool bold_ = false;
};

}  // namespace engine
