#include "engine/backend/sdl/ImageCache.h"

#include <SDL_image.h>

#include "engine/core/Engine.h"
#include "engine/platform/Log.h"

namespace engine {

// Textures belong to their renderer, so the cache has to be destroyed before it.
ImageCache::~ImageCache() {
  for (auto& [name, image] : images_) {
    if (image.texture) SDL_DestroyTexture(image.texture);
  }
}

const ImageCache::Image* ImageCache::get(const std::string& image) {
  if (image.empty()) return nullptr;
  auto found = images_.find(image);
  if (found == images_.end()) {
    Image loaded;
    const std::string path = assetPath(image).string();
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (!surface) {
      logError("image %s cannot be loaded (%s); it is drawn as nothing", path.c_str(),
               IMG_GetError());
    } else {
      loaded.opaque = surface->format->Amask == 0 && !SDL_HasColorKey(surface);
      // One pixel format for every image, the one the software renderer blends fastest (an
      // image without alpha drawn with blending takes a generic path many times slower).
      if (SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0)) {
        SDL_FreeSurface(surface);
        surface = converted;
      }
      loaded.texture = SDL_CreateTextureFromSurface(renderer_, surface);
      loaded.width = surface->w;
      loaded.height = surface->h;
      SDL_FreeSurface(surface);
      if (!loaded.texture) {
        logError("image %s cannot be made a texture (%s); it is drawn as nothing", path.c_str(),
                 SDL_GetError());
      } else {
        SDL_SetTextureBlendMode(loaded.texture, SDL_BLENDMODE_BLEND);
      }
    }
    found = images_.emplace(image, loaded).first;
  }
  return found->second.texture ? &found->second : nullptr;
}

}  // namespace engine
