#pragma once
// The start-up entry point and the main loop.
//
//   velmora [--headless] [--script FILE] [--realtime] [--profile DIR] [--assets DIR]
//           [--screenshot FILE [--after SECONDS]] [--frame WxH] [--NAME VALUE ...]
//
// Flags the engine does not know are kept in Options::extra ("--server HOST"). "--frame WxH"
// is kept there too, as "frame", once checked.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"

namespace engine {

class Application;
class Backend;

using ApplicationFactory = std::function<std::unique_ptr<Application>()>;
// Makes the desktop backend; returns nullptr with a reason when no display can be opened.
using BackendFactory = std::function<std::unique_ptr<Backend>(std::string* error)>;

// Parses the command line (without the program name); false with a message on a malformed
// one. Both "--name value" and "--name=value" are accepted.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
// The command-line summary printed by --help and after a malformed command line.
const char* usageText();

// One frame of the main loop: input from the backend, then SceneManager::step(dt), then
// drawing. With the simulated clock, an HTTP exchange on the wire holds the clock still: the
// frame waits (in real time, up to a limit) until the network thread has finished the queued
// exchanges, so scripted runs are deterministic. While the frame loop is stopped (the app is
// in the background) input is still polled but nothing is stepped or drawn.
void runFrame(float dt);
// Advances the simulated clock by seconds in steps of the frame interval: the number of
// frames that fit, rounded to the nearest (so 0.98 s at 1/60 s is 59 frames).
void advance(double seconds);
// Steps frames until done() holds or seconds have passed; true when done() held. done is
// asked before the first frame and after every frame. On the simulated clock this is at most
// the frames advance(seconds) would run; on the wall clock each frame sleeps to its time and
// passes the real elapsed time. Stops early when the main loop has ended.
bool advanceUntil(double seconds, const std::function<bool()>& done, bool wallClock);

// A key from the keyboard (or a script): the focused edit box takes it (a digit is typed,
// backspace deletes, tab moves the focus to the next edit box in graph order, enter and
// escape end the editing); else the running scene's onKeyPressed. Nothing reaches a scene
// during a transition. True when something handled the key.
bool pressKey(KeyCode key);

// The app leaves for the background or comes back (the desktop window is minimised or
// restored): the application's hooks, which stop and restart the frame loop.
void enterBackground();
void enterForeground();

// The drawing-surface attributes the application asked for before the view was opened (the
// desktop backend reads them when it makes its window).
const SurfaceAttributes& requestedSurfaceAttributes();

// Resets the engine with the options, makes the backend (headless when asked, else the
// desktop one), creates the application, calls its launch hook, then runs the main loop until
// the loop ends. With --script it runs the automation script instead of waiting for input
// (see ScriptRunner.h) and returns its exit status. Returns the process exit status: 0, 1 when
// the window or the launch failed (or a script expectation), 2 for a malformed command line.
// SIGINT and SIGTERM end the main loop cleanly (exit status 128 + the signal's number).
int runApplication(int argc, char** argv, const ApplicationFactory& makeApplication,
                   const BackendFactory& makeDesktopBackend);

}  // namespace engine
