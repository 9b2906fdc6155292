#pragma once
// How a scene graph is drawn, whatever draws it: every node in graph order (a node under its
// children; children in ascending z, equal z in the order added), each drawing its own content
// through this painter (Node::draw), with opacity multiplied down the tree, children clipped to
// a node that clips them, and the scene manager's cover-and-crop mapping from design units to
// frame pixels (y down). A backend derives from it and carries out the few primitives (SDL's
// renderer, the page's canvas, a recording for tests). It reads the graph only through the
// nodes' public API and owns nothing.

#include <string>

#include "engine/core/Geometry.h"

namespace engine {

class Node;
class Scene;

// Where a node's own coordinates lie in the scene, and how strongly it is drawn: its
// lower-left corner in design units, how many design units one of its units is, and the
// opacity (its own times its ancestors').
struct PaintPlace {
  float x = 0, y = 0, scale = 1, opacity = 1;
};

class ScenePainter {
 public:
  // A rectangle in frame pixels, y down.
  struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
  };
  // A part of an image, in image pixels.
  struct Part {
    int x = 0, y = 0, w = 0, h = 0;
  };
  struct TextSize {
    int width = 0, height = 0;
  };

  virtual ~ScenePainter() = default;

  // Draws what the scene manager has on screen (the running scene, or during a transition
  // the scene it shows and the fade over it). Does not clear or present.
  void drawScreen();
  // Draws one scene over the whole frame.
  void drawScene(Scene* scene);

  // The fixed inset of nine-slice scaling, in image pixels: a quarter of the image's smaller
  // side.
  static int nineSliceInset(int imageWidth, int imageHeight);
  // The frame rectangle of a rectangle in design units (with this frame's mapping).
  Box toFrame(Rect design) const;
  // Frame pixels per one of a node's own units at place.
  float unitAt(const PaintPlace& place) const { return pixelsPerUnit_ * place.scale; }
  // Draws image into dst, stretched or (nineSlice) with its corners kept at unit pixels per
  // image pixel.
  void drawPicture(const std::string& image, const Box& dst, Color tint, float alpha,
                   bool nineSlice, float unit);

  // --- the primitives, which a backend carries out; an image is named by its path under the
  // assets folder ------------------------------------------------------------------------------
  // The image's size in pixels; false when it cannot be drawn (missing, not decoded yet).
  virtual bool imageSize(const std::string& image, int* width, int* height) = 0;
  // Draws part of an image into dst; tint multiplies its colours, alpha is 0..1.
  virtual void drawImage(const std::string& image, const Part& part, const Box& dst, Color tint,
                         float alpha) = 0;
  virtual void fill(const Box& box, Color color, float alpha) = 0;
  // Clips to box (within the clip already in force) until the matching popClip.
  virtual void pushClip(const Box& box) = 0;
  virtual void popClip() = 0;
  // Drops every clip (at the start of a scene).
  virtual void resetClip() = 0;
  // A text block at pixelSize in the shipped face: wrapWidth > 0 breaks its lines there, a
  // '\n' always does, align places the lines within the block. False for nothing to draw.
  virtual bool measureText(const std::string& text, int pixelSize, Color color, bool bold,
                           int wrapWidth, TextAlign align, TextSize* size) = 0;
  // Draws a measured block with its top-left corner at (x, y).
  virtual void drawText(const std::string& text, int pixelSize, Color color, bool bold,
                        int wrapWidth, TextAlign align, float x, float y, float alpha) = 0;
  // The height of one line at pixelSize (the caret's height); 0 when unknown.
  virtual int lineHeight(int pixelSize, bool bold) = 0;
  // Milliseconds of a steady clock (the caret blinks by it).
  virtual double clockMs() = 0;
  // The whole frame in pixels (the fade covers it).
  virtual Box frameBox() = 0;
  // A text field (an edit box) was drawn at box: a backend that places an input field of its
  // own over it listens.
  virtual void textFieldDrawn(Node* field, const Box& at) {}

 private:
  // The mapping of scene (the scene on screen when null) to the frame.
  void beginMapping(const Scene* scene);
  void drawNode(Node* node, const PaintPlace& parent);

  // The mapping of this frame: frame pixels per design unit, and the design origin in pixels.
  float pixelsPerUnit_ = 1;
  float originX_ = 0, originY_ = 0;
};

}  // namespace engine
