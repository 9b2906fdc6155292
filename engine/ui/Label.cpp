#include "engine/ui/Label.h"

namespace engine {

std::unique_ptr<Label> Label::create(const std::string& text, float fontSize) {
  auto label = std::make_unique<Label>();
  label->setText(text);
  label->setFontSize(fontSize);
  return label;
}

}  // namespace engine
