#pragma once
// Builds a node graph from a scene file under the assets folder.
//
// A scene file is a JSON object {"root": NODE}. A NODE is an object with
//   "kind":     "node" | "sprite" | "label" | "button" | "editbox" | "scrollview", or a kind
//               registered with WidgetKinds::add (required)
//   "name":     string (default "")
//   "position": [x, y] in the parent's coordinates (default [0, 0])
//   "size":     [w, h] content size (default: a sprite's image size, else [0, 0])
//   "anchor":   [ax, ay] (default [0.5, 0.5]; the root's is [0, 0])
//   "visible":  bool (default true)      "opacity": 0..1 (default 1)
//   "scale":    number (default 1)       "z": integer draw order (default 0)
//   "dock":     "left" | "right" | "top" | "bottom" | "top-left" | "top-right" | "bottom-left" |
//               "bottom-right": the node is held to that edge or corner of the visible area
//               (the part of the design area the frame shows), whatever the frame's shape;
//               on each axis the dock names, the node's bounding box is placed "margin" in
//               from that edge when its scene comes in and whenever the frame changes, and
//               "position" only says where it is on the other axis (default: not docked)
//   "margin":   with "dock": design units from the edges, one number or [x, y] (default 0)
//   "fit":      what the node is when its scene is fitted to the frame (engine/core/Fit.h):
//               "content" (default: it must lie inside the visible area), "keepClear" (and
//               no docked node may lie over it: the board, a form's panel; what takes taps
//               is kept clear anyway), "backdrop" (scaled to fill the visible area, however
//               far past the design area it reaches: the screen's background), "parked"
//               (a panel that slides in: out of sight, one visible height above the middle
//               of the visible area, or once sent into view in that middle; its "position"
//               is the first place on the design's frame)
//   "column":   a name: the nodes of one parent that name the same column are a form's column
//               (a header, its fields, its button), which on a screen where a finger is
//               taller than their spacing moves apart about its middle, in order; where the
//               spacing is enough they stand at their "position" (default: in no column)
//   "children": [NODE, ...]
// and by kind (the engine's own; a registered kind names its own members):
//   sprite:     "image" (path under assets), "color" ("#RRGGBB" or "#RRGGBBAA", a tint)
//   label:      "text", "fontSize", "color", "align" ("left" | "center" | "right"), "bold"
//   button:     "normal", "pressed", "disabled" (image paths), "title", "fontSize",
//               "titleColor", "scale9" (bool), "enabled" (bool)
//   editbox:    "text", "placeholder", "fontSize", "color", "placeholderColor",
//               "password" (bool), "maxLength", "background" (image path)
//   scrollview: "innerSize" [w, h], "layout" ("vertical" | "none"), "background" (image path)
// Coordinates are design units (1280 x 720), y up, origin at the bottom left. Unknown members
// are an error, so that a misspelt member is caught when the file is loaded.

#include <memory>
#include <string>

#include "engine/core/Node.h"

namespace engine {

class SceneLoader {
 public:
  // file: a path under the assets folder, e.g. "creator/GameScene.json".
  explicit SceneLoader(std::string file);
  // Reads and builds the graph. On failure, false; error() names the file and the reason
  // (and it is logged).
  bool setup();
  // The root of the built graph (once); nullptr when setup failed.
  std::unique_ptr<Node> takeSceneGraph();
  const std::string& error() const { return error_; }

  // Builds a graph from JSON text; sourceName is used in error messages.
  static std::unique_ptr<Node> fromText(const std::string& text, const std::string& sourceName,
                                        std::string* error);

 private:
  std::string file_;
  std::string error_;
  std::unique_ptr<Node> root_;
};

}  // namespace engine
