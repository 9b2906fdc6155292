#pragma once
// Turns SDL's input events into the engine's input: the mouse's left button and the fingers
// of a touch screen become one press at a time for the shared pointer logic (touches, drags
// and the wheel, see PointerInput); typed text goes to the focused edit box and keys to the
// engine's key handling.

#include <SDL.h>

#include "engine/ui/PointerInput.h"
#include "engine/core/Geometry.h"

namespace engine {

class SdlInput {
 public:
  // Hands one event to the engine. ratioX and ratioY turn window coordinates (of mouse
  // events) into frame pixels; they differ from 1 on a high-density display. Returns false
  // for an event that is not input (the caller handles window events).
  bool handle(const SDL_Event& event, float ratioX, float ratioY);
  // Ends the touch in progress, if any, as cancelled (the window lost the focus or was
  // minimised).
  void cancelTouch();
  bool touchActive() const { return source_ != Source::None; }

 private:
  enum class Source { None, Mouse, Finger };

  void press(Source source, SDL_FingerID finger, Vec2 framePoint);
  void release(Vec2 framePoint);
  void key(const SDL_KeyboardEvent& key);

  Source source_ = Source::None;
  SDL_FingerID finger_ = 0;
  PointerInput pointer_;
};

}  // namespace engine
