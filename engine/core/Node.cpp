#include "engine/core/Node.h"

#include <algorithm>

#include "engine/core/Action.h"
#include "engine/core/Engine.h"
#include "engine/core/EngineInternal.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Scheduler.h"
#include "engine/core/Touch.h"

namespace engine {

namespace detail {

namespace {
std::vector<std::unique_ptr<Node>>& retired() {
  static std::vector<std::unique_ptr<Node>> nodes;
  return nodes;
}
}  // namespace

void retire(std::unique_ptr<Node> node) { retired().push_back(std::move(node)); }

void sweepRetiredNodes() {
  // Destroying a node can retire others (its destructor runs user code), so loop.
  while (!retired().empty()) {
    // Swapping first means a destructor that calls retire appends to the now empty shared list,
    // not to the vector being cleared.
    std::vector<std::unique_ptr<Node>> batch;
    batch.swap(retired());
    batch.clear();
  }
}

}  // namespace detail

namespace {

// A removed subtree takes part in nothing from the moment it is removed: its timers stop, it
// loses the input focus and a touch it claimed no longer reaches it (a button removed under a
// finger must not click on release). Its actions stop with it when it is destroyed.
void stopTimers(Node* node) {
  if (Scheduler* s = detail::liveScheduler()) s->unscheduleAll(node);
  if (TouchDispatcher* t = detail::liveTouches()) {
    for (const auto& listener : node->touchListeners()) t->forget(listener.get());
  }
  // Runs while this node still has its children, and after its own timers are gone.
  node->onRemoved();
  for (const auto& child : node->children()) stopTimers(child.get());
}

}  // namespace

namespace {
std::uint64_t g_lastAccessibleId = 0;
}  // namespace

Node::Node() : accessibleId_(++g_lastAccessibleId) {}

Node::~Node() {
  // Repeated here for nodes destroyed without removeChild, such as those a scene clears in its
  // destructor.
  if (Scheduler* s = detail::liveScheduler()) s->unscheduleAll(this);
  if (TouchDispatcher* t = detail::liveTouches()) {
    for (const auto& listener : touchListeners_) t->forget(listener.get());
  }
  // The children outlive this body, since children_ is destroyed after it; without this their
  // destructors could follow parent_ into a half-destroyed node.
  for (auto& child : children_) child->parent_ = nullptr;
}

Node* Node::addChild(std::unique_ptr<Node> child) {
  if (!child) return nullptr;
  Node* raw = child.get();
  raw->parent_ = this;
  children_.push_back(std::move(child));
  markChanged();
  return raw;
}

void Node::markChanged() {
  Node* node = this;
  while (node->parent_) node = node->parent_;
  node->changed_ = true;
}

void Node::setVisible(bool visible) { assign(visible_, visible); }

void Node::setPosition(Vec2 position) { assign(position_, position); }

void Node::setAnchorPoint(Vec2 anchor) { assign(anchor_, anchor); }

void Node::setContentSize(Size size) { assign(size_, size); }

void Node::setScale(float scale) { assign(scale_, scale); }

void Node::setOpacity(float opacity) { assign(opacity_, opacity); }

void Node::setZOrder(int z) { assign(z_, z); }

Node* Node::getChildByName(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->name_ == name) return child.get();
  }
  return nullptr;
}

void Node::removeChild(Node* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
  if (it == children_.end()) return;
  markChanged();
  std::unique_ptr<Node> owned = std::move(*it);
  children_.erase(it);
  owned->parent_ = nullptr;
  owned->markDying();
  stopTimers(owned.get());
  detail::retire(std::move(owned));
}

void Node::markDying() {
  dying_ = true;
  for (const auto& child : children_) child->markDying();
}

void Node::removeAllChildren() {
  std::vector<std::unique_ptr<Node>> old;
  old.swap(children_);
  if (!old.empty()) markChanged();
  for (auto& child : old) {
    child->parent_ = nullptr;
    child->markDying();
    stopTimers(child.get());
    detail::retire(std::move(child));
  }
}

void Node::removeFromParent() {
  if (parent_) parent_->removeChild(this);
}

Scene* Node::scene() const {
  const Node* node = this;
  while (node->parent_) node = node->parent_;
  // Gives nullptr when the topmost node is not a Scene, as in a detached subtree.
  return const_cast<Scene*>(dynamic_cast<const Scene*>(node));
}

bool Node::isVisibleInTree() const {
  for (const Node* node = this; node; node = node->parent_) {
    if (!node->visible_) return false;
  }
  return true;
}

// With position (100, 50), anchor (0.5, 0.5), size 40 x 20 and scale 2, the scaled size is 80 x 40
// and the lower-left corner (60, 30).
Rect Node::boundingBox() const {
  const float w = size_.width * scale_;
  const float h = size_.height * scale_;
  return Rect(position_.x - anchor_.x * w, position_.y - anchor_.y * h, w, h);
}

Vec2 Node::toWorld(Vec2 local) const {
  Vec2 p = local;
  // Stops below the root, whose own position and scale are not applied. In a direct child of the
  // root with its corner at (60, 30) and scale 2, local (10, 5) becomes (80, 40).
  for (const Node* node = this; node && node->parent_; node = node->parent_) {
    const Rect box = node->boundingBox();
    p = Vec2(box.minX() + p.x * node->scale_, box.minY() + p.y * node->scale_);
  }
  return p;
}

Vec2 Node::toLocal(Vec2 world) const {
  std::vector<const Node*> chain;
  for (const Node* node = this; node && node->parent_; node = node->parent_) chain.push_back(node);
  Vec2 p = world;
  // Undoes toWorld from the outermost ancestor inwards, the reverse of the order in which it was
  // applied.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node* node = *it;
    const Rect box = node->boundingBox();
    // A zero scale has no inverse, so it counts as 1 to avoid dividing by zero.
    const float s = node->scale_ == 0 ? 1 : node->scale_;
    p = Vec2((p.x - box.minX()) / s, (p.y - box.minY()) / s);
  }
  return p;
}

Rect Node::touchArea() const {
  Rect box = worldBoundingBox();
  const Size least = sceneManager().leastTouchSize(scene());
  if (box.size.width < least.width) {
    box.origin.x -= (least.width - box.size.width) / 2;
    box.size.width = least.width;
  }
  if (box.size.height < least.height) {
    box.origin.y -= (least.height - box.size.height) / 2;
    box.size.height = least.height;
  }
  return box;
}

Rect Node::worldBoundingBox() const {
  // For a root toWorld returns its input unchanged, which would lose the position.
  if (!parent_) return boundingBox();
  const Vec2 lower = toWorld(Vec2(0, 0));
  const Vec2 upper = toWorld(Vec2(size_.width, size_.height));
  return Rect(lower.x, lower.y, upper.x - lower.x, upper.y - lower.y);
}

void Node::runAction(std::unique_ptr<Action> action) {
  if (!action) return;
  action->start(this);
  // An action started during a step is not in that step's snapshot, so it first advances in the
  // next one.
  actions_.push_back(std::move(action));
}

void Node::stopAllActions() {
  // Actions being stepped right now are kept alive until the step is over.
  for (auto& action : actions_) retiredActions_.push_back(std::move(action));
  actions_.clear();
  if (!steppingActions_) retiredActions_.clear();
}

std::size_t Node::runningActionCount() const {
  // Finished actions can stay in the list until the end of a step, so the size alone would count
  // too many.
  return static_cast<std::size_t>(
      std::count_if(actions_.begin(), actions_.end(), [](const auto& a) { return !a->isDone(); }));
}

void Node::stepActions(float dt) {
  if (actions_.empty()) return;
  steppingActions_ = true;
  // Raw pointers stay valid when runAction makes actions_ reallocate, and stopped actions are held
  // in retiredActions_ until the loop ends.
  std::vector<Action*> snapshot;
  snapshot.reserve(actions_.size());
  for (auto& action : actions_) snapshot.push_back(action.get());
  for (Action* action : snapshot) {
    if (dying_) break;  // a call-back removed this node: nothing more runs on it
    const bool stillRunning = std::any_of(actions_.begin(), actions_.end(),
                                          [action](const auto& a) { return a.get() == action; });
    if (!stillRunning || action->isDone()) continue;
    action->step(dt);
  }
  steppingActions_ = false;
  retiredActions_.clear();
  actions_.erase(
      std::remove_if(actions_.begin(), actions_.end(), [](const auto& a) { return a->isDone(); }),
      actions_.end());
}

void Node::schedule(const std::string& key, std::function<void(float)> fn, float interval) {
  scheduler().schedule(this, key, std::move(fn), interval);
}

void Node::scheduleOnce(const std::string& key, std::function<void(float)> fn, float delay) {
  scheduler().scheduleOnce(this, key, std::move(fn), delay);
}

void Node::unschedule(const std::string& key) {
  if (Scheduler* s = detail::liveScheduler()) s->unschedule(this, key);
}

bool Node::isScheduled(const std::string& key) const {
  Scheduler* s = detail::liveScheduler();
  return s && s->isScheduled(this, key);
}

TouchListener* Node::addTouchListener(std::unique_ptr<TouchListener> listener) {
  TouchListener* raw = listener.get();
  touchListeners_.push_back(std::move(listener));
  return raw;
}

void Node::onEnter() {
  // Indexing survives a hook that adds a child and reallocates the vector; the new child is then
  // entered too. An override that skips this base call cuts its subtree off from the hook.
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->onEnter();
}

void Node::onExit() {
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->onExit();
}

}  // namespace engine
