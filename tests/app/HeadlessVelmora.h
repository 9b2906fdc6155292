// Runs the real velmora executable headless from an automation script, for the tests that
// drive the whole application: one place knows where the binary is built and which options
// keep a run self-contained (its own profile, the source assets, no reachable server).

#pragma once

#include <filesystem>
#include <string>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {

inline std::filesystem::path velmoraBinary() {
  return std::filesystem::path(VELMORA_BINARY_ROOT) / "app" / "velmora";
}

// Writes the script into dir and returns the options of a headless run of it; the profile and
// the log live in dir too.
inline Subprocess::Options headlessRun(const TempDir& dir, const std::string& script) {
  Subprocess::Options options;
  options.program = velmoraBinary();
  options.args = {"--headless",
                  "--script",
                  dir.write("run.script", script).string(),
                  "--profile",
                  (dir / "profile").string(),
                  "--assets",
                  VELMORA_ASSETS_DIR,
                  "--server",
                  "127.0.0.254"};  // nothing listens there: the menu stays offline
  options.unsetEnv = {"VELMORA_SERVER"};
  options.outputFile = dir / "velmora.log";
  return options;
}

}  // namespace velmora::test
