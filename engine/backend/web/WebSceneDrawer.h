#pragma once
// Draws a scene graph on the page's canvas (2D context) exactly as the desktop draws it: the
// shared painter (ScenePainter) decides where every image, text, fill and clip goes, and this
// class hands them to the page (library_canvas.js). It also notes where the edit boxes were
// drawn, so that a tap on one can bring up a phone's keyboard at once. It owns nothing but
// the image ids it has asked the page for.

#include <string>
#include <unordered_map>

#include "engine/core/ScenePainter.h"

namespace engine {

class EditBox;

class WebSceneDrawer : public ScenePainter {
 public:
  // What the page's text field must be for an edit box: a password's, its purpose (the
  // codes of library_canvas.js: 0 text, 1 user name, 2 e-mail, 3 current password, 4 new
  // password) and what Enter does there (0 ends the editing, 1 goes to the next field, 2
  // sends the form).
  struct Field {
    Box at;
    bool password = false;
    int purpose = 0;
    int enter = 0;
  };
  static Field fieldOf(const EditBox& box, const Box& at);

  // Clears the canvas and draws what the scene manager has on screen.
  void drawFrame();
  // The edit box with the focus as it was drawn last (canvas pixels); false when none was.
  bool focusedField(Field* field) const;

 protected:
  bool imageSize(const std::string& image, int* width, int* height) override;
  void drawImage(const std::string& image, const Part& part, const Box& dst, Color tint,
                 float alpha) override;
  void fill(const Box& box, Color color, float alpha) override;
  void pushClip(const Box& box) override;
  void popClip() override;
  void resetClip() override;
  bool measureText(const std::string& text, int pixelSize, Color color, bool bold, int wrapWidth,
                   TextAlign align, TextSize* size) override;
  void drawText(const std::string& text, int pixelSize, Color color, bool bold, int wrapWidth,
                TextAlign align, float x, float y, float alpha) override;
  int lineHeight(int pixelSize, bool bold) override;
  double clockMs() override;
  Box frameBox() override;
  void textFieldDrawn(Node* field, const Box& at) override;

 private:
  // The page's id of an image.
  int imageId(const std::string& image);

  std::unordered_map<std::string, int> imageIds_;
  int clipDepth_ = 0;
  bool focusSeen_ = false;
  Field focus_;
};

}  // namespace engine
