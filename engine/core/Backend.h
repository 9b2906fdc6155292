#pragma once
// What draws the running scene and feeds input to the engine. The headless backend keeps
// state and draws nothing; the desktop backend (backend/sdl) opens a window.

#include <functional>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"

namespace engine {

// How a backend hands a link to the user: the platform's share sheet, its clipboard, or not at
// all (the game then shows the link as text).
enum class LinkSharing { None, Share, Copy };

struct AccessibleItem;

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the drawing surface (a window) named name; false with a one-line reason on failure.
  virtual bool openView(const std::string& name, std::string* error) = 0;
  // Takes pending input events (touches, keys, window events) and hands them to the engine.
  virtual void pollEvents() = 0;
  // Draws the running scene (or the transition) and presents it.
  virtual void render() = 0;
  // Saves what is on screen as PNG; false with a reason where the backend cannot.
  virtual bool saveScreenshot(const std::string& path, std::string* error) = 0;
  // Opens a URL in the user's browser; false when this backend has no way to.
  virtual bool openUrl(const std::string& url) { return false; }
  // How this backend hands a link to the user (the browser: its share sheet or clipboard).
  virtual LinkSharing linkSharing() const { return LinkSharing::None; }
  // Starts handing url over the way linkSharing() says; done runs later on the main loop with
  // true once it was shared or copied, false when that failed or the user cancelled. False at
  // once (done never runs) when this backend has no way, or one is still under way.
  virtual bool shareLink(const std::string& url, std::function<void(bool)> done) { return false; }
  // Whether the program may end its own run (a window's program may; a page may not close its
  // browser tab, and a page whose loop stopped would only stand frozen). The main menu offers
  // Quit only where this holds.
  virtual bool canQuit() const { return true; }
  // A backend that keeps an accessibility tree beside its drawing (the page's DOM) says so
  // and is handed the items of the screen (AccessibilityTree::collect) after every frame that
  // may have changed them (drawChangedFrame); it changes its tree only where they differ from
  // the last ones it was handed.
  virtual bool keepsAccessibilityTree() const { return false; }
  virtual void updateAccessibilityTree(const std::vector<AccessibleItem>& items) {}
  // For a wall-clock main loop on a still screen: sleeps until this backend's input (or a
  // window event) arrives, wakeUp is called, or seconds pass, and returns true; false at
  // once when this backend cannot wait for its input (the loop then sleeps a frame at a time).
  virtual bool waitForInput(double seconds) { return false; }
  // Ends a waitForInput early; safe from any thread (the network thread calls it when an
  // answer has come).
  virtual void wakeUp() {}
  // The desktop backend follows the wall clock; the headless one runs a simulated clock.
  virtual bool usesWallClock() const = 0;
};

}  // namespace engine
