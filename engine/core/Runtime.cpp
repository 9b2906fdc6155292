#include "engine/core/Runtime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <thread>

#include "engine/backend/Backend.h"
#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/backend/headless/ScriptRunner.h"
#include "engine/core/Application.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/HttpClient.h"
#include "engine/platform/Log.h"
#include "engine/ui/EditBox.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// How long a frame on the simulated clock waits for the exchanges on the wire before it gives
// up and lets time move on.
constexpr std::chrono::seconds kHttpHoldLimit{30};
// The most game time one turn of the wall-clock loop makes up for after a stall, so that a
// long pause does not run a burst of frames (and fire timers many times over).
constexpr double kMaxCatchUpSeconds = 0.25;
// The longest step a wall-clock frame of a script passes on.
constexpr double kMaxWallClockStep = 0.25;

SurfaceAttributes g_surfaceAttributes;
// The one application object; a new one replaces (and destroys) the earlier one.
std::unique_ptr<Application> g_application;
// Set after the simulated clock gave up waiting for an exchange; cleared once the client is
// idle again, so that one hung exchange costs the wait once and not in every frame.
bool g_gaveUpOnHttp = false;
volatile std::sig_atomic_t g_stopSignal = 0;

bool simulatedClock() {
  Backend* b = backend();
  return !options().realtime && !(b && b->usesWallClock());
}

void holdForHttp() {
  HttpClient& client = http();
  if (!client.hasPendingExchanges()) {
    g_gaveUpOnHttp = false;
    return;
  }
  if (g_gaveUpOnHttp) return;
  if (!client.waitUntilIdle(
          std::chrono::duration_cast<std::chrono::milliseconds>(kHttpHoldLimit))) {
    log("the clock waited %lld s for an HTTP exchange and goes on without it",
        static_cast<long long>(kHttpHoldLimit.count()));
    g_gaveUpOnHttp = true;
  }
}

void pollInput() {
  if (Backend* b = backend()) b->pollEvents();
}

void draw() {
  if (Backend* b = backend()) b->render();
}

// One frame; holdClock: the simulated clock's wait for the exchanges on the wire.
void frame(float dt, bool holdClock) {
  pollInput();
  SceneManager& manager = sceneManager();
  if (!manager.isAnimating()) return;
  if (holdClock) holdForHttp();
  manager.step(dt);
  draw();
}

long framesIn(double seconds) {
  double interval = sceneManager().animationInterval();
  if (!(seconds > 0) || !(interval > 0)) return 0;
  return std::lround(seconds / interval);
}

void sleepFor(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool stopRequested() { return g_stopSignal != 0 || sceneManager().isEnded(); }

// --- options -------------------------------------------------------------------------------

bool parseNumber(const std::string& text, double* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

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
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  *size = Size(static_cast<float>(w), static_cast<float>(h));
  return true;
}

// --- the wall-clock main loop --------------------------------------------------------------

void onStopSignal(int signo) { g_stopSignal = signo; }

// Installs the SIGINT and SIGTERM handlers for the life of the main loop and puts the earlier
// ones back afterwards.
class StopSignals {
 public:
  StopSignals() {
    g_stopSignal = 0;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ = {};
  struct sigaction oldTerm_ = {};
};

// Frames at the animation interval with a fixed step; returns the exit status.
int runMainLoop(const Options& opts) {
  StopSignals signals;
  SceneManager& manager = sceneManager();
  const bool wantShot = !opts.screenshot.empty();
  double accumulator = 0;
  double ran = 0;  // game time stepped so far
  bool drawn = false;
  Clock::time_point last = Clock::now();
  Clock::time_point next = last;
  while (!manager.isEnded() && g_stopSignal == 0) {
    const double interval =
        manager.animationInterval() > 0 ? manager.animationInterval() : 1.0 / 60.0;
    pollInput();
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    if (manager.isAnimating()) {
      accumulator += std::min(elapsed, kMaxCatchUpSeconds);
      while (accumulator + 1e-9 >= interval && !manager.isEnded()) {
        manager.step(static_cast<float>(interval));
        accumulator -= interval;
        ran += interval;
      }
      draw();
      drawn = true;
    } else {
      // In the background nothing is stepped, and coming back does not make up for the time.
      accumulator = 0;
    }
    if (wantShot && drawn && ran + 1e-9 >= opts.screenshotAfter) {
      std::string error;
      Backend* b = backend();
      if (b && b->saveScreenshot(opts.screenshot, &error)) return 0;
      std::cerr << "velmora: no screenshot: " << (b ? error : std::string("there is no backend"))
                << "\n";
      return 1;
    }
    next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    now = Clock::now();
    if (next < now) next = now;  // fell behind: do not try to catch up by skipping sleeps
    std::this_thread::sleep_until(next);
  }
  if (g_stopSignal != 0) return 128 + static_cast<int>(g_stopSignal);
  return 0;
}

// Everything that ends a run, in order: the scene and services (the HTTP thread is joined),
// then the backend, then the application object.
void finishRun(std::unique_ptr<Backend>& b) {
  shutdownEngine();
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
  Options parsed;
  bool sawAfter = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
      return fail("unexpected argument '" + arg + "'");
    std::string name = arg.substr(2);
    std::optional<std::string> value;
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
      if (!parseNumber(*value, &parsed.screenshotAfter) || parsed.screenshotAfter < 0)
        return fail("--after needs a number of seconds, not '" + *value + "'");
      sawAfter = true;
    } else if (name == "frame") {
      Size frame;
      if (!parseFrame(*value, &frame))
        return fail("--frame needs WIDTHxHEIGHT in pixels, not '" + *value + "'");
      parsed.extra["frame"] = *value;
    } else {
      parsed.extra[name] = *value;
    }
  }
  if (sawAfter && parsed.screenshot.empty()) return fail("--after needs --screenshot");
  if (!parsed.screenshot.empty() && !parsed.script.empty())
    return fail("--screenshot cannot be combined with --script; use the script's shot command");
  *options = std::move(parsed);
  return true;
}

// --- frames and the clock ------------------------------------------------------------------

void runFrame(float dt) { frame(dt, simulatedClock()); }

void advance(double seconds) { advanceUntil(seconds, nullptr, false); }

bool advanceUntil(double seconds, const std::function<bool()>& done, bool wallClock) {
  if (done && done()) return true;
  SceneManager& manager = sceneManager();
  if (!wallClock) {
    const long frames = framesIn(seconds);
    for (long i = 0; i < frames && !stopRequested(); ++i) {
      // The script's clock is simulated whatever the backend: it holds for the wire.
      frame(static_cast<float>(manager.animationInterval()), true);
      if (done && done()) return true;
    }
    return false;
  }
  const Clock::time_point start = Clock::now();
  const auto total =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point last = start;
  while (!stopRequested()) {
    const double interval =
        manager.animationInterval() > 0 ? manager.animationInterval() : 1.0 / 60.0;
    const Clock::time_point now = Clock::now();
    const Clock::duration left = start + total - now;
    if (left <= Clock::duration::zero()) break;
    sleepFor(std::min(interval, std::chrono::duration<double>(left).count()));
    const Clock::time_point after = Clock::now();
    const double elapsed = std::chrono::duration<double>(after - last).count();
    last = after;
    frame(static_cast<float>(std::min(elapsed, kMaxWallClockStep)), false);
    if (done && done()) return true;
  }
  return false;
}

// --- keys and application hooks ------------------------------------------------------------

namespace {

void collectEditBoxes(Node* node, std::vector<EditBox*>* boxes) {
  if (node->kind() == NodeKind::EditBox) boxes->push_back(static_cast<EditBox*>(node));
  for (const auto& child : node->children()) collectEditBoxes(child.get(), boxes);
}

// The edit box after current in graph order that can take the focus, wrapping around.
EditBox* nextEditBox(EditBox* current) {
  Scene* scene = sceneManager().runningScene();
  if (!scene) return nullptr;
  std::vector<EditBox*> boxes;
  collectEditBoxes(scene, &boxes);
  auto at = std::find(boxes.begin(), boxes.end(), current);
  std::size_t start = at == boxes.end() ? 0 : static_cast<std::size_t>(at - boxes.begin()) + 1;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    EditBox* box = boxes[(start + k) % boxes.size()];
    if (box != current && box->isEnabled() && box->isVisibleInTree()) return box;
  }
  return nullptr;
}

}  // namespace

bool pressKey(KeyCode key) {
  SceneManager& manager = sceneManager();
  if (manager.inTransition()) return false;
  if (EditBox* box = focusedEditBox()) {
    switch (key) {
      case KeyCode::Backspace:
        box->deleteBackward();
        return true;
      case KeyCode::Tab:
        if (EditBox* next = nextEditBox(box)) {
          box->setFocused(false);
          next->setFocused(true);
        }
        return true;
      case KeyCode::Enter:
      case KeyCode::Escape:
        box->setFocused(false);
        return true;
      case KeyCode::Other:
        return false;
      default:
        box->insertText(std::string(
            1, static_cast<char>('1' + (static_cast<int>(key) - static_cast<int>(KeyCode::Num1)))));
        return true;
    }
  }
  Scene* scene = manager.runningScene();
  return scene && scene->onKeyPressed(key);
}

void enterBackground() {
  if (Application* app = Application::current()) app->enterBackground();
}

void enterForeground() {
  if (Application* app = Application::current()) app->enterForeground();
}

const SurfaceAttributes& requestedSurfaceAttributes() { return g_surfaceAttributes; }

// --- the start-up entry point --------------------------------------------------------------

int runApplication(int argc, char** argv, const ApplicationFactory& makeApplication,
                   const BackendFactory& makeDesktopBackend) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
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
  g_gaveUpOnHttp = false;
  if (auto frameText = opts.option("frame")) {
    Size frameSize;
    if (parseFrame(*frameText, &frameSize)) sceneManager().setFrameSize(frameSize);
  }

  std::unique_ptr<Backend> theBackend;
  if (opts.headless) {
    theBackend = std::make_unique<HeadlessBackend>();
  } else {
    theBackend = makeDesktopBackend ? makeDesktopBackend(&error) : nullptr;
    if (!theBackend) {
      std::cerr << "velmora: "
                << (error.empty() ? std::string("no desktop window can be opened") : error) << "\n";
      finishRun(theBackend);
      return 1;
    }
  }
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
  g_surfaceAttributes = g_application->surfaceAttributes();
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
