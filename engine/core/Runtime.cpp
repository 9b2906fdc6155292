#include "engine/core/Runtime.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <thread>

#include "engine/core/AccessibilityTree.h"
#include "engine/core/Application.h"
#include "engine/core/Backend.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// How long a frame on the simulated clock waits for the exchanges on the wire before it gives
// up and lets time move on.
constexpr std::chrono::seconds kHttpHoldLimit{30};
// The longest step a wall-clock frame of a script passes on.
constexpr double kMaxWallClockStep = 0.25;
// The longest a still screen's loop waits for input at a time (its next timer usually comes
// sooner; a stop signal ends the wait at once).
constexpr double kLongestWait = 5;

SurfaceAttributes g_surfaceAttributes;
// Set after the simulated clock gave up waiting for an exchange; cleared once the client is
// idle again, so that one hung exchange costs the wait once and not in every frame.
bool g_gaveUpOnHttp = false;
volatile std::sig_atomic_t g_stopSignal = 0;

bool simulatedClock() {
  Backend* b = backend();
  return !options().realtime && !(b && b->usesWallClock());
}

void holdForHttp() {
  HttpTransport& client = http();
  if (!client.hasPendingExchanges()) {
    g_gaveUpOnHttp = false;
    return;
  }
  if (g_gaveUpOnHttp) return;
  if (!client.waitUntilIdle(
          std::chrono::duration_cast<std::chrono::milliseconds>(kHttpHoldLimit))) {
    logWarning("the clock waited %lld s for an HTTP exchange and goes on without it",
               static_cast<long long>(kHttpHoldLimit.count()));
    g_gaveUpOnHttp = true;
  }
}

void pollInput() {
  if (Backend* b = backend()) b->pollEvents();
}

void draw() { drawChangedFrame(); }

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

// --- the wall-clock main loop --------------------------------------------------------------

// The write end of StopSignals' pipe while a main loop runs, else -1.
volatile std::sig_atomic_t g_stopPipe = -1;

void onStopSignal(int signo) {
  g_stopSignal = signo;
  // A loop asleep in its backend's wait is woken through the pipe (write is safe here).
  if (g_stopPipe >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_stopPipe, &byte, 1);
  }
}

// Installs the SIGINT and SIGTERM handlers for the life of the main loop and puts the earlier
// ones back afterwards. A signal also ends the backend's wait for input at once: the handler
// writes to a pipe, and a thread of this object's, which reads it, wakes the backend (which a
// signal handler may not do itself).
class StopSignals {
 public:
  explicit StopSignals(Backend* backend) {
    g_stopSignal = 0;
    if (backend && pipe(pipe_) == 0) {
      g_stopPipe = pipe_[1];
      waker_ = std::thread([this, backend] {
        char byte = 0;
        while (read(pipe_[0], &byte, 1) == 1 && byte == 1) backend->wakeUp();
      });
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    if (waker_.joinable()) {
      g_stopPipe = -1;
      const char done = 0;
      [[maybe_unused]] const ssize_t written = write(pipe_[1], &done, 1);
      waker_.join();
      close(pipe_[0]);
      close(pipe_[1]);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ = {};
  struct sigaction oldTerm_ = {};
  int pipe_[2] = {-1, -1};
  std::thread waker_;
};

// Network answers end the wait of a loop that sleeps, for as long as the loop runs.
class AnswersWakeTheLoop {
 public:
  explicit AnswersWakeTheLoop(Backend* backend) {
    if (backend) http().setAnswerSignal([backend] { backend->wakeUp(); });
  }
  ~AnswersWakeTheLoop() { http().setAnswerSignal(nullptr); }
  AnswersWakeTheLoop(const AnswersWakeTheLoop&) = delete;
  AnswersWakeTheLoop& operator=(const AnswersWakeTheLoop&) = delete;
};

}  // namespace

int runMainLoop(const Options& opts) {
  SceneManager& manager = sceneManager();
  Backend* b = backend();
  StopSignals signals(b);
  AnswersWakeTheLoop answers(b);
  const bool wantShot = !opts.screenshot.empty();
  FrameLoop loop;
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  while (!manager.isEnded() && g_stopSignal == 0) {
    const double interval =
        manager.animationInterval() > 0 ? manager.animationInterval() : 1.0 / 60.0;
    const double sleep = loop.turn(std::chrono::duration<double>(Clock::now() - start).count());
    if (wantShot && loop.gameTime() + 1e-9 >= opts.screenshotAfter) {
      std::string error;
      if (b && b->saveScreenshot(opts.screenshot, &error)) return 0;
      std::cerr << "velmora: no screenshot: " << (b ? error : std::string("there is no backend"))
                << "\n";
      return 1;
    }
    // A still screen waits for the backend's input, an answer, a stop signal or its next
    // timer; a run that saves a screenshot keeps turning until it has. Otherwise the next turn
    // comes at the frame interval.
    if (sleep > 0 && !wantShot && b && b->waitForInput(std::min(sleep, kLongestWait))) {
      next = Clock::now();
      continue;
    }
    next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    const Clock::time_point now = Clock::now();
    if (next < now) next = now;  // fell behind: do not try to catch up by skipping sleeps
    std::this_thread::sleep_until(next);
  }
  if (g_stopSignal != 0) return 128 + static_cast<int>(g_stopSignal);
  return 0;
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

void drawChangedFrame() {
  Backend* b = backend();
  SceneManager& manager = sceneManager();
  const bool drawn = manager.takeRedraw();
  if (drawn && b) b->render();
  // What a screen reader hears follows what is drawn, and what game code decides with no
  // pixel changing (a board cell that becomes playable when the turn comes back); a frame
  // with neither leaves the tree as it is.
  const bool acted = manager.takeActivity();
  if ((drawn || acted) && b && b->keepsAccessibilityTree())
    b->updateAccessibilityTree(AccessibilityTree::collect());
}

// --- application hooks ---------------------------------------------------------------------

void enterBackground() {
  if (Application* app = Application::current()) app->enterBackground();
}

void enterForeground() {
  if (Application* app = Application::current()) app->enterForeground();
}

const SurfaceAttributes& requestedSurfaceAttributes() { return g_surfaceAttributes; }
void setRequestedSurfaceAttributes(const SurfaceAttributes& attributes) {
  g_surfaceAttributes = attributes;
}

void forgetHttpHold() { g_gaveUpOnHttp = false; }

}  // namespace engine
