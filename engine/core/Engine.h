#pragma once
// The engine's process-wide services, reached through the free functions below. Everything
// here can be reset, so every test starts from a fresh engine.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class SceneManager;
class Scheduler;
class TouchDispatcher;
class Settings;
class CredentialStore;
class HttpTransport;
class Random;
class Backend;

// Options of the run, from the command line (see Runtime.h). Flags that the engine does not
// know are kept by name ("--server HOST" gives option("server") == "HOST").
struct Options {
  bool headless = false;
  bool realtime = false;
  std::string script;
  std::filesystem::path profileDir;  // empty: $XDG_CONFIG_HOME/velmora (or ~/.config/velmora)
  std::filesystem::path assetsDir;   // empty: the build's assets folder
  std::string screenshot;
  double screenshotAfter = 0;
  std::map<std::string, std::string> extra;
  std::optional<std::string> option(const std::string& name) const;
};

SceneManager& sceneManager();
Scheduler& scheduler();
TouchDispatcher& touches();
Settings& settings();
CredentialStore& credentials();
HttpTransport& http();
Random& random();
const Options& options();

// The backend that draws and feeds input (headless or the desktop window); nullptr in plain
// unit tests.
Backend* backend();
void setBackend(Backend* backend);

// Per-run state that a layer above core keeps with the engine (the keyboard focus, the ads
// stand-in): made on first use, destroyed with the engine after its scenes, so that every reset
// starts it afresh. The key is the address of a static that the owning layer defines.
class EngineExtension {
 public:
  virtual ~EngineExtension() = default;
};
// The extension under key, or nullptr when there is none yet (or no engine); never makes one.
EngineExtension* findExtension(const void* key);
// The extension under key, made by make on first use.
EngineExtension& extension(const void* key, std::unique_ptr<EngineExtension> (*make)());

// The folder of the user's profile (settings, credentials), created on first use.
std::filesystem::path profileDir();
// A path under the assets folder, e.g. assetPath("creator/GameScene.json").
std::filesystem::path assetPath(const std::string& relative);

// Replaces every service with a fresh one for the given options (tests call it in SetUp).
// Destroys the running scene first.
void resetEngine(const Options& options = {});
// Destroys the running scene and shuts the services down cleanly (at exit).
void shutdownEngine();
// True while the services exist (between the first use or resetEngine and shutdownEngine);
// destructors that clean up after themselves ask it so that they never revive the engine.
bool engineActive();

}  // namespace engine
