// The start-up entry point of the browser build: the page hands over its query as the
// command line ("?server=HOST" as --server HOST, "?script=URL" as --script with the fetched
// text, "&realtime=1" as --realtime). Play runs on the browser's animation frames with a fixed
// step, and sleeps while nothing changes (engine::FrameLoop; the page wakes it for input, a
// resize, the tab coming back, a network answer, or the engine's next timer); a script runs on the
// same script runner as the desktop's --script, with the same simulated clock, and at its end the
// page's title becomes "velmora exit N".

#include <emscripten.h>
#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/GameApplication.h"
#include "engine/automation/ScriptRunner.h"
#include "engine/backend/web/WebBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/web/WebCalls.h"
#include "engine/startup/Startup.h"

// The wall-clock parts of the engine (a script's --realtime waits) sleep through the C
// library; in the page a sleep must hand the thread back to the browser, or nothing else
// (drawing, fetches, input) could happen meanwhile.
extern "C" int nanosleep(const struct timespec* duration, struct timespec* remaining) {
  if (duration == nullptr || duration->tv_nsec < 0 || duration->tv_nsec >= 1000000000) {
    errno = EINVAL;
    return -1;
  }
  const double ms = static_cast<double>(duration->tv_sec) * 1000.0 + duration->tv_nsec / 1e6;
  emscripten_sleep(static_cast<unsigned>(std::max(0.0, ms)));
  if (remaining != nullptr) *remaining = {0, 0};
  return 0;
}

// A page starts no programs: the browser service's fallback launcher (used only when the
// backend cannot open an address, which the web backend always can) finds none.
extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*,
                            const posix_spawnattr_t*, char* const[], char* const[]) {
  return ENOSYS;
}

namespace {

std::unique_ptr<engine::WebBackend> g_backend;
std::unique_ptr<engine::Application> g_application;
engine::FrameLoop g_loop;

void finish(int status) {
  std::cout.flush();
  std::string title = "velmora exit " + std::to_string(status);
  velmora_set_title(title.c_str());
}

// One turn of the page's loop at the animation frame's time: how many milliseconds the page
// may sleep before the next one (infinity: until woken), or -1 once the loop has ended (the
// page then stays as it was drawn last).
double onTurn(double nowMs) {
  engine::SceneManager& manager = engine::sceneManager();
  if (!manager.isEnded()) {
    const double sleep = g_loop.turn(nowMs / 1000.0);
    if (!manager.isEnded()) return sleep * 1000.0;
  }
  finish(0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  engine::Options opts;
  std::string error;
  if (!engine::parseOptions(args, &opts, &error)) {
    std::cerr << "velmora: " << error << "\n";
    finish(2);
    return 2;
  }
  engine::resetEngine(opts);
  engine::forgetHttpHold();
  g_backend = std::make_unique<engine::WebBackend>();
  engine::setBackend(g_backend.get());
  g_application = std::make_unique<GameApplication>();
  engine::setRequestedSurfaceAttributes(g_application->surfaceAttributes());
  if (!g_application->launchFinished()) {
    std::cerr << "velmora: the application failed to launch\n";
    finish(1);
    return 1;
  }
  if (!opts.script.empty()) {
    engine::ScriptRunner runner(std::cout, opts.realtime);
    const int status = runner.runFile(opts.script);
    // The last state stays on the canvas for whoever looks at the page.
    g_backend->render();
    finish(status);
    return status;
  }
  velmora_loop_start(onTurn);
  return 0;
}
