#pragma once
// The turns of a wall-clock main loop that sleeps while nothing changes (the page's animation
// frames, the desktop window's loop): each turn steps the game by the time that passed, with a
// fixed step and a cap on catch-up, draws what changed, and says how long the loop may sleep
// before the next turn. The caller owns the clock and the sleeping: it hands each turn the
// time it is called at, and wakes early for input, a resize, the page coming back or a network
// answer. A test drives it through any schedule of turns.

namespace engine {

class FrameLoop {
 public:
  // One turn at wall-clock time now (seconds, any origin, never going back; the first turn
  // steps nothing): the time slept
  // since the last turn is caught up first (nothing was due in it, so it is stepped at once,
  // up to the next timer), then input is taken, then fixed steps make up the rest (at most a
  // quarter of a second of it after a stall, so that timers do not fire many times over),
  // then a changed frame is drawn. Returns the seconds the loop may sleep: 0 to go on at the
  // next frame (something changes every frame, or is due within one), a span up to the
  // engine's next timer or redraw, or infinity when only input or an answer can change
  // anything (a still screen, the app in the background).
  double turn(double now);

  // Game time stepped so far (seconds).
  double gameTime() const { return gameTime_; }

 private:
  void step(double dt);

  bool started_ = false;
  double last_ = 0;
  // Wall time not yet stepped, under one step; down to a quarter step below 0 after a turn
  // that stepped a hair early.
  double accumulator_ = 0;
  double quiet_ = 0;  // game seconds from the last turn in which nothing was due
  double gameTime_ = 0;
};

}  // namespace engine
