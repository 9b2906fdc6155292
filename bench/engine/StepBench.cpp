// One main-loop step (SceneManager::step: HTTP completions, timers, actions) of a scene the
// size of a game screen: 40 nodes (a board of cells with sprites, buttons, labels), three
// moves and a fade running, and a few repeating timers, as during a game with its move timers.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/Action.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/Sprite.h"

namespace {

// Builds the scene bottom up, each node owned by its parent; the raw pointers used after an add
// stay valid because root, and then the scene, keeps the nodes. The label's timer writes through
// ticks, so the counter must outlive the scene.
std::unique_ptr<engine::Scene> makeScene(int* ticks) {
  auto scene = engine::Scene::create<engine::Scene>();
  auto root = std::make_unique<engine::Node>();
  root->setAnchorPoint({0, 0});
  for (int i = 0; i < 9; ++i) {
    auto cell = std::make_unique<engine::Node>();
    cell->setName("elementButton" + std::to_string(i));
    cell->setContentSize({170, 170});
    // Cells sit 170 apart, their own size, so they touch without a gap: i = 5 is column 2, row 1,
    // at (810, 340).
    cell->setPosition({470.0f + 170 * (i % 3), 170.0f + 170 * (i / 3)});
    for (const char* s : {"xSprite", "oSprite", "xWinSprite"}) {
      auto sprite = std::make_unique<engine::Sprite>();
      sprite->setName(s);
      sprite->setContentSize({150, 150});
      sprite->setVisible(false);
      cell->addChild(std::move(sprite));
    }
    root->addChild(std::move(cell));
  }
  for (int i = 0; i < 3; ++i) {
    auto button = engine::Button::create("");
    button->setName("button" + std::to_string(i));
    button->setContentSize({200, 80});
    button->setPosition({150, 200.0f + 100 * i});
    root->addChild(std::move(button));
  }
  engine::Label* timer = root->add(engine::Label::create("0", 30));
  timer->schedule(
      "updateMyTimer", [timer, ticks](float) { timer->setText(std::to_string(++*ticks)); }, 1.0f);
  engine::Node* panel = root->add(std::make_unique<engine::Node>());
  panel->setContentSize({600, 400});
  // A million seconds is 60 million steps of 1/60 s, so these actions stay in progress through a
  // normal measurement instead of finishing and leaving cheaper steps.
  panel->runAction(engine::bounceOut(engine::moveTo(1e6f, {640, 360})));
  panel->runAction(engine::fadeIn(1e6f));
  root->getChildByName("button0")->runAction(engine::moveTo(1e6f, {0, 0}));
  root->getChildByName("button1")->runAction(
      engine::sequence(engine::delay(1e6f), engine::callback([] {})));
  // Intervals of 0.5, 1 and 1.5 s come due about every 30, 60 and 90 steps.
  for (int i = 0; i < 3; ++i)
    root->getChildByName("button2")->schedule(
        "poll" + std::to_string(i), [](float) {}, 0.5f * (i + 1));
  scene->addChild(std::move(root));
  return scene;
}

// The benchmark library may call this several times with different iteration counts; each call
// resets the engine and builds a new scene with ticks back at 0.
void BM_SceneManagerStep(benchmark::State& state) {
  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() / ("velmora-step-bench-" + std::to_string(::getpid()));
  engine::Options options;
  options.headless = true;
  options.profileDir = profile;
  engine::resetEngine(options);
  int ticks = 0;
  engine::sceneManager().runWithScene(makeScene(&ticks));
  engine::SceneManager& manager = engine::sceneManager();
  for (auto _ : state) manager.step(1.0f / 60);
  // The label's timer runs about once per 60 steps, so 6000 iterations report about 100.
  state.counters["timer_calls"] = ticks;
  // The engine goes down before its profile directory is removed.
  engine::shutdownEngine();
  std::filesystem::remove_all(profile);
}
BENCHMARK(BM_SceneManagerStep);

}  // namespace
