#pragma once
// The browser backend: draws the running scene on the page's canvas (WebSceneDrawer), sized
// to the window at the device pixel ratio, and turns the page's events into the engine's
// input: one pointer (mouse, pen or finger) at a time through the shared pointer logic, the
// wheel, the keys 1-9, Escape, Enter, Tab and Backspace, text typed into a hidden field that
// follows the focused edit box (so a phone shows its on-screen keyboard), and the page being
// hidden or shown as the app's background and foreground hooks. It follows the wall clock.
// The page's loop has it draw only frames where something on screen changed, and sleeps
// while nothing does: on a still screen the canvas keeps its last picture, no canvas call is
// made and no animation frame is asked for.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/AccessibleItem.h"
#include "engine/core/Backend.h"
#include "engine/ui/PointerInput.h"

namespace engine {

class WebSceneDrawer;

class WebBackend : public Backend {
 public:
  WebBackend();
  ~WebBackend() override;

  // Takes the page's canvas (id "velmora-canvas"); false when the page has none.
  bool openView(const std::string& name, std::string* error) override;
  void pollEvents() override;
  void render() override;
  // The browser keeps no files: nothing is saved, the log says so, and a script goes on.
  bool saveScreenshot(const std::string& path, std::string* error) override;
  // http and https addresses, and the game's own pages (file URLs inside the assets), open in
  // a new tab.
  bool openUrl(const std::string& url) override;
  // The browser's share sheet where it has one, else its clipboard.
  LinkSharing linkSharing() const override;
  bool shareLink(const std::string& url, std::function<void(bool)> done) override;
  bool usesWallClock() const override { return true; }
  // The tab is the user's to close.
  bool canQuit() const override { return false; }

  // The page keeps an accessibility tree of DOM elements beside the canvas (screen readers
  // cannot see into a canvas); activating one of them comes back as an event.
  bool keepsAccessibilityTree() const override { return open_; }
  void updateAccessibilityTree(const std::vector<AccessibleItem>& items) override;

  // How long the last render took, in milliseconds (the benchmark reads it).
  double lastRenderMs() const { return lastRenderMs_; }

 private:
  void updateFrameSize();
  void followTextInput();

  void publishView();
  std::unique_ptr<WebSceneDrawer> drawer_;
  Rect publishedView_;
  float publishedScale_ = 0;
  PointerInput pointer_;
  bool open_ = false;
  bool hidden_ = false;
  bool textFocus_ = false;
  double lastRenderMs_ = 0;
  std::vector<AccessibleItem> accessible_;  // the items the page's tree shows now
  std::function<void(bool)> shareDone_;  // the link being handed over, until its outcome
};

}  // namespace engine
