#pragma once
// The desktop backend: one SDL2 window with SDL2's renderer (accelerated where the machine
// has it, else software; VELMORA_RENDERER=software forces software) that draws the running
// scene with the design resolution mapped by the cover-and-crop policy, and feeds mouse,
// touch, keyboard and window events to the engine. The main loop has it draw and present a
// frame only when something on screen changed (a still menu costs no drawing), and between
// such frames waits for SDL's events instead of waking 60 times a second; a window that
// was uncovered or lost its back buffer asks for the next frame itself. Minimising the window is
// the background hook and restoring it the foreground hook; closing it ends the main loop.
//
// It owns the window, the renderer and the caches of images and texts; it reads the scene
// graph only through the engine's public API. SDL is process-wide, so one SdlBackend exists
// at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Backend.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_WindowEvent;

namespace engine {

class ImageCache;
class TextCache;
class SceneDrawer;
class SdlInput;

class SdlBackend : public Backend {
 public:
  // Starts SDL and makes the (still hidden) window at the scene manager's frame size, so that
  // a missing display is found here; nullptr with a one-line reason on failure.
  static std::unique_ptr<SdlBackend> create(std::string* error);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  // Titles the window name, makes its renderer with the application's drawing-surface
  // attributes and shows it. Opening it again only changes the title.
  bool openView(const std::string& name, std::string* error) override;
  void pollEvents() override;
  void render() override;
  // Draws the current frame again, reads it back and saves it as PNG.
  bool saveScreenshot(const std::string& path, std::string* error) override;
  bool openUrl(const std::string& url) override;
  // SDL's own wait for an event (the window's input and its events), ended early by wakeUp's
  // event from any thread.
  bool waitForInput(double seconds) override;
  void wakeUp() override;
  bool usesWallClock() const override { return true; }

  bool isViewOpen() const { return renderer_ != nullptr; }
  // The SDL id of the window (events pushed by tests carry it) and the renderer's name
  // ("software", "opengl", ...; empty before the view is open).
  std::uint32_t windowId() const;
  const std::string& rendererName() const { return rendererName_; }
  // The window's size in window coordinates (mouse events use them).
  void windowSize(int* width, int* height) const;

 private:
  SdlBackend() = default;
  void updateFrameSize();
  void handleWindowEvent(const SDL_WindowEvent& event);
  void drawFrame();
  void drawStats();
  void followTextInput();

  bool sdlStarted_ = false;
  bool imageStarted_ = false;
  bool ttfStarted_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::string rendererName_;
  std::unique_ptr<ImageCache> images_;
  std::unique_ptr<TextCache> texts_;
  std::unique_ptr<SceneDrawer> drawer_;
  std::unique_ptr<SdlInput> input_;
  bool minimised_ = false;
  bool textInput_ = false;
  // The frame-statistics display: frames per second over the last second.
  std::uint64_t statsSince_ = 0;
  int statsFrames_ = 0;
  float statsFps_ = 0;
};

// The desktop backend as the start-up entry point wants it (see BackendFactory in Runtime.h).
std::unique_ptr<Backend> createSdlBackend(std::string* error);

}  // namespace engine
