// Fuzzes the automation language: an arbitrary script is checked and, when it passes, run by
// the script runner against a small screen of real widgets (the runner tests' TestScene) on the
// simulated clock, from a fresh engine each time. Whatever the script says, the runner must end
// with one of its exit statuses and never crash.
//
// The simulated clock costs real time per frame, so a script with a number above kMaxNumber
// anywhere (a long wait or until) is passed over: such a script only waits longer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/automation/ScriptRunner.h"
#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "fuzz/support/ScratchFolder.h"
#include "support/engine/TestScene.h"

namespace {

constexpr double kMaxNumber = 20;

bool asksForLongTime(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' &&
           text[j] != '\r')
      ++j;
    std::string word(text.substr(i, j - i));
    char* end = nullptr;
    double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && !(value <= kMaxNumber)) return true;
    i = j;
  }
  return false;
}

engine::HeadlessBackend* backend = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  backend = new engine::HeadlessBackend;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (asksForLongTime(text)) return 0;
  engine::Options options;
  options.headless = true;
  options.profileDir = velmora::fuzz::scratchFolder();
  options.assetsDir = VELMORA_ASSETS_DIR;
  engine::resetEngine(options);
  engine::setBackend(backend);
  engine::sceneManager().runWithScene(engine::Scene::create<velmora::test::TestScene>());

  std::ostringstream out;
  engine::ScriptRunner runner(out, false);
  int status = runner.runText(text, "fuzz.txt");
  if (status < 0 || status > 2) {
    std::fprintf(stderr, "the runner ended with status %d:\n%s\n", status, out.str().c_str());
    std::abort();
  }
  engine::setBackend(nullptr);
  engine::shutdownEngine();
  return 0;
}
