#pragma once
// Screen geometry the overlay needs, read from the display's visible area on every call.

#include "engine/core/Geometry.h"

class ScreenKit {
 public:
  // The centre of the visible area: visible origin plus half the visible size.
  static engine::Vec2 GetScreenCenter();
  // Where the overlay's panel waits out of sight: one visible height above the centre.
  static engine::Vec2 GetParkedPoint();
};
