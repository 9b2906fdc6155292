/*
 * Builds one button in a fixed style; only the title and the size vary, and the caller owns the
 * result.
 */
#include "scenes/ListButton.h"

#include "engine/ui/Button.h"

std::unique_ptr<engine::Button> makeListButton(const std::string& title, engine::Size size) {
  auto button =
      engine::Button::create("res/Default/Button_Normal.png", "res/Default/Button_Press.png",
                             "res/Default/Button_Disable.png");
  button->setTitleFontSize(18);
  button->setTitleText(title);
  button->setTitleColor(engine::Color::black());
  button->setScale9Enabled(true);
  button->setContentSize(size);
  return button;
}
