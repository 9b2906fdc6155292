#include "engine/backend/sdl/TextCache.h"

#include <algorithm>
#include <cstdio>

#include "engine/backend/sdl/FontLocator.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

// A text not drawn for this many frames loses its texture; at most this many are kept.
constexpr std::uint64_t kIdleFrames = 180;
// Checked only in endFrame, so the count can pass it while a frame is being drawn.
constexpr std::size_t kMaxTexts = 600;

// Size 24, pure red, bold, unwrapped gives "24|255,0,0|1|0|", then the alignment's number and the
// text. The text comes last so that a '|' inside it cannot be mistaken for a separator. Alpha is
// left out, so a fading label keeps one entry.
std::string keyOf(const std::string& text, int size, Color c, bool bold, int wrap,
                  TextAlign align) {
  char head[64];
  std::snprintf(head, sizeof head, "%d|%u,%u,%u|%d|%d|%d|", size, c.r, c.g, c.b, bold ? 1 : 0, wrap,
                static_cast<int>(align));
  return head + text;
}

int wrappedAlign(TextAlign align) {
  switch (align) {
    case TextAlign::Left:
      return TTF_WRAPPED_ALIGN_LEFT;
    case TextAlign::Right:
      return TTF_WRAPPED_ALIGN_RIGHT;
    case TextAlign::Center:
      break;
  }
  return TTF_WRAPPED_ALIGN_CENTER;
}

}  // namespace

// The renderer is borrowed and must outlive the cache, because SDL destroys a renderer's textures
// along with it.
TextCache::TextCache(SDL_Renderer* renderer, std::string family)
    : renderer_(renderer), family_(std::move(family)) {}

TextCache::~TextCache() {
  for (auto& [key, entry] : texts_) SDL_DestroyTexture(entry.text.texture);
  for (auto& [key, font] : fonts_) {
    if (font) TTF_CloseFont(font);
  }
}

bool TextCache::findFiles() {
  if (looked_) return !regularFile_.empty();
  looked_ = true;
  std::string error;
  bool substituted = false;
  if (!FontLocator::locate(family_, false, &regularFile_, &error, &substituted)) {
    logError("no font for the texts: %s; texts are drawn as nothing", error.c_str());
    regularFile_.clear();
    return false;
  }
  if (substituted)
    logWarning("font '%s' is not installed; texts use %s", family_.c_str(), regularFile_.c_str());
  std::string bold;
  if (FontLocator::locate(family_, true, &bold, &error) && bold != regularFile_) boldFile_ = bold;
  return true;
}

TTF_Font* TextCache::font(int pixelSize, bool bold) {
  pixelSize = std::clamp(pixelSize, kMinPixelSize, kMaxPixelSize);
  auto key = std::make_pair(pixelSize, bold);
  if (auto found = fonts_.find(key); found != fonts_.end()) return found->second;
  TTF_Font* opened = nullptr;
  if (findFiles()) {
    const std::string& file = bold && !boldFile_.empty() ? boldFile_ : regularFile_;
    opened = TTF_OpenFont(file.c_str(), pixelSize);
    if (!opened) {
      logError("font %s cannot be opened at %d px (%s)", file.c_str(), pixelSize, TTF_GetError());
    } else if (bold && boldFile_.empty()) {
      TTF_SetFontStyle(opened, TTF_STYLE_BOLD);
    }
  }
  // A failure is kept too, so that it is logged once per size.
  fonts_.emplace(key, opened);
  return opened;
}

const TextCache::Text* TextCache::get(const std::string& text, int pixelSize, Color color,
                                      bool bold, int wrapWidth, TextAlign align) {
  if (text.empty()) return nullptr;
  // Clamped before the key is built, so sizes 400 and 500 share one entry.
  pixelSize = std::clamp(pixelSize, kMinPixelSize, kMaxPixelSize);
  wrapWidth = std::max(0, wrapWidth);
  std::string key = keyOf(text, pixelSize, color, bold, wrapWidth, align);
  if (auto found = texts_.find(key); found != texts_.end()) {
    found->second.lastUsed = frame_;
    return &found->second.text;
  }
  TTF_Font* f = font(pixelSize, bold);
  if (!f) return nullptr;
  SDL_Color fg{color.r, color.g, color.b, 255};
  SDL_Surface* surface = nullptr;
  // With a wrap width of 0 the wrapping renderer breaks only at '\n', which the single-line one
  // does not do.
  if (wrapWidth > 0 || text.find('\n') != std::string::npos) {
    // Alignment is a setting of the font, which other texts share, so it is set before each
    // wrapped rendering.
    TTF_SetFontWrappedAlign(f, wrappedAlign(align));
    surface = TTF_RenderUTF8_Blended_Wrapped(f, text.c_str(), fg, static_cast<Uint32>(wrapWidth));
  } else {
    surface = TTF_RenderUTF8_Blended(f, text.c_str(), fg);
  }
  if (!surface) return nullptr;  // for example a text of nothing but a line break
  Entry entry;
  entry.text.texture = SDL_CreateTextureFromSurface(renderer_, surface);
  entry.text.width = surface->w;
  entry.text.height = surface->h;
  entry.lastUsed = frame_;
  SDL_FreeSurface(surface);
  if (!entry.text.texture) return nullptr;
  SDL_SetTextureBlendMode(entry.text.texture, SDL_BLENDMODE_BLEND);
  // Map elements do not move when others are added, so the pointer holds until endFrame drops the
  // entry.
  return &texts_.emplace(std::move(key), entry).first->second.text;
}

int TextCache::lineHeight(int pixelSize, bool bold) {
  TTF_Font* f = font(pixelSize, bold);
  return f ? TTF_FontHeight(f) : 0;
}

void TextCache::endFrame() {
  ++frame_;
  // Sweeps every 60th frame, or at once when over the cap. A text last drawn at frame 10 survives
  // the sweep at 180 (170 idle) and goes at 240 (230 idle).
  if (frame_ % 60 != 0 && texts_.size() <= kMaxTexts) return;
  std::uint64_t idle = kIdleFrames;
  // Over the cap, drop more eagerly: everything not drawn in the last frames.
  if (texts_.size() > kMaxTexts) idle = 2;
  for (auto it = texts_.begin(); it != texts_.end();) {
    // frame_ has already advanced, so a text drawn in the frame just ended counts as 1 idle; a
    // limit of 2 keeps the last two frames' texts.
    if (frame_ - it->second.lastUsed > idle) {
      SDL_DestroyTexture(it->second.text.texture);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace engine
