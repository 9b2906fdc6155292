#include "engine/core/FrameLoop.h"

#include <algorithm>
#include <limits>

#include "engine/core/Backend.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"

namespace engine {

namespace {

// The most game time one turn makes up for after a stall (a hidden tab, a slow phone), so that
// coming back does not fire timers many times over.
constexpr double kMaxCatchUpSeconds = 0.25;

double stepInterval() {
  const double interval = sceneManager().animationInterval();
  return interval > 0 ? interval : 1.0 / 60.0;
}

}  // namespace

void FrameLoop::step(double dt) {
  sceneManager().step(static_cast<float>(dt));
  gameTime_ += dt;
}

double FrameLoop::turn(double now) {
  constexpr double kForever = std::numeric_limits<double>::infinity();
  SceneManager& manager = sceneManager();
  const double interval = stepInterval();
  double elapsed = started_ ? std::max(0.0, now - last_) : 0;
  started_ = true;
  last_ = now;

  // The loop slept through a span in which nothing was due: it is stepped in one step, which
  // calls the timer that ended it, and the time past it is made up as after any frame.
  if (quiet_ > 0 && manager.isAnimating()) {
    const double owed = accumulator_ + elapsed;
    const double quiet = std::clamp(owed, 0.0, quiet_);
    if (quiet > 0) step(quiet);
    accumulator_ = 0;
    elapsed = owed - quiet;
  }
  quiet_ = 0;

  if (Backend* b = backend()) b->pollEvents();
  if (manager.isEnded()) return 0;
  if (!manager.isAnimating()) {
    // In the background nothing is stepped, and coming back does not make up for the time.
    accumulator_ = 0;
    return kForever;
  }
  accumulator_ += std::min(elapsed, kMaxCatchUpSeconds);
  // Turns come at about the step's own rate; a turn a hair early still steps once, so a 60 Hz
  // display never skips a step to an accumulated rounding error. The time it took early is
  // owed back (the accumulator goes below 0), so game time never runs ahead of the clock.
  while (accumulator_ + interval * 0.25 >= interval && !manager.isEnded()) {
    step(interval);
    accumulator_ -= interval;
  }
  // A still screen leaves the picture as it is: nothing is drawn until something changes.
  drawChangedFrame();
  if (manager.isEnded()) return 0;

  const double until = manager.secondsUntilChange();
  const double sleep = until - accumulator_;
  if (sleep <= interval) return 0;
  quiet_ = until;
  return sleep;
}

}  // namespace engine
