#pragma once
// Runs one scene at a time, replaces it through a fade, and holds the display settings:
// frame interval, design resolution with its cover-and-crop policy, frame size, content scale
// factor and the visible area. It owns the running scene; the scene owns its graph.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Fit.h"
#include "engine/core/Geometry.h"

namespace engine {

class Scene;
class Node;

class SceneManager {
 public:
  SceneManager();
  ~SceneManager();

  // --- scenes -----------------------------------------------------------------------------
  void runWithScene(std::unique_ptr<Scene> scene);
  // Replaces the running scene through a fade of the given duration (0: at the next frame).
  // The old scene stays on screen for the first half and is destroyed, with everything it
  // owns, when the transition ends; the new scene enters then. No input reaches either scene
  // meanwhile. A null scene is ignored with a log line. Safe to call from any callback of the
  // running scene: nothing is destroyed before the callback returns.
  void replaceScene(std::unique_ptr<Scene> scene, float fadeDuration = 0.0f);
  Scene* runningScene() const;
  bool inTransition() const;
  // Called with the incoming scene whenever a scene is about to come in (the first scene, or
  // the new one of a replacement, as the fade starts), before it enters. For layers above the
  // scene graph that keep something on screen across scenes (the ads stand-in's banners).
  using SceneChangeHook = std::function<void(Scene* incoming)>;
  void addSceneChangeHook(SceneChangeHook hook);
  // The scene a running transition brings in, else nullptr.
  Scene* incomingScene() const { return transitioning_ ? next_.get() : nullptr; }
  // While a transition runs: the scene on screen (old in the first half, new in the second)
  // and how dark the fade is, 0 (clear) to 1 (black). For drawing.
  Scene* sceneOnScreen() const;
  float fadeAmount() const;

  // --- main loop --------------------------------------------------------------------------
  // One frame: delivers HTTP completions, runs timers, actions and the transition.
  void step(float dt);
  void setAnimationInterval(double seconds);
  double animationInterval() const { return animationInterval_; }
  // The frame loop (the backend stops stepping while it is stopped).
  void stopAnimation() { animating_ = false; }
  void startAnimation() {
    animating_ = true;
    redrawRequested_ = true;  // a backend may have drawn nothing meanwhile
  }
  bool isAnimating() const { return animating_; }
  void setDisplayStats(bool on);
  bool displayStats() const { return displayStats_; }
  // Ends the main loop.
  void end() { ended_ = true; }
  bool isEnded() const { return ended_; }

  // --- redrawing --------------------------------------------------------------------------
  // A frame is drawn only when something on screen changed since the last one: a node of the
  // scene on screen (Node::markChanged), a scene coming in, a fade, a new frame size, or a
  // request below. After stepping, the main loop draws a frame only when takeRedraw() says
  // so: it counts the frame and forgets the changes just before the frame is drawn, so that
  // what asks for a later frame while it is drawn (redrawAfter) is kept.
  bool needsRedraw() const;
  bool takeRedraw();
  // Frames drawn since the engine started (tests and automation read it).
  long framesDrawn() const { return framesDrawn_; }
  // Something drawn that is not a node's property changed (the input focus, a backend's own
  // overlay): the next frame is drawn.
  void requestRedraw() { redrawRequested_ = true; }
  // Something drawn changes on its own after seconds of game time (a caret's blink): a frame
  // is drawn then. The earliest of several requests wins; drawing a frame forgets them all,
  // as whatever still changes asks again while it is drawn.
  void redrawAfter(float seconds);

  // --- sleeping -------------------------------------------------------------------------
  // Game seconds in which nothing on screen changes unless input or a network answer comes:
  // 0 while something changes every frame (a running action, a fade, a frame asked for and
  // not yet drawn, the statistics display, a timer called every frame); else the time until
  // the next timer is due or a requested redraw comes (a caret's blink); infinity when only
  // input or an answer can change anything. A main loop may sleep that long, woken early by
  // input and answers, and then step the time it slept in one step: nothing was due in it.
  double secondsUntilChange() const;

  // --- what the screen says --------------------------------------------------------------
  // Something that may change what assistive technology is told without changing a pixel:
  // game code ran (a timer, an action's call-back, a network answer, a touch, a click, a
  // key). The main loop collects the accessibility tree again only after such a frame or a
  // frame drawn (drawChangedFrame). takeActivity says whether there was any since the last
  // call and forgets it.
  void noteActivity() { activity_ = true; }
  bool takeActivity();

  // --- display ----------------------------------------------------------------------------
  // The named view (window) of the app; created by the application at launch.
  bool hasView() const { return !viewName_.empty(); }
  const std::string& viewName() const { return viewName_; }
  void createView(const std::string& name);
  // Frame size in pixels (the window's drawable size); design resolution in design units.
  // A change of either (a resized window, a phone turned round) lays the docked nodes of the
  // scene on screen, and of the one coming in, out again for the new visible area.
  void setFrameSize(Size frame);
  Size frameSize() const { return frame_; }
  // The policy scales the design area by one factor in both directions so that it covers the
  // whole frame, and crops what overflows; a scene whose content that would cut or cover is
  // shown at a smaller scale that fits it (Fit.h), so its visible area reaches past the
  // design area.
  void setDesignResolution(Size design);
  Size designResolution() const { return design_; }
  void setContentScaleFactor(float f) { contentScale_ = f; }
  float contentScaleFactor() const { return contentScale_; }
  // Frame pixels per point, the unit a finger's size is given in (a CSS pixel in a browser):
  // the backend tells it; 1 unless it does.
  void setPixelsPerPoint(float ratio);
  float pixelsPerPoint() const { return pixelsPerPoint_; }
  // Pixels per design unit at which the design area just covers the frame.
  float coverScale() const;
  // Pixels per design unit of scene, as it was fitted to the frame (the cover scale for a
  // scene not laid out for this frame yet).
  float scaleOf(const Scene* scene) const;
  // The part of the scene that the frame shows, in its coordinates.
  Rect visibleRectOf(const Scene* scene) const;
  // The same for the scene on screen (the running one, or during a fade the one drawn).
  float designScale() const;
  Size visibleSize() const;
  Vec2 visibleOrigin() const;
  Rect visibleRect() const;
  // The least size, in scene's design units, of what a finger taps: 44 points each way.
  Size leastTouchSize(const Scene* scene) const;
  static constexpr float kLeastTouchPoints = kFingerPoints;
  // Fits graph's scene to the frame and places its docked and backdrop nodes from the visible
  // area (see Fit.h and Dock.h). Done for every scene as it comes in and after every change
  // of the frame; a screen (or a layer, the ad banner) that adds docked nodes later calls it
  // itself, with the node it added or its scene.
  void layOut(Node* graph) const;
  // A frame point (pixels, y down from the top left) to design coordinates (y up), and back.
  Vec2 frameToDesign(Vec2 framePoint) const;
  Vec2 designToFrame(Vec2 designPoint) const;

 private:
  void sceneChanging(Scene* incoming);
  void layOutScenes();
  std::vector<SceneChangeHook> sceneChangeHooks_;
  std::unique_ptr<Scene> running_;
  std::unique_ptr<Scene> next_;
  std::unique_ptr<Scene> outgoing_;
  float transitionDuration_ = 0;
  float transitionElapsed_ = 0;
  bool transitioning_ = false;
  bool pendingImmediate_ = false;
  double animationInterval_ = 1.0 / 60.0;
  bool animating_ = true;
  bool displayStats_ = false;
  bool ended_ = false;
  std::string viewName_;
  Size frame_{1280, 720};
  Size design_{1280, 720};
  float contentScale_ = 1.0f;
  float pixelsPerPoint_ = 1.0f;
  bool redrawRequested_ = true;
  float redrawIn_ = -1;  // game seconds until a requested redraw; negative: none
  long framesDrawn_ = 0;
  bool activity_ = true;  // a new engine has said nothing yet
};

}  // namespace engine
