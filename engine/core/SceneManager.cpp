#include "engine/core/SceneManager.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "engine/core/Backend.h"
#include "engine/core/Dock.h"
#include "engine/core/Engine.h"
#include "engine/core/EngineInternal.h"
#include "engine/core/Fit.h"
#include "engine/core/Scene.h"
#include "engine/core/Scheduler.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

void collect(Node* node, std::vector<Node*>* out) {
  out->push_back(node);
  for (const auto& child : node->children()) collect(child.get(), out);
}

// Steps the actions of every node of a graph. The nodes are listed first, so nodes added by
// an action's call-back act from the next frame, and nodes removed meanwhile are skipped
// (they stay alive, retired, until the frame is over).
void stepActions(Scene* scene, float dt) {
  if (scene == nullptr) return;
  std::vector<Node*> nodes;
  collect(scene, &nodes);
  for (Node* node : nodes) {
    if (node != scene && node->scene() != scene) continue;  // removed during this walk
    node->stepActions(dt);
  }
}

bool runsActions(const Node* node) {
  if (node == nullptr) return false;
  if (node->runningActionCount() > 0) return true;
  return std::any_of(node->children().begin(), node->children().end(),
                     [](const auto& child) { return runsActions(child.get()); });
}

}  // namespace

SceneManager::SceneManager() = default;

SceneManager::~SceneManager() {
  // Scenes go first, while the services their nodes use still exist.
  next_.reset();
  outgoing_.reset();
  running_.reset();
  // Nodes retired since the last step would otherwise wait for a sweep that no later frame makes.
  detail::sweepRetiredNodes();
}

void SceneManager::runWithScene(std::unique_ptr<Scene> scene) {
  if (!scene) {
    logError("runWithScene: no scene to run (its creation failed)");
    return;
  }
  if (running_) {
    replaceScene(std::move(scene), 0);
    return;
  }
  running_ = std::move(scene);
  sceneChanging(running_.get());
  running_->onEnter();
  redrawRequested_ = true;
}

void SceneManager::replaceScene(std::unique_ptr<Scene> scene, float fadeDuration) {
  if (!scene) {
    logError("replaceScene: no scene to show (its creation failed); the current scene stays");
    return;
  }
  if (!running_) {
    runWithScene(std::move(scene));
    return;
  }
  // A second replacement during a transition takes the place of the first one's scene.
  if (next_) detail::retire(std::move(next_));
  next_ = std::move(scene);
  sceneChanging(next_.get());
  transitioning_ = true;
  redrawRequested_ = true;
  transitionDuration_ = std::max(0.0f, fadeDuration);
  transitionElapsed_ = 0;
}

void SceneManager::addSceneChangeHook(SceneChangeHook hook) {
  if (hook) sceneChangeHooks_.push_back(std::move(hook));
}

void SceneManager::sceneChanging(Scene* incoming) {
  layOut(incoming);
  // A hook must not add another hook from here: growing the vector would invalidate this loop.
  for (const SceneChangeHook& hook : sceneChangeHooks_) hook(incoming);
}

Scene* SceneManager::runningScene() const { return running_.get(); }

bool SceneManager::inTransition() const { return transitioning_; }

Scene* SceneManager::sceneOnScreen() const {
  if (!transitioning_ || !next_) return running_.get();
  // The switch falls where fadeAmount() peaks, so the swap is hidden by full black. With a
  // duration of 0 the test is 0 < 0, which picks the new scene.
  return transitionElapsed_ * 2 < transitionDuration_ ? running_.get() : next_.get();
}

float SceneManager::fadeAmount() const {
  if (!transitioning_ || transitionDuration_ <= 0) return 0;
  const float t = std::clamp(transitionElapsed_ / transitionDuration_, 0.0f, 1.0f);
  // Rises to 1 at the midpoint and falls back: t = 0.25 gives 0.5, t = 0.75 gives 0.5 again.
  return t < 0.5f ? t * 2 : (1 - t) * 2;
}

void SceneManager::step(float dt) {
  detail::sweepRetiredNodes();
  if (http().dispatchCompletions() > 0) activity_ = true;
  if (scheduler().update(dt) > 0) activity_ = true;
  stepActions(running_.get(), dt);
  if (transitioning_) stepActions(next_.get(), dt);

  if (transitioning_) {
    transitionElapsed_ += dt;
    if (transitionElapsed_ + 1e-5f >= transitionDuration_) {
      transitioning_ = false;
      std::unique_ptr<Scene> old = std::move(running_);
      running_ = std::move(next_);
      if (old) old->onExit();
      // The old scene and everything it owns go now; a timer of it can never fire again.
      old.reset();
      running_->onEnter();
      redrawRequested_ = true;  // the last frame of the fade was still dimmed
    }
  }
  if (redrawIn_ >= 0) {
    redrawIn_ -= dt;
    if (redrawIn_ <= 0) {
      redrawIn_ = -1;
      redrawRequested_ = true;
    }
  }
  detail::sweepRetiredNodes();
}

bool SceneManager::needsRedraw() const {
  // A fade changes the picture every frame; the statistics display counts every frame.
  if (redrawRequested_ || transitioning_ || displayStats_) return true;
  return running_ && running_->hasChanges();
}

bool SceneManager::takeRedraw() {
  if (!needsRedraw()) return false;
  ++framesDrawn_;
  redrawRequested_ = false;
  redrawIn_ = -1;
  if (running_) running_->clearChanges();
  if (next_) next_->clearChanges();
  return true;
}

double SceneManager::secondsUntilChange() const {
  if (needsRedraw() || runsActions(running_.get()) || runsActions(next_.get())) return 0;
  double until = scheduler().secondsUntilDue();
  if (redrawIn_ >= 0) until = std::min(until, static_cast<double>(redrawIn_));
  return until;
}

bool SceneManager::takeActivity() { return std::exchange(activity_, false); }

void SceneManager::redrawAfter(float seconds) {
  seconds = std::max(seconds, 0.0f);
  if (redrawIn_ < 0 || seconds < redrawIn_) redrawIn_ = seconds;
}

void SceneManager::setDisplayStats(bool on) {
  displayStats_ = on;
  redrawRequested_ = true;
}

void SceneManager::setAnimationInterval(double seconds) {
  if (seconds > 0) animationInterval_ = seconds;
}

void SceneManager::createView(const std::string& name) {
  viewName_ = name;
  if (Backend* b = backend()) {
    std::string error;
    if (!b->openView(name, &error))
      logError("cannot open the view \"%s\": %s", name.c_str(), error.c_str());
  }
}

float SceneManager::coverScale() const { return engine::coverScale(frame_, design_); }

float SceneManager::scaleOf(const Scene* scene) const {
  if (scene != nullptr && scene->fittedScale() > 0 && scene->fittedFrame() == frame_ &&
      scene->fittedDesign() == design_)
    return scene->fittedScale();
  return coverScale();
}

Rect SceneManager::visibleRectOf(const Scene* scene) const {
  return visibleAreaAt(scaleOf(scene), frame_, design_);
}

float SceneManager::designScale() const { return scaleOf(sceneOnScreen()); }

Size SceneManager::leastTouchSize(const Scene* scene) const {
  const float scale = scaleOf(scene ? scene : sceneOnScreen());
  // No frame yet: a point for a unit.
  const float units = kLeastTouchPoints * pixelsPerPoint_ / (scale > 0 ? scale : 1);
  return Size(units, units);
}

void SceneManager::setFrameSize(Size frame) {
  if (frame == frame_) return;
  frame_ = frame;
  redrawRequested_ = true;
  layOutScenes();
}

void SceneManager::setDesignResolution(Size design) {
  if (design == design_) return;
  design_ = design;
  redrawRequested_ = true;
  layOutScenes();
}

void SceneManager::setPixelsPerPoint(float ratio) {
  if (!(ratio > 0)) ratio = 1;
  if (ratio == pixelsPerPoint_) return;
  pixelsPerPoint_ = ratio;
  redrawRequested_ = true;
  layOutScenes();
}

void SceneManager::layOutScenes() {
  layOut(running_.get());
  layOut(next_.get());
}

namespace {

void tellLaidOut(Node* node) {
  node->onLaidOut();
  for (const auto& child : node->children()) tellLaidOut(child.get());
}

}  // namespace

void SceneManager::layOut(Node* graph) const {
  if (graph == nullptr || graph->isPendingDestruction()) return;
  Scene* scene = dynamic_cast<Scene*>(graph);
  if (scene == nullptr) {
    layOutDocked(graph, visibleRectOf(graph->scene()));
    return;
  }
  const float scale = fitScale(scene, frame_, design_, pixelsPerPoint_);
  scene->setFit(scale, frame_, design_);
  const Rect visible = visibleRectOf(scene);
  layOutColumns(scene, leastTouchSize(scene).height);
  layOutDocked(scene, visible);
  layOutParked(scene, visible);
  layOutBackdrops(scene, visible);
  tellLaidOut(scene);
}

Rect SceneManager::visibleRect() const { return visibleRectOf(sceneOnScreen()); }

Size SceneManager::visibleSize() const { return visibleRect().size; }

Vec2 SceneManager::visibleOrigin() const { return visibleRect().origin; }

Vec2 SceneManager::frameToDesign(Vec2 framePoint) const {
  const float scale = designScale();
  const Vec2 origin = visibleOrigin();
  // Subtracting from the frame height flips y: in the same example the top left pixel (0, 0)
  // becomes (160, 720).
  return Vec2(framePoint.x / scale + origin.x, (frame_.height - framePoint.y) / scale + origin.y);
}

Vec2 SceneManager::designToFrame(Vec2 designPoint) const {
  const float scale = designScale();
  const Vec2 origin = visibleOrigin();
  return Vec2((designPoint.x - origin.x) * scale,
              frame_.height - (designPoint.y - origin.y) * scale);
}

}  // namespace engine
