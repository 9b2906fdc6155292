// The start-up entry point of the velmora client: the engine's main loop with the one
// GameApplication, drawn in a desktop window or, with --headless, without one.

#include <memory>
#include <string>

#include "app/GameApplication.h"
#include "engine/core/Backend.h"
#include "engine/startup/Startup.h"

#ifdef VELMORA_HAVE_SDL
#include "engine/backend/sdl/SdlBackend.h"
#endif

namespace {

std::unique_ptr<engine::Backend> makeDesktopBackend(std::string* error) {
#ifdef VELMORA_HAVE_SDL
  return engine::createSdlBackend(error);
#else
  if (error) *error = "this build has no desktop window; run with --headless";
  return nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return engine::runApplication(
      argc, argv,
      [] { return std::unique_ptr<engine::Application>(std::make_unique<GameApplication>()); },
      makeDesktopBackend);
}
