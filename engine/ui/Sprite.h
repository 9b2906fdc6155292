#pragma once
// An image from a file under the assets folder. Its content size is the image's size unless
// set otherwise; the image is loaded (and cached once per file) by the backend that draws.

#include <memory>
#include <string>

#include "engine/core/Node.h"

namespace engine {

class Sprite : public Node {
 public:
  // image: a path under the assets folder, e.g. "res/Game/X.png". The size is read from the
  // file's header; a missing or unreadable file is logged with its path and leaves size 0.
  static std::unique_ptr<Sprite> create(const std::string& image);
  Sprite() = default;
  const char* kindName() const override { return "sprite"; }
  void draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) override;
  const std::string& image() const { return image_; }
  void setImage(const std::string& image);
  Color color() const { return color_; }
  void setColor(Color c) { assign(color_, c); }

 private:
  std::string image_;
  Color color_ = Color::white();
};

// The pixel size of a PNG file from its header; false when it is not a readable PNG.
bool readPngSize(const std::string& path, int* width, int* height);

}  // namespace engine
