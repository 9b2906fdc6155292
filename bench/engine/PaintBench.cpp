// The scene painter's own work for one frame of a real screen, without a backend's drawing:
// the graph walk, every widget's placement of its pictures and texts, nine slices and clips,
// recorded by the recording painter (whose record is cleared every frame). The screens are the
// shipped scene files: the game board halfway through a game, and the login screen.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/backend/recording/RecordingPainter.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/loader/SceneLoader.h"

namespace {

std::unique_ptr<engine::Scene> screen(const std::string& file) {
  engine::SceneLoader loader(file);
  if (!loader.setup()) return nullptr;
  std::unique_ptr<engine::Node> root = loader.takeSceneGraph();
  // On the board: five pieces down.
  const char* pieces[9] = {"xSprite", "", "oSprite", "", "xSprite", "", "oSprite", "", "xSprite"};
  for (int i = 0; i < 9; ++i) {
    engine::Node* cell = root->getChildByName("elementButton" + std::to_string(i));
    if (!cell) break;
    for (const auto& sprite : cell->children()) sprite->setVisible(sprite->name() == pieces[i]);
  }
  auto scene = engine::Scene::create<engine::Scene>();
  scene->addChild(std::move(root));
  return scene;
}

void BM_PaintScreen(benchmark::State& state, const char* file) {
  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() / ("velmora-paint-bench-" + std::to_string(getpid()));
  engine::Options options;
  options.headless = true;
  options.profileDir = profile;
  engine::resetEngine(options);
  {
    std::unique_ptr<engine::Scene> scene = screen(file);
    if (!scene) {
      state.SkipWithError("the scene file did not load");
    } else {
      engine::RecordingPainter painter;
      for (auto _ : state) {
        painter.clear();
        painter.drawScene(scene.get());
        benchmark::DoNotOptimize(painter.drawn().data());
      }
      state.counters["drawn"] = static_cast<double>(painter.drawn().size());
    }
  }
  engine::shutdownEngine();
  std::filesystem::remove_all(profile);
}

BENCHMARK_CAPTURE(BM_PaintScreen, game_board, "creator/GameScene.json");
BENCHMARK_CAPTURE(BM_PaintScreen, login, "creator/LogInNRegisterScene.json");

}  // namespace
