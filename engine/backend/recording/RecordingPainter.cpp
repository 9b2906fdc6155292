/*
 * Turns the drawing calls of the shared painter into a list of records instead of pixels. Each
 * draw call fills in a record and hands it to record(), which stamps it with the innermost clip
 * and appends it, so the list keeps the drawing order. Clips are intersected as they are pushed,
 * so the top of the stack alone describes the visible area.
 */
#include "engine/backend/recording/RecordingPainter.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Sprite.h"

namespace engine {

// Returns copies, so the result outlives a later clear(). Fills have no name: they are asked for
// with an empty one, which matches every record of the kind.
std::vector<RecordingPainter::Drawn> RecordingPainter::select(Drawn::What what,
                                                              const std::string& named) const {
  std::vector<Drawn> out;
  for (const Drawn& d : drawn_) {
    const std::string& name = what == Drawn::What::Image ? d.image : d.text;
    if (d.what == what && (named.empty() || name == named)) out.push_back(d);
  }
  return out;
}

// Replaces a size read earlier from the file as well, since both kinds share one map.
void RecordingPainter::setImageSize(const std::string& image, int width, int height) {
  sizes_[image] = {width, height};
}

// For example, "ab\ncde" at pixel size 15 has characters 7 wide, so it measures 3 * 7 = 21 by 2 *
// 15 = 30. Empty text is 0 wide and still one line high, and a newline at the end adds a line.
ScenePainter::TextSize RecordingPainter::textSize(const std::string& text, int pixelSize) {
  TextSize size;
  int lines = 1, column = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      ++lines;
      column = 0;
      continue;
    }
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before
    ++column;
    size.width = std::max(size.width, column * (pixelSize / 2));
  }
  size.height = lines * pixelSize;
  return size;
}

bool RecordingPainter::imageSize(const std::string& image, int* width, int* height) {
  auto it = sizes_.find(image);
  if (it == sizes_.end()) {
    int w = 0, h = 0;
    // A failed read is not remembered, so the file is tried again on the next call and a size set
    // in between takes effect.
    if (!readPngSize(assetPath(image).string(), &w, &h)) return false;
    it = sizes_.emplace(image, std::make_pair(w, h)).first;
  }
  *width = it->second.first;
  *height = it->second.second;
  return true;
}

void RecordingPainter::drawImage(const std::string& image, const Part& part, const Box& dst,
                                 Color tint, float alpha) {
  Drawn d;
  d.what = Drawn::What::Image;
  d.image = image;
  d.part = part;
  d.box = dst;
  d.color = tint;
  d.alpha = alpha;
  record(std::move(d));
}

void RecordingPainter::fill(const Box& box, Color color, float alpha) {
  Drawn d;
  d.what = Drawn::What::Fill;
  d.box = box;
  d.color = color;
  d.alpha = alpha;
  record(std::move(d));
}

// Stores the part of box inside the clip already in force. With an outer clip of 0,0 100x100, a
// box at 80,50 of 40x40 becomes 80,50 20x40. Boxes that do not meet give a size of zero, never a
// negative one.
void RecordingPainter::pushClip(const Box& box) {
  Box clip = box;
  if (!clips_.empty()) {
    const Box& outer = clips_.back();
    const float left = std::max(outer.x, box.x), top = std::max(outer.y, box.y);
    const float right = std::min(outer.x + outer.w, box.x + box.w);
    const float bottom = std::min(outer.y + outer.h, box.y + box.h);
    clip = Box{left, top, std::max(0.0f, right - left), std::max(0.0f, bottom - top)};
  }
  clips_.push_back(clip);
}

void RecordingPainter::popClip() {
  if (!clips_.empty()) clips_.pop_back();
}

void RecordingPainter::resetClip() { clips_.clear(); }

bool RecordingPainter::measureText(const std::string& text, int pixelSize, Color, bool, int,
                                   TextAlign, TextSize* size) {
  // Text without content or a usable size is reported as not drawable, and *size is not written.
  if (text.empty() || pixelSize <= 0) return false;
  *size = textSize(text, pixelSize);
  return true;
}

void RecordingPainter::drawText(const std::string& text, int pixelSize, Color color, bool bold,
                                int wrapWidth, TextAlign, float x, float y, float alpha) {
  const TextSize size = textSize(text, pixelSize);
  Drawn d;
  d.what = Drawn::What::Text;
  d.text = text;
  d.pixelSize = pixelSize;
  d.bold = bold;
  d.wrapWidth = wrapWidth;
  d.box = Box{x, y, static_cast<float>(size.width), static_cast<float>(size.height)};
  d.color = color;
  d.alpha = alpha;
  record(std::move(d));
}

ScenePainter::Box RecordingPainter::frameBox() {
  const Size frame = sceneManager().frameSize();
  return {0, 0, frame.width, frame.height};
}

void RecordingPainter::record(Drawn d) {
  // The clip is copied into the record, so later pushes and pops do not change what was recorded.
  d.clip = currentClip();
  drawn_.push_back(std::move(d));
}

std::optional<ScenePainter::Box> RecordingPainter::currentClip() const {
  if (clips_.empty()) return std::nullopt;
  return clips_.back();
}

}  // namespace engine
