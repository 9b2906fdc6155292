#pragma once
// Draws a scene graph with an SDL renderer: every node kind, in graph order (a node under its
// children; children in ascending z, equal z in the order added), with opacity
// multiplied down the tree, through the scene manager's cover-and-crop mapping from design
// units to frame pixels. It reads the graph only through the nodes' public API and owns
// nothing but its scratch state; the caches belong to the backend.

#include <SDL.h>

#include <string>
#include <vector>

#include "engine/core/Geometry.h"

namespace engine {

class Node;
class Scene;
class Sprite;
class Label;
class Button;
class EditBox;
class ScrollView;
class ImageCache;
class TextCache;

class SceneDrawer {
 public:
  SceneDrawer(SDL_Renderer* renderer, ImageCache& images, TextCache& texts)
      : renderer_(renderer), images_(images), texts_(texts) {}

  // Draws what the scene manager has on screen (the running scene, or during a transition
  // the scene it shows and the fade over it). Does not clear or present.
  void drawScreen();
  // Draws one scene over the whole frame.
  void drawScene(Scene* scene);

  // The fixed inset of nine-slice scaling, in image pixels: a quarter of the image's smaller
  // side.
  static int nineSliceInset(int imageWidth, int imageHeight);
  // The frame rectangle (pixels, y down) of a rectangle in design units.
  SDL_FRect toFrame(Rect design) const;

 private:
  // Where a node's own coordinates lie in the scene: its lower-left corner in design units
  // and how many design units one of its units is; and the opacity it is drawn with.
  struct Place {
    float x = 0, y = 0, scale = 1, opacity = 1;
  };

  void beginMapping();
  void drawNode(Node* node, const Place& parent);
  void drawContent(Node* node, const Rect& world, const Place& place);
  void drawSprite(Sprite* sprite, const Rect& world, const Place& place);
  void drawLabel(Label* label, const Rect& world, const Place& place);
  void drawButton(Button* button, const Rect& world, const Place& place);
  void drawEditBox(EditBox* box, const Rect& world, const Place& place);
  void drawScrollViewBackground(ScrollView* view, const Rect& world, const Place& place);

  // Draws image into dst, stretched or (nineSlice) with its corners kept at unit pixels per
  // image pixel. tint multiplies the colours; alpha is 0..1.
  void drawImage(const std::string& image, const SDL_FRect& dst, Color tint, float alpha,
                 bool nineSlice, float unit);
  void fill(const SDL_FRect& rect, Color color, float alpha);
  void pushClip(const SDL_FRect& rect);
  void popClip();

  SDL_Renderer* renderer_;
  ImageCache& images_;
  TextCache& texts_;
  // The mapping of this frame: frame pixels per design unit, and the design origin in pixels.
  float pixelsPerUnit_ = 1;
  float originX_ = 0, originY_ = 0;
  std::vector<SDL_Rect> clips_;
};

}  // namespace engine
