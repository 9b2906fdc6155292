#include "engine/core/Engine.h"

#include <cstdlib>
#include <system_error>

#include "engine/core/EngineInternal.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Scheduler.h"
#include "engine/core/Touch.h"
#include "engine/platform/CredentialStore.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"
#include "engine/platform/Random.h"
#include "engine/platform/Settings.h"

#ifndef VELMORA_DEFAULT_ASSETS_DIR
#define VELMORA_DEFAULT_ASSETS_DIR "assets"
#endif

namespace engine {

namespace {

// Everything the engine holds for one run. The scene manager goes first at destruction, while
// the scheduler and the touch dispatcher that its nodes talk to still exist.
struct State {
  Options options;
  std::unique_ptr<Scheduler> scheduler = std::make_unique<Scheduler>();
  std::unique_ptr<TouchDispatcher> touches = std::make_unique<TouchDispatcher>();
  std::unique_ptr<Random> random = std::make_unique<Random>();
  std::unique_ptr<HttpTransport> http;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<CredentialStore> credentials;
  // Declared before the scene manager so that they outlive the scenes at destruction.
  std::map<const void*, std::unique_ptr<EngineExtension>> extensions;
  std::unique_ptr<SceneManager> scenes = std::make_unique<SceneManager>();
  // Not owned: whoever calls setBackend keeps the object alive while it is set.
  Backend* backend = nullptr;
  std::filesystem::path profile;

  // This body runs before any member is destroyed, so the scenes and retired nodes go while the
  // scheduler, touches and extensions still exist. After shutdownEngine the scenes are already
  // gone and the reset does nothing.
  ~State() {
    scenes.reset();
    detail::sweepRetiredNodes();
    http.reset();  // joins the network thread; completions not yet delivered are dropped
  }
};

std::unique_ptr<State> g_state;
// True only while shutdownEngine destroys the State; engineActive and liveScheduler then report
// that nothing is there.
bool g_tearingDown = false;

// Any accessor that comes here after a shutdown starts a new engine with default options.
State& state() {
  if (!g_state) g_state = std::make_unique<State>();
  return *g_state;
}

}  // namespace

std::optional<std::string> Options::option(const std::string& name) const {
  auto it = extra.find(name);
  if (it == extra.end()) return std::nullopt;
  return it->second;
}

namespace detail {
Scheduler* liveScheduler() {
  return g_state && !g_tearingDown ? g_state->scheduler.get() : nullptr;
}
TouchDispatcher* liveTouches() { return g_state ? g_state->touches.get() : nullptr; }
void noteActivity() {
  if (g_state && !g_tearingDown) g_state->scenes->noteActivity();
}
}  // namespace detail

SceneManager& sceneManager() { return *state().scenes; }
Scheduler& scheduler() { return *state().scheduler; }
TouchDispatcher& touches() { return *state().touches; }
Random& random() { return *state().random; }
const Options& options() { return state().options; }

HttpTransport& http() {
  State& s = state();
  if (!s.http) s.http = std::make_unique<HttpTransport>();
  return *s.http;
}

Settings& settings() {
  State& s = state();
  // The path is fixed at this first use, so the options must be in place before then.
  if (!s.settings) s.settings = std::make_unique<Settings>(profileDir() / "settings.json");
  return *s.settings;
}

CredentialStore& credentials() {
  State& s = state();
  if (!s.credentials) s.credentials = std::make_unique<CredentialStore>(profileDir());
  return *s.credentials;
}

Backend* backend() { return g_state ? g_state->backend : nullptr; }
void setBackend(Backend* b) { state().backend = b; }

EngineExtension* findExtension(const void* key) {
  if (!g_state) return nullptr;
  auto it = g_state->extensions.find(key);
  return it == g_state->extensions.end() ? nullptr : it->second.get();
}

EngineExtension& extension(const void* key, std::unique_ptr<EngineExtension> (*make)()) {
  State& s = state();
  auto it = s.extensions.find(key);
  // make runs only when the key is absent and must not return null, since the result is
  // dereferenced below.
  if (it == s.extensions.end()) it = s.extensions.emplace(key, make()).first;
  return *it->second;
}

std::filesystem::path profileDir() {
  State& s = state();
  if (s.profile.empty()) {
    std::filesystem::path dir = s.options.profileDir;
    if (dir.empty()) {
      if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        dir = std::filesystem::path(config) / "velmora";
      } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::filesystem::path(home) / ".config" / "velmora";
      } else {
        dir = std::filesystem::temp_directory_path() / "velmora";
      }
    }
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
      logError("cannot create the profile folder %s: %s", dir.c_str(), error.message().c_str());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    s.profile = dir;
  }
  return s.profile;
}

std::filesystem::path assetPath(const std::string& relative) {
  std::filesystem::path base = options().assetsDir;
  if (base.empty()) base = VELMORA_DEFAULT_ASSETS_DIR;
  return base / relative;
}

bool engineActive() { return g_state != nullptr && !g_tearingDown; }

void resetEngine(const Options& opts) {
  // The old state, options included, is gone before opts is copied, so opts must not be the
  // reference that options() returned.
  shutdownEngine();
  g_state = std::make_unique<State>();
  g_state->options = opts;
}

void shutdownEngine() {
  // Makes a second call, or one before any use, do nothing.
  if (!g_state) return;
  // Nodes destroyed from here on have no timers left to remove.
  g_state->scenes.reset();
  detail::sweepRetiredNodes();
  // Set only after the scenes are gone, so that their nodes could still reach the scheduler
  // through liveScheduler.
  g_tearingDown = true;
  g_state.reset();
  g_tearingDown = false;
}

}  // namespace engine
