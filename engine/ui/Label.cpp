#include "engine/ui/Label.h"

#include <cmath>

#include "engine/core/AccessibleItem.h"
#include "engine/core/ScenePainter.h"

namespace engine {

std::unique_ptr<Label> Label::create(const std::string& text, float fontSize) {
  auto label = std::make_unique<Label>();
  label->setText(text);
  label->setFontSize(fontSize);
  return label;
}

bool Label::describeAccessible(AccessibleItem* item) const {
  const std::string& said = accessibleName().empty() ? text_ : accessibleName();
  if (said.empty()) return false;  // an empty line says nothing
  item->role = AccessibleRole::Text;
  item->name = said;
  return true;
}

void Label::draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) {
  const int pixelSize = static_cast<int>(std::lround(fontSize_ * painter.unitAt(place)));
  ScenePainter::Box box = painter.toFrame(world);
  // Wrap 0 goes with the box.w < 1 case below, where the measured text sets the width instead.
  const int wrap = box.w >= 1 ? static_cast<int>(std::floor(box.w)) : 0;
  ScenePainter::TextSize size;
  if (!painter.measureText(text_, pixelSize, color_, bold_, wrap, align_, &size)) return;
  const float tw = static_cast<float>(size.width);
  const float th = static_cast<float>(size.height);
  const Vec2 anchor = anchorPoint();
  // A label without a width (or height) takes the text's own, placed around its anchor.
  if (box.w < 1) {
    box.x -= anchor.x * tw;
    box.w = tw;
  }
  if (box.h < 1) {
    // Frame y grows downwards while the anchor counts from the bottom: with anchor.y 0 and a
    // 20-pixel text the box moves up by 20, so the text stands on its point.
    box.y -= (1.0f - anchor.y) * th;
    box.h = th;
  }
  float x = box.x + (box.w - tw) * 0.5f;
  if (align_ == TextAlign::Left) x = box.x;
  if (align_ == TextAlign::Right) x = box.x + box.w - tw;
  const float y = box.y + (box.h - th) * 0.5f;
  painter.drawText(text_, pixelSize, color_, bold_, wrap, align_, std::round(x), std::round(y),
                   place.opacity * (color_.a / 255.0f));
}

}  // namespace engine
