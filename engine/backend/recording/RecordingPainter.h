#pragma once
// A painter that draws nothing and records what would be drawn: every image part with its
// destination, tint and opacity, every fill, every text with its place and size, each with
// the clip in force. Tests of the painter and of widgets read the record instead of pixels.
//
// Images have their real sizes (read from the PNG files under the assets folder) unless a
// test sets one. Text has fixed metrics, so that places can be worked out by hand: every
// character (UTF-8 code point) is half the pixel size wide, rounded down, and a line is the
// pixel size high; '\n' starts a line, and nothing else breaks one.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/ScenePainter.h"

namespace engine {

class RecordingPainter : public ScenePainter {
 public:
  struct Drawn {
    enum class What { Image, Fill, Text };
    What what = What::Image;
    std::string image;        // Image: its path under the assets folder
    Part part;                // Image: the part of the image
    Box box;                  // Image, Fill: the destination; Text: its top-left corner and size
    Color color;              // Image: the tint; Fill and Text: the colour
    float alpha = 1;          // 0..1, the node's opacity down the tree included
    std::string text;         // Text
    int pixelSize = 0;        // Text
    bool bold = false;        // Text
    int wrapWidth = 0;        // Text
    std::optional<Box> clip;  // the clip in force (clips nested inside one another meet)
  };

  // The record, in drawing order, since the last clear().
  const std::vector<Drawn>& drawn() const { return drawn_; }
  void clear() {
    drawn_.clear();
    textFields_.clear();
  }
  // Only what was drawn of one kind, or of one image or text.
  std::vector<Drawn> images(const std::string& image = "") const {
    return select(Drawn::What::Image, image);
  }
  std::vector<Drawn> texts(const std::string& text = "") const {
    return select(Drawn::What::Text, text);
  }
  std::vector<Drawn> fills() const { return select(Drawn::What::Fill, ""); }
  // The text fields (edit boxes) drawn, with where they went.
  const std::vector<std::pair<const Node*, Box>>& textFields() const { return textFields_; }

  // An image's size in place of its file's (a name without a file then draws too).
  void setImageSize(const std::string& image, int width, int height);
  // The steady clock the caret blinks by (milliseconds; 0 at first: the caret is on).
  void setClockMs(double ms) { clockMs_ = ms; }

  // The text metrics described above.
  static TextSize textSize(const std::string& text, int pixelSize);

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
  int lineHeight(int pixelSize, bool bold) override { return pixelSize; }
  double clockMs() override { return clockMs_; }
  Box frameBox() override;
  void textFieldDrawn(Node* field, const Box& at) override { textFields_.emplace_back(field, at); }

 private:
  std::optional<Box> currentClip() const;
  // What was drawn of one kind, of one image or text when named is not empty.
  std::vector<Drawn> select(Drawn::What what, const std::string& named) const;
  // Records d with the clip in force.
  void record(Drawn d);

  std::vector<Drawn> drawn_;
  std::vector<std::pair<const Node*, Box>> textFields_;
  std::vector<Box> clips_;
  std::map<std::string, std::pair<int, int>> sizes_;  // set by tests, or read from files
  double clockMs_ = 0;
};

}  // namespace engine
