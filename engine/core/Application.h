#pragma once
// The application's hooks. The start-up entry point holds the one application object; making
// a new one replaces (and destroys) any earlier one.

namespace engine {

struct SurfaceAttributes {
  int red = 8, green = 8, blue = 8, alpha = 8, depth = 24, stencil = 8, multisamplingCount = 0;
};

class Application {
 public:
  Application();
  virtual ~Application();
  // Before the view exists: the drawing-surface attributes the app wants.
  virtual SurfaceAttributes surfaceAttributes() const { return {}; }
  // Launching has finished: set up the display and run the first scene. False aborts.
  virtual bool launchFinished() = 0;
  virtual void enterBackground() {}
  virtual void enterForeground() {}

  // The current application object, or nullptr.
  static Application* current();
};

}  // namespace engine
