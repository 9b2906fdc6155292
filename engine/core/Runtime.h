#pragma once
// The start-up entry point and the main loop.
//
//   velmora [--headless] [--script FILE] [--realtime] [--profile DIR] [--assets DIR]
//           [--screenshot FILE [--after SECONDS]] [--frame WxH] [--NAME VALUE ...]
//
// Flags the engine does not know are kept in Options::extra ("--server HOST").

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"

namespace engine {

class Application;
class Backend;

using ApplicationFactory = std::function<std::unique_ptr<Application>()>;
// Makes the desktop backend; returns nullptr with a reason when no display can be opened.
using BackendFactory = std::function<std::unique_ptr<Backend>(std::string* error)>;

// Parses the command line; false with a message on a malformed one.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// One frame of the main loop: input from the backend, then SceneManager::step(dt), then
// drawing. With the simulated clock, an HTTP exchange on the wire holds the clock still: the
// frame waits (in real time, up to a limit) until the network thread has finished the queued
// exchanges, so scripted runs are deterministic.
void runFrame(float dt);
// Advances the clock by seconds in steps of the frame interval.
void advance(double seconds);

// Resets the engine with the options, makes the backend (headless when asked, else the
// desktop one), creates the application, calls its launch hook, then runs the main loop until
// the loop ends. With --script it runs the automation script instead of waiting for input
// (see ScriptRunner.h) and returns its exit status. Returns the process exit status.
int runApplication(int argc, char** argv, const ApplicationFactory& makeApplication,
                   const BackendFactory& makeDesktopBackend);

}  // namespace engine
