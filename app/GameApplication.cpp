/*
 * Picks one of three fixed content scale factors from the frame's height alone and hands it, with
 * the design resolution, to the scene manager before the first scene runs. Launch requests the ads
 * first, then makes sure of a view, and only after that reads the frame size. No setting is kept
 * here: each goes to the engine's shared ads or scene manager.
 */
#include "app/GameApplication.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/Geometry.h"
#include "engine/core/SceneManager.h"
#include "engine/services/Ads.h"
#include "scenes/Splash.h"

namespace {

// Every scene is laid out in design units; the three steps pick the art scale by frame size.
constexpr engine::Size kDesignResolution{1280, 720};
constexpr engine::Size kSmallResolution{480, 320};
constexpr engine::Size kMediumResolution{1024, 768};
constexpr engine::Size kLargeResolution{2048, 1536};

// The smaller ratio wins, so neither side of the scaled design outgrows the step: the large step
// gives min(1536/720, 2048/1280) = 1.6, the medium 0.8 and the small 0.375.
float stepScale(engine::Size step) {
  return std::min(step.height / kDesignResolution.height, step.width / kDesignResolution.width);
}

}  // namespace

engine::SurfaceAttributes GameApplication::surfaceAttributes() const {
  engine::SurfaceAttributes attributes;
  attributes.red = 8;
  attributes.green = 8;
  attributes.blue = 8;
  attributes.alpha = 8;
  attributes.depth = 24;
  attributes.stencil = 8;
  attributes.multisamplingCount = 0;
  return attributes;
}

float GameApplication::contentScaleFactorForFrameHeight(float frameHeight) {
  // Strict comparisons: a frame exactly 768 high takes the medium step.
  if (frameHeight > kMediumResolution.height) return stepScale(kLargeResolution);
  if (frameHeight > kSmallResolution.height) return stepScale(kMediumResolution);
  return stepScale(kSmallResolution);
}

bool GameApplication::launchFinished() {
  engine::Ads& ads = engine::ads();
  ads.init();
  ads.cache("home");
  ads.cache("gameover");

  engine::SceneManager& scenes = engine::sceneManager();
  if (!scenes.hasView()) scenes.createView("Velmora");

  scenes.setDisplayStats(false);
  scenes.setAnimationInterval(1.0 / 60.0);
  scenes.setDesignResolution(kDesignResolution);

  engine::Size frame = scenes.frameSize();
  scenes.setContentScaleFactor(contentScaleFactorForFrameHeight(frame.height));

  auto splash = Splash::createScene();
  // On false the browser build's main reports a failed launch and returns 1.
  if (!splash) return false;
  scenes.runWithScene(std::move(splash));
  return true;
}

void GameApplication::enterBackground() { engine::sceneManager().stopAnimation(); }

void GameApplication::enterForeground() { engine::sceneManager().startAnimation(); }
