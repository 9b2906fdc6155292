#pragma once
// One-touch-at-a-time touch input. Locations are in the scene's (design) coordinates.

#include <functional>
#include <vector>

#include "engine/core/Geometry.h"

namespace engine {

struct Touch {
  Vec2 location;
  Vec2 startLocation;
  Vec2 previousLocation;
  Vec2 getLocation() const { return location; }
};

// A listener that takes one touch at a time: began returns true to claim the touch; the
// claimed touch's moved, ended or cancelled then come to this listener only. With
// swallowTouches a claimed touch is not offered to listeners of lower priority.
struct TouchListener {
  std::function<bool(Touch&)> onTouchBegan;
  std::function<void(Touch&)> onTouchMoved;
  std::function<void(Touch&)> onTouchEnded;
  std::function<void(Touch&)> onTouchCancelled;
  bool swallowTouches = false;
  bool enabled = true;
};

// Routes touches to the running scene's listeners by scene-graph priority (the node drawn
// last first). No touch reaches any scene during a scene transition.
class TouchDispatcher {
 public:
  void touchBegan(Vec2 location);
  void touchMoved(Vec2 location);
  void touchEnded(Vec2 location);
  void touchCancelled();
  // Down and up at one point.
  void tap(Vec2 location) {
    touchBegan(location);
    touchEnded(location);
  }
  bool touchActive() const { return active_; }
  // Called by Node's destructor so that a claimed touch never reaches a destroyed listener.
  void forget(const TouchListener* listener);

 private:
  struct Claim {
    TouchListener* listener;
  };
  bool active_ = false;
  Touch touch_;
  std::vector<Claim> claims_;
};

}  // namespace engine
