/*
 * Carries out the painter's drawing calls with SDL. Images and texts are fetched from the caches
 * by key on each call, and one that cannot be had is skipped. Cached textures are shared between
 * nodes, so their tint, opacity and blend mode are set again before each copy. The clip stack
 * mirrors the renderer's clip rectangle, whose current value is the top of the stack.
 */
#include "engine/backend/sdl/SceneDrawer.h"

#include <algorithm>
#include <cmath>

#include "engine/backend/sdl/ImageCache.h"
#include "engine/backend/sdl/TextCache.h"

namespace engine {

namespace {

// Clamped before the conversion, so values outside 0..1 do not wrap round in the byte; 0.5 becomes
// 128.
Uint8 toByte(float unit) {
  return static_cast<Uint8>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

SDL_FRect toSdl(const ScenePainter::Box& box) { return {box.x, box.y, box.w, box.h}; }

// Rounds outwards, so that a clip on fractional coordinates does not cut off a partly covered
// pixel: x 10.4 with width 20.2 gives 10 to 31, a width of 21.
SDL_Rect enclosing(const ScenePainter::Box& r) {
  int x0 = static_cast<int>(std::floor(r.x));
  int y0 = static_cast<int>(std::floor(r.y));
  int x1 = static_cast<int>(std::ceil(r.x + r.w));
  int y1 = static_cast<int>(std::ceil(r.y + r.h));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

bool SceneDrawer::imageSize(const std::string& image, int* width, int* height) {
  const ImageCache::Image* found = images_.get(image);
  if (!found) return false;
  *width = found->width;
  *height = found->height;
  return true;
}

void SceneDrawer::drawImage(const std::string& image, const Part& part, const Box& dst, Color tint,
                            float alpha) {
  const ImageCache::Image* found = images_.get(image);
  if (!found) return;
  SDL_Texture* texture = found->texture;
  SDL_SetTextureColorMod(texture, tint.r, tint.g, tint.b);
  const Uint8 alphaByte = toByte(alpha);
  SDL_SetTextureAlphaMod(texture, alphaByte);
  // Blending is skipped only if neither the file nor the node's opacity lets anything show
  // through. An opacity that rounds to 255 counts as full.
  SDL_SetTextureBlendMode(
      texture, found->opaque && alphaByte == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  const SDL_FRect to = toSdl(dst);
  if (part.x == 0 && part.y == 0 && part.w == found->width && part.h == found->height) {
    SDL_RenderCopyF(renderer_, texture, nullptr, &to);
    return;
  }
  const SDL_Rect src{part.x, part.y, part.w, part.h};
  SDL_RenderCopyF(renderer_, texture, &src, &to);
}

void SceneDrawer::fill(const Box& box, Color color, float alpha) {
  if (box.w <= 0 || box.h <= 0) return;
  const SDL_FRect rect = toSdl(box);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  // The colour's own alpha and the node's opacity multiply: alpha 0.5 with color.a 128 gives 64.
  SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, toByte(alpha * (color.a / 255.0f)));
  SDL_RenderFillRectF(renderer_, &rect);
}

void SceneDrawer::pushClip(const Box& box) {
  SDL_Rect clip = enclosing(box);
  if (!clips_.empty()) {
    SDL_Rect both{};
    // SDL reports no overlap as false. An empty rectangle is kept then, so that nothing inside is
    // drawn; clips nested deeper stay empty as well.
    if (!SDL_IntersectRect(&clips_.back(), &clip, &both)) both = SDL_Rect{clip.x, clip.y, 0, 0};
    clip = both;
  }
  clips_.push_back(clip);
  SDL_RenderSetClipRect(renderer_, &clip);
}

void SceneDrawer::popClip() {
  if (!clips_.empty()) clips_.pop_back();
  // Goes back to the enclosing clip, which was already intersected when pushed; null turns
  // clipping off once the stack is empty.
  SDL_RenderSetClipRect(renderer_, clips_.empty() ? nullptr : &clips_.back());
}

void SceneDrawer::resetClip() {
  clips_.clear();
  SDL_RenderSetClipRect(renderer_, nullptr);
}

bool SceneDrawer::measureText(const std::string& text, int pixelSize, Color color, bool bold,
                              int wrapWidth, TextAlign align, TextSize* size) {
  // Asks with the same key as drawText(), so the size measured is that of the texture drawn later.
  const TextCache::Text* shown = texts_.get(text, pixelSize, color, bold, wrapWidth, align);
  if (!shown) return false;
  size->width = shown->width;
  size->height = shown->height;
  return true;
}

void SceneDrawer::drawText(const std::string& text, int pixelSize, Color color, bool bold,
                           int wrapWidth, TextAlign align, float x, float y, float alpha) {
  const TextCache::Text* shown = texts_.get(text, pixelSize, color, bold, wrapWidth, align);
  if (!shown) return;
  SDL_FRect dst{x, y, static_cast<float>(shown->width), static_cast<float>(shown->height)};
  // Opacity is not part of the cache key; it is applied to the shared texture at each draw.
  SDL_SetTextureAlphaMod(shown->texture, toByte(alpha));
  SDL_RenderCopyF(renderer_, shown->texture, nullptr, &dst);
}

int SceneDrawer::lineHeight(int pixelSize, bool bold) { return texts_.lineHeight(pixelSize, bold); }

double SceneDrawer::clockMs() { return static_cast<double>(SDL_GetTicks64()); }

ScenePainter::Box SceneDrawer::frameBox() {
  // Output pixels, which can outnumber window units on a high-density display.
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return {0, 0, static_cast<float>(w), static_cast<float>(h)};
}

}  // namespace engine
