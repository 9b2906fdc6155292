// Fuzzes the scene loader on arbitrary scene-file text: it must either build a graph or give
// a reason naming the file, and never crash, whatever the text; a graph it builds is laid out
// for a phone's visible area and a 5:4 screen's, as a screen's would be. Images named by the
// text are looked up under the build's assets folder, as the screens do.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/Dock.h"
#include "engine/core/Engine.h"
#include "engine/core/Node.h"
#include "engine/loader/SceneLoader.h"

namespace {

// Visits every node, so that a graph built with a dangling or broken child shows.
std::size_t countNodes(const engine::Node& node) {
  std::size_t count = 1;
  for (const auto& child : node.children()) count += countNodes(*child);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Options options;
  options.assetsDir = VELMORA_ASSETS_DIR;
  engine::resetEngine(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::unique_ptr<engine::Node> root = engine::SceneLoader::fromText(text, "fuzz.json", &error);
  if (root) {
    countNodes(*root);
    engine::layOutDocked(root.get(), engine::Rect(0, 64.27f, 1280, 591.47f));
    engine::layOutDocked(root.get(), engine::Rect(190, 0, 900, 720));
  } else if (error.rfind("fuzz.json", 0) != 0) {
    std::fprintf(stderr, "a failed load without the file's name in its reason: %s\n",
                 error.c_str());
    std::abort();
  }
  return 0;
}
