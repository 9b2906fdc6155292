#include "engine/ui/Sprite.h"

#include <cstdio>
#include <set>

#include "engine/core/Engine.h"
#include "engine/core/ScenePainter.h"
#include "engine/platform/Log.h"

namespace engine {

bool readPngSize(const std::string& path, int* width, int* height) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Signature 8 bytes, chunk length 4, chunk type 4, width 4, height 4.
  unsigned char header[24];
  const std::size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got != sizeof header) return false;
  for (int i = 0; i < 8; ++i) {
    if (header[i] != signature[i]) return false;
  }
  if (header[12] != 'I' || header[13] != 'H' || header[14] != 'D' || header[15] != 'R') return false;
  // Big-endian: bytes 00 00 01 40 give 320. A set top bit gives a negative number, which the final
  // check rejects.
  auto be32 = [&](int at) {
    return (static_cast<int>(header[at]) << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  *width = be32(16);
  *height = be32(20);
  return *width > 0 && *height > 0;
}

std::unique_ptr<Sprite> Sprite::create(const std::string& image) {
  auto sprite = std::make_unique<Sprite>();
  sprite->setImage(image);
  return sprite;
}

void Sprite::setImage(const std::string& image) {
  assign(image_, image);
  if (image.empty()) return;
  int w = 0, h = 0;
  const std::string path = assetPath(image).string();
  if (readPngSize(path, &w, &h)) {
    setContentSize(Size(static_cast<float>(w), static_cast<float>(h)));
  } else {
    static std::set<std::string> reported;
    if (reported.insert(path).second)
      logError("cannot read the image %s: missing or not a PNG file", path.c_str());
  }
}

void Sprite::draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) {
  int iw = 0, ih = 0;
  if (image_.empty() || !painter.imageSize(image_, &iw, &ih)) return;
  Rect rect = world;
  if (rect.size.width <= 0 && rect.size.height <= 0) {
    // A sprite whose size was never set shows its image at its own size around its anchor.
    const Vec2 anchor = anchorPoint();
    // With anchor 0.5, a 100-pixel width at scale 2 becomes 200 and starts 100 left of the world
    // position.
    const float w = static_cast<float>(iw) * place.scale;
    const float h = static_cast<float>(ih) * place.scale;
    rect = Rect(world.minX() - anchor.x * w, world.minY() - anchor.y * h, w, h);
  }
  // The tint's alpha also scales opacity: 0.5 with alpha 51 gives 0.1.
  painter.drawPicture(image_, painter.toFrame(rect), color_, place.opacity * (color_.a / 255.0f),
                      false, painter.unitAt(place));
}

}  // namespace engine
