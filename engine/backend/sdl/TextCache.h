#pragma once
// Text drawn through SDL2_ttf: the fonts (one per pixel size and weight, found through
// FontLocator) and the textures of rendered texts, kept per text, size, colour and layout so
// that an unchanged label costs one copy per frame. Texts not drawn for a while are dropped,
// so a ticking timer does not fill the memory.

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "engine/core/Geometry.h"
#include "engine/ui/Label.h"

namespace engine {

class TextCache {
 public:
  struct Text {
    SDL_Texture* texture = nullptr;  // owned by the cache
    int width = 0;
    int height = 0;
  };

  // family: a fontconfig family or a font file (see FontLocator).
  TextCache(SDL_Renderer* renderer, std::string family);
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // text at pixelSize pixels in color's red, green and blue (the caller sets the alpha on the
  // texture). wrapWidth > 0 breaks lines at that many pixels; a '\n' always breaks; align
  // places the lines of a block. nullptr for an empty text or when there is no font.
  const Text* get(const std::string& text, int pixelSize, Color color, bool bold, int wrapWidth = 0,
                  TextAlign align = TextAlign::Center);
  // The height of one line at pixelSize (for the caret of an edit box); 0 without a font.
  int lineHeight(int pixelSize, bool bold);
  // Called once per drawn frame: drops the texts that have not been drawn for a while.
  void endFrame();
  std::size_t size() const { return texts_.size(); }

  // Pixel sizes are kept in this range, so that a huge scale cannot ask for a giant glyph.
  static constexpr int kMinPixelSize = 1;
  static constexpr int kMaxPixelSize = 400;

 private:
  struct Entry {
    Text text;
    std::uint64_t lastUsed = 0;
  };
  TTF_Font* font(int pixelSize, bool bold);
  bool findFiles();

  SDL_Renderer* renderer_;
  std::string family_;
  bool looked_ = false;
  std::string regularFile_;
  std::string boldFile_;  // empty: the regular face made bold by SDL2_ttf
  std::map<std::pair<int, bool>, TTF_Font*> fonts_;
  std::unordered_map<std::string, Entry> texts_;
  std::uint64_t frame_ = 0;
};

}  // namespace engine
