#pragma once
// The start-up entry point: the composition root that puts a run together from the engine's
// layers (options, the backend, the application, the main loop or the automation script).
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
#include "engine/core/Backend.h"
#include "engine/core/Engine.h"

namespace engine {

using ApplicationFactory = std::function<std::unique_ptr<Application>()>;
// Makes the desktop backend; returns nullptr with a reason when no display can be opened.
using BackendFactory = std::function<std::unique_ptr<Backend>(std::string* error)>;

// Parses the command line (without the program name); false with a message on a malformed
// one. Both "--name value" and "--name=value" are accepted.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
// The command-line summary printed by --help and after a malformed command line.
const char* usageText();

// Resets the engine with the options, makes the backend (headless when asked, else the
// desktop one), creates the application, calls its launch hook, then runs the main loop until
// the loop ends. With --script it runs the automation script instead of waiting for input
// (see ScriptRunner.h) and returns its exit status. Returns the process exit status: 0, 1 when
// the window or the launch failed (or a script expectation), 2 for a malformed command line.
// SIGINT and SIGTERM end the main loop cleanly (exit status 128 + the signal's number).
int runApplication(int argc, char** argv, const ApplicationFactory& makeApplication,
                   const BackendFactory& makeDesktopBackend);

}  // namespace engine
