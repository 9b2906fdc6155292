#pragma once
// The textures of image files (PNG), loaded once per file on first use and kept for the life
// of the renderer. A file that cannot be loaded is logged once, with its name and the reason,
// and is drawn as nothing from then on.

#include <SDL.h>

#include <string>
#include <unordered_map>

namespace engine {

class ImageCache {
 public:
  struct Image {
    SDL_Texture* texture = nullptr;  // owned by the cache
    int width = 0;
    int height = 0;
    // The file has no transparency at all: drawn fully opaque it is copied, not blended.
    bool opaque = false;
  };

  explicit ImageCache(SDL_Renderer* renderer) : renderer_(renderer) {}
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // image: a path under the assets folder, as nodes hold it. nullptr for an empty path or a
  // file that cannot be loaded.
  const Image* get(const std::string& image);
  std::size_t size() const { return images_.size(); }

 private:
  SDL_Renderer* renderer_;
  // Failed files stay in the map with a null texture, so they are tried and logged once.
  std::unordered_map<std::string, Image> images_;
};

}  // namespace engine
