// The cost of one frame of a scene like the game board at 1280 x 720: the graph walk, the
// sprites, the labels and the buttons drawn by SDL's renderer, and the present. Run under a
// display (xvfb-run -a -s "-screen 0 1280x720x24" velmora_bench_sdl).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/backend/sdl/SdlBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/SceneLoader.h"
#include "engine/ui/Label.h"

namespace {

using namespace engine;

// The board halfway through a game: five pieces down, the texts of a turn on screen.
std::unique_ptr<Scene> boardScene(std::string* error) {
  SceneLoader loader("creator/GameScene.json");
  if (!loader.setup()) {
    *error = loader.error();
    return nullptr;
  }
  std::unique_ptr<Node> root = loader.takeSceneGraph();
  const char* pieces[9] = {"xSprite", "", "oSprite", "", "xSprite", "", "oSprite", "", "xSprite"};
  for (int i = 0; i < 9; ++i) {
    Node* cell = root->getChildByName("elementButton" + std::to_string(i));
    if (!cell) continue;
    for (const auto& sprite : cell->children()) sprite->setVisible(sprite->name() == pieces[i]);
  }
  if (Node* pause = root->getChildByName("pauseMenu")) pause->setVisible(false);
  if (auto* message = root->getChild<Label>("textMessageLabel")) message->setText("Your Turn...");
  if (auto* timer = root->getChild<Label>("timerLabel")) timer->setText("12 seconds");
  auto scene = Scene::create<Scene>();
  scene->addChild(std::move(root));
  return scene;
}

void BM_GameBoardFrame(benchmark::State& state) {
  const bool software = state.range(0) == 0;
  if (software) {
    setenv("VELMORA_RENDERER", "software", 1);
  } else {
    unsetenv("VELMORA_RENDERER");
  }
  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() / ("velmora-bench-sdl-" + std::to_string(getpid()));
  Options options;
  options.profileDir = profile;
  options.assetsDir = VELMORA_ASSETS_DIR;
  resetEngine(options);
  sceneManager().setFrameSize(Size(1280, 720));
  std::string error;
  auto backend = SdlBackend::create(&error);
  if (!backend) {
    state.SkipWithError(("no window: " + error).c_str());
    resetEngine();
    std::filesystem::remove_all(profile);
    return;
  }
  setBackend(backend.get());
  std::unique_ptr<Scene> scene;
  if (!backend->openView("Velmora", &error) || !(scene = boardScene(&error))) {
    state.SkipWithError(error.c_str());
  } else {
    sceneManager().runWithScene(std::move(scene));
    state.SetLabel(backend->rendererName());
    backend->render();  // the images and texts are loaded once, outside the measure
    for (auto _ : state) {
      backend->pollEvents();
      backend->render();
    }
  }
  setBackend(nullptr);
  backend.reset();
  resetEngine();
  std::filesystem::remove_all(profile);
}
BENCHMARK(BM_GameBoardFrame)->Arg(0)->Arg(1)->ArgName("accelerated")->Unit(benchmark::kMillisecond);

}  // namespace
