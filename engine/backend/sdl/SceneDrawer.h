#pragma once
// Draws a scene graph with an SDL renderer: the shared painter (ScenePainter) decides where
// every image, text, fill and clip goes; this class carries them out with the renderer, the
// image cache and the text cache, which belong to the backend. It owns nothing but its clip
// stack.

#include <SDL.h>

#include <string>
#include <vector>

#include "engine/core/ScenePainter.h"

namespace engine {

class ImageCache;
class TextCache;

class SceneDrawer : public ScenePainter {
 public:
  SceneDrawer(SDL_Renderer* renderer, ImageCache& images, TextCache& texts)
      : renderer_(renderer), images_(images), texts_(texts) {}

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

 private:
  SDL_Renderer* renderer_;
  ImageCache& images_;
  TextCache& texts_;
  std::vector<SDL_Rect> clips_;
};

}  // namespace engine
