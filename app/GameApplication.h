#pragma once
// The application object: answers the engine's hooks. At launch it prepares the ad
// placements and the view, fixes the design resolution and the content scale factor, and
// runs the splash screen; in the background the frame loop stops. It has no state of its own.

#include "engine/core/Application.h"

class GameApplication : public engine::Application {
 public:
  GameApplication() = default;
  ~GameApplication() override = default;

  engine::SurfaceAttributes surfaceAttributes() const override;
  bool launchFinished() override;
  void enterBackground() override;
  void enterForeground() override;

  // The content scale factor for a frame of the given height: the large step above the
  // medium height, the medium step above the small height, else the small step.
  static float contentScaleFactorForFrameHeight(float frameHeight);
};
