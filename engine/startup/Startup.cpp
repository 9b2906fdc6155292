/*
 * Turns a command line into one run of the game and takes that run down again. parseOptions builds
 * an Options from the arguments, and runApplication resets the engine with it, installs a backend,
 * creates the application and then hands control to the automation script or the main loop. The
 * backend is owned by a local in runApplication, the application by a file-level pointer. Once the
 * engine has been reset, each way out goes through finishRun, so a failed launch is cleaned up
 * like a finished run.
 */
#include "engine/startup/Startup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>

#include "engine/automation/ScriptRunner.h"
#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Application.h"
#include "engine/core/Backend.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/FromChars.h"

namespace engine {

namespace {

// The one application object; a new one replaces (and destroys) the earlier one.
std::unique_ptr<Application> g_application;

// Both numbers must fill their side of the first 'x' exactly: "1280x720" gives 1280 and 720, while
// "1280x", "1280x720p" and "1280 x720" fail. *size is written only on success.
bool parseFrame(const std::string& text, Size* size) {
  auto x = text.find('x');
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  const char* begin = text.data();
  auto a = std::from_chars(begin, begin + x, w);
  auto b = std::from_chars(begin + x + 1, begin + text.size(), h);
  if (a.ec != std::errc() || a.ptr != begin + x || b.ec != std::errc() ||
      b.ptr != begin + text.size())
    return false;
  // from_chars accepts a minus sign, so "-5x10" gets this far and is turned away here.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  *size = Size(static_cast<float>(w), static_cast<float>(h));
  return true;
}

// Everything that ends a run, in order: the scene and services (the HTTP thread is joined),
// then the backend, then the application object.
void finishRun(std::unique_ptr<Backend>& b) {
  shutdownEngine();
  // The engine's pointer is cleared while the backend still exists, so it never refers to a
  // destroyed object. On the path where no backend could be made, b is already null and the reset
  // does nothing.
  setBackend(nullptr);
  b.reset();
  g_application.reset();
}

}  // namespace

// --- options -------------------------------------------------------------------------------

const char* usageText() {
  return "usage: velmora [--headless] [--script FILE] [--realtime] [--profile DIR] [--assets DIR]\n"
         "               [--screenshot FILE [--after SECONDS]] [--frame WxH] [--NAME VALUE ...]\n";
}

bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // Options are gathered in a local and moved out at the end, so a failed parse leaves the
  // caller's *options untouched.
  Options parsed;
  bool sawAfter = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
      return fail("unexpected argument '" + arg + "'");
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Only the first '=' splits, so "--server=a=b" gives the name "server" and the value "a=b".
    // "--=x" leaves no name and is refused.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
      if (name.empty()) return fail("unexpected argument '" + arg + "'");
    }
    if (name == "headless" || name == "realtime") {
      if (value) return fail("--" + name + " takes no value");
      (name == "headless" ? parsed.headless : parsed.realtime) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("--" + name + " needs a value");
      const std::string& next = args[i + 1];
      // A following flag is taken as a forgotten value. A value that really starts with "--" can
      // still be given as "--name=--value".
      if (next.compare(0, 2, "--") == 0) return fail("--" + name + " needs a value before " + next);
      value = next;
      ++i;
    }
    if (name == "script") {
      if (value->empty()) return fail("--script needs a file");
      parsed.script = *value;
    } else if (name == "profile") {
      parsed.profileDir = *value;
    } else if (name == "assets") {
      parsed.assetsDir = *value;
    } else if (name == "screenshot") {
      if (value->empty()) return fail("--screenshot needs a file");
      parsed.screenshot = *value;
    } else if (name == "after") {
      // "-1" passes the "--" test above as a value, so negative times have to be refused here.
      if (!parseFiniteNumber(*value, &parsed.screenshotAfter) || parsed.screenshotAfter < 0)
        return fail("--after needs a number of seconds, not '" + *value + "'");
      sawAfter = true;
    } else if (name == "frame") {
      // The parsed size is only a check; the text itself is stored and runApplication parses it
      // again.
      Size frame;
      if (!parseFrame(*value, &frame))
        return fail("--frame needs WIDTHxHEIGHT in pixels, not '" + *value + "'");
      parsed.extra["frame"] = *value;
    } else {
      parsed.extra[name] = *value;
    }
  }
  // Checked after the loop so that the flags may come in either order.
  if (sawAfter && parsed.screenshot.empty()) return fail("--after needs --screenshot");
  if (!parsed.screenshot.empty() && !parsed.script.empty())
    return fail("--screenshot cannot be combined with --script; use the script's shot command");
  *options = std::move(parsed);
  return true;
}

// --- the start-up entry point --------------------------------------------------------------

int runApplication(int argc, char** argv, const ApplicationFactory& makeApplication,
                   const BackendFactory& makeDesktopBackend) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Help wins wherever it stands, even beside arguments that parseOptions would refuse.
  if (std::find_if(args.begin(), args.end(),
                   [](const std::string& a) { return a == "--help" || a == "-h"; }) != args.end()) {
    std::cout << usageText();
    return 0;
  }
  Options opts;
  std::string error;
  if (!parseOptions(args, &opts, &error)) {
    std::cerr << "velmora: " << error << "\n" << usageText();
    return 2;
  }

  resetEngine(opts);
  forgetHttpHold();
  if (auto frameText = opts.option("frame")) {
    Size frameSize;
    if (parseFrame(*frameText, &frameSize)) sceneManager().setFrameSize(frameSize);
  }

  std::unique_ptr<Backend> theBackend;
  if (opts.headless) {
    theBackend = std::make_unique<HeadlessBackend>();
  } else {
    theBackend = makeDesktopBackend ? makeDesktopBackend(&error) : nullptr;
    // error is still empty after a successful parse, so any text in it here is the factory's
    // reason.
    if (!theBackend) {
      std::cerr << "velmora: "
                << (error.empty() ? std::string("no desktop window can be opened") : error) << "\n";
      finishRun(theBackend);
      return 1;
    }
  }
  // The engine gets a plain pointer; theBackend keeps ownership and must live until finishRun has
  // cleared it.
  setBackend(theBackend.get());

  // The earlier application object goes before the new one exists, so that there is never
  // more than one.
  g_application.reset();
  g_application = makeApplication ? makeApplication() : nullptr;
  if (!g_application) {
    std::cerr << "velmora: no application to run\n";
    finishRun(theBackend);
    return 1;
  }
  // The application's surface wishes are passed on before its launch hook runs.
  setRequestedSurfaceAttributes(g_application->surfaceAttributes());
  if (!g_application->launchFinished()) {
    std::cerr << "velmora: the application failed to launch\n";
    finishRun(theBackend);
    return 1;
  }

  int status = 0;
  if (!opts.script.empty()) {
    ScriptRunner runner(std::cout, opts.realtime);
    status = runner.runFile(opts.script);
  } else {
    status = runMainLoop(opts);
  }
  std::cout.flush();
  finishRun(theBackend);
  return status;
}

}  // namespace engine
