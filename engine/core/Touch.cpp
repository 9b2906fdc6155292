#include "engine/core/Touch.h"

#include <algorithm>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/EngineInternal.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"

namespace engine {

namespace {

// Nodes in the order they are drawn: a node before its children, children by z, then by
// the order they were added.
void collectInDrawOrder(Node* node, std::vector<Node*>* out) {
  out->push_back(node);
  std::vector<Node*> children;
  for (const auto& child : node->children()) children.push_back(child.get());
  std::stable_sort(children.begin(), children.end(),
                   [](const Node* a, const Node* b) { return a->zOrder() < b->zOrder(); });
  for (Node* child : children) collectInDrawOrder(child, out);
}

}  // namespace

void TouchDispatcher::touchBegan(Vec2 location) {
  // One touch at a time: a touch that never ended (its release was lost) is cancelled first,
  // so that its claimers never wait for it and no listener holds two touches.
  if (active_) touchCancelled();
  detail::noteActivity();
  claims_.clear();
  active_ = false;
  SceneManager& manager = sceneManager();
  Scene* scene = manager.runningScene();
  if (scene == nullptr || manager.inTransition()) return;
  touch_ = Touch{location, location, location};

  std::vector<Node*> nodes;
  collectInDrawOrder(scene, &nodes);
  // Scene-graph priority: what is drawn last is asked first.
  std::vector<TouchListener*> listeners;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    for (const auto& listener : (*it)->touchListeners()) listeners.push_back(listener.get());
  }
  for (TouchListener* listener : listeners) {
    if (!listener->enabled || !listener->onTouchBegan) continue;
    if (!listener->onTouchBegan(touch_)) continue;
    claims_.push_back(Claim{listener});
    if (listener->swallowTouches) break;
  }
  active_ = !claims_.empty();
}

void TouchDispatcher::touchMoved(Vec2 location) {
  if (!active_) return;
  detail::noteActivity();
  touch_.previousLocation = touch_.location;
  touch_.location = location;
  std::vector<Claim> claims = claims_;
  for (const Claim& claim : claims) {
    if (std::none_of(claims_.begin(), claims_.end(), [&](const Claim& c) { return c.listener == claim.listener; }))
      continue;
    if (claim.listener->onTouchMoved) claim.listener->onTouchMoved(touch_);
  }
}

void TouchDispatcher::touchEnded(Vec2 location) {
  if (!active_) return;
  detail::noteActivity();
  touch_.previousLocation = touch_.location;
  touch_.location = location;
  std::vector<Claim> claims;
  claims.swap(claims_);
  active_ = false;
  for (const Claim& claim : claims) {
    if (claim.listener->onTouchEnded) claim.listener->onTouchEnded(touch_);
  }
}

void TouchDispatcher::touchCancelled() {
  if (!active_) return;
  detail::noteActivity();
  std::vector<Claim> claims;
  claims.swap(claims_);
  active_ = false;
  for (const Claim& claim : claims) {
    if (claim.listener->onTouchCancelled) claim.listener->onTouchCancelled(touch_);
  }
}

void TouchDispatcher::forget(const TouchListener* listener) {
  std::erase_if(claims_, [listener](const Claim& c) { return c.listener == listener; });
  if (claims_.empty()) active_ = false;
}

}  // namespace engine
