#pragma once
// Draws a scene graph on the page's canvas (2D context) exactly as the desktop draws it:
// every node kind in graph order (a node under its children; children in ascending z, equal z
// in the order added), opacity multiplied down the tree, nine-slice buttons in their three
// states, labels and edit boxes in the shipped face, scroll views clipped to their bounds, the
// scene fade, all through the scene manager's cover-and-crop mapping from design units to
// canvas pixels. It reads the graph through the nodes' public API and owns nothing but the
// image ids it has asked the page for.

#include <string>
#include <unordered_map>

#include "engine/core/Geometry.h"

namespace engine {

class Node;
class Scene;
class Sprite;
class Label;
class Button;
class EditBox;
class ScrollView;

class WebSceneDrawer {
 public:
  struct FRect {
    float x = 0, y = 0, w = 0, h = 0;
  };

  // Clears the canvas and draws what the scene manager has on screen (the running scene, or
  // during a transition the scene it shows and the fade over it).
  void drawScreen();
  // Where the edit box with the focus was drawn last (canvas pixels); false when none was.
  bool focusedBox(FRect* rect, bool* password) const;

  static int nineSliceInset(int imageWidth, int imageHeight);

 private:
  struct Place {
    float x = 0, y = 0, scale = 1, opacity = 1;
  };

  FRect toFrame(Rect design) const;
  void drawScene(Scene* scene);
  void drawNode(Node* node, const Place& parent);
  void drawContent(Node* node, const Rect& world, const Place& place);
  void drawSprite(Sprite* sprite, const Rect& world, const Place& place);
  void drawLabel(Label* label, const Rect& world, const Place& place);
  void drawButton(Button* button, const Rect& world, const Place& place);
  void drawEditBox(EditBox* box, const Rect& world, const Place& place);
  void drawImage(const std::string& image, const FRect& dst, Color tint, float alpha, bool nineSlice,
                 float unit);
  // The page's id of an image, and its size once decoded (false before).
  int imageId(const std::string& image);
  bool imageSize(const std::string& image, int* width, int* height);

  float pixelsPerUnit_ = 1;
  float originX_ = 0, originY_ = 0;
  std::unordered_map<std::string, int> imageIds_;
  bool focusSeen_ = false;
  FRect focusRect_;
  bool focusPassword_ = false;
};

}  // namespace engine
