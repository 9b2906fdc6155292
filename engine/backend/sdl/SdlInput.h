#pragma once
// Turns SDL's input events into the engine's input: the mouse's left button and the fingers
// of a touch screen become one touch at a time in design coordinates (through the scene
// manager's mapping, so a tap lands where it was drawn); the wheel and a drag scroll the
// scroll view under the pointer; typed text goes to the focused edit box and keys to the
// engine's key handling. It keeps no pointer to a node from one event to the next without
// finding it in the running scene again.

#include <SDL.h>

#include "engine/core/Geometry.h"

namespace engine {

class ScrollView;

class SdlInput {
 public:
  // How far (design units) a press must move along a scroll view before it becomes a drag
  // that scrolls instead of a touch.
  static constexpr float kDragThreshold = 12.0f;
  // Design units scrolled by one notch of the mouse wheel.
  static constexpr float kWheelStep = 48.0f;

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
  void move(Vec2 framePoint);
  void release(Vec2 framePoint);
  void wheel(Vec2 framePoint, float notches);
  void key(const SDL_KeyboardEvent& key);
  // The scroll view drawn topmost under a design point that can scroll, or nullptr.
  static ScrollView* scrollViewAt(Vec2 design);
  static bool inRunningScene(const ScrollView* view);

  Source source_ = Source::None;
  SDL_FingerID finger_ = 0;
  // A press that began over a scroll view may turn into a drag of it.
  ScrollView* dragView_ = nullptr;
  bool dragging_ = false;
  Vec2 pressAt_;
  Vec2 lastDrag_;
};

}  // namespace engine
