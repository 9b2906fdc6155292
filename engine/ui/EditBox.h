#pragma once
// A one-line text field. A tap on it gives it the input focus; typed text goes to the focused
// box. In password mode it is drawn as dots. Its purpose (a user name, a new password...) lets
// a platform offer the right keyboard and its password manager; Enter in it goes to the
// widget the scene names as its return target (the next field of its form, or the form's
// button), which the box points to and does not own.

#include <memory>
#include <string>

#include "engine/core/Node.h"

namespace engine {

// What the text of a box is, for the platform's keyboard and password manager. The web page
// knows them by their position in this list.
enum class InputPurpose { Text, Username, Email, CurrentPassword, NewPassword };

class EditBox : public Node {
 public:
  static std::unique_ptr<EditBox> create(Size size, const std::string& background = "");
  EditBox();
  ~EditBox() override;
  const char* kindName() const override { return "editbox"; }
  void draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) override;
  bool describeAccessible(AccessibleItem* item) const override;
  std::optional<std::string> automationText() const override { return text_; }
  // A password box shows its dots, never the password.
  std::optional<std::string> shownText() const override { return displayText(); }
  bool hidesText() const override { return password_; }
  std::optional<bool> automationEnabled() const override { return enabled_; }
  bool takesTypedText() const override { return true; }
  void typeText(const std::string& text) override { setText(text); }

  const std::string& getText() const { return text_; }
  void setText(const std::string& text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::string& text) { assign(placeholder_, text); }
  bool isPassword() const { return password_; }
  void setPassword(bool on) { assign(password_, on); }
  // 0: no limit. Counted in UTF-8 characters.
  int maxLength() const { return maxLength_; }
  void setMaxLength(int n) { maxLength_ = n; }
  float fontSize() const { return fontSize_; }
  void setFontSize(float size) { assign(fontSize_, size); }
  Color fontColor() const { return fontColor_; }
  void setFontColor(Color c) { assign(fontColor_, c); }
  Color placeholderColor() const { return placeholderColor_; }
  void setPlaceholderColor(Color c) { assign(placeholderColor_, c); }
  const std::string& background() const { return background_; }
  void setBackground(const std::string& image) { assign(background_, image); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  InputPurpose inputPurpose() const { return purpose_; }
  void setInputPurpose(InputPurpose purpose) { purpose_ = purpose; }
  // Where Enter goes: a widget that takes the focus gets it, a button is clicked; none (the
  // default) ends the editing. The target must live as long as this box (the same scene).
  void setReturnTarget(Node* target) { returnTarget_ = target; }
  Node* returnTarget() const override { return returnTarget_; }

  // Input focus (at most one box has it).
  void setFocused(bool focused);
  bool isFocused() const;
  // Editing from the keyboard: appended UTF-8 text, and removal of the last character.
  bool takesFocus() const override { return enabled_ && isVisibleInTree(); }
  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  // What the backend draws: the text, or one dot per character in password mode.
  std::string displayText() const;
  // Typed text must not go to a box that has left the screen.
  void onRemoved() override { setFocused(false); }

 private:
  std::string text_;
  std::string placeholder_;
  std::string background_;
  bool password_ = false;
  bool enabled_ = true;
  InputPurpose purpose_ = InputPurpose::Text;
  Node* returnTarget_ = nullptr;
  int maxLength_ = 0;
  float fontSize_ = 24;
  Color fontColor_ = Color::black();
  Color placeholderColor_{128, 128, 128, 255};
};

}  // namespace engine
