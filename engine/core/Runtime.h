#pragma once
// The main loop: frames on the simulated or the wall clock, and the application's hooks. The
// start-up entry point that parses the command line and puts a run together is runApplication
// (engine/startup/Startup.h).

#include <functional>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Engine.h"

namespace engine {

// One frame of the main loop: input from the backend, then SceneManager::step(dt), then
// drawing if anything on screen changed (drawChangedFrame). With the simulated clock, an HTTP
// exchange on the wire holds the clock still: the frame waits (in real time, up to a limit) until
// the network thread has finished the queued exchanges, so scripted runs are deterministic. While
// the frame loop is stopped (the app is in the background) input is still polled but nothing is
// stepped or drawn.
void runFrame(float dt);
// Has the backend draw and present a frame when something on screen changed since the last
// one (SceneManager::takeRedraw); a still screen costs no drawing at all. A backend that keeps
// an accessibility tree is handed the screen's items after a frame drawn or a frame in which
// game code ran (SceneManager::takeActivity), and not after a still one.
void drawChangedFrame();
// Advances the simulated clock by seconds in steps of the frame interval: the number of
// frames that fit, rounded to the nearest (so 0.98 s at 1/60 s is 59 frames).
void advance(double seconds);
// Steps frames until done() holds or seconds have passed; true when done() held. done is
// asked before the first frame and after every frame. On the simulated clock this is at most
// the frames advance(seconds) would run; on the wall clock each frame sleeps to its time and
// passes the real elapsed time. Stops early when the main loop has ended.
bool advanceUntil(double seconds, const std::function<bool()>& done, bool wallClock);

// The app leaves for the background or comes back (the desktop window is minimised or
// restored): the application's hooks, which stop and restart the frame loop.
void enterBackground();
void enterForeground();

// The drawing-surface attributes the application asked for before the view was opened (the
// desktop backend reads them when it makes its window).
const SurfaceAttributes& requestedSurfaceAttributes();

// The wall-clock main loop (FrameLoop's turns): frames at the animation interval with a fixed
// step (and a cap on catch-up after a stall) while something changes, and on a still screen a
// wait for the backend's input, a network answer or the next timer (Backend::waitForInput),
// until the loop ends; with opts.screenshot it saves one once opts.screenshotAfter seconds of
// game time have been drawn. SIGINT and SIGTERM end it cleanly, a wait included.
// Returns the exit status: 0, 1 when the screenshot failed, 128 + the signal's number.
int runMainLoop(const Options& opts);

// Set by the start-up entry point from the application before the view is opened.
void setRequestedSurfaceAttributes(const SurfaceAttributes& attributes);
// A new run starts without the simulated clock's memory of a hung exchange.
void forgetHttpHold();

}  // namespace engine
