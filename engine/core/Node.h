#pragma once
// A node of the scene graph. A node owns its children, its running actions and its touch
// listeners; its timers live in the scheduler under the node as target and are removed when
// the node is destroyed, so a late timer or action can never call a destroyed node.
//
// A widget is a node that answers for itself: it draws itself through the painter, tells
// automation its text and state, takes clicks, typed text or drags if it does, and says
// whether it clips or holds back its children. Nothing outside a widget asks what kind it is,
// so a new kind is a new class (and, for scene files, an entry in the loader's registry).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/Dock.h"
#include "engine/core/Fit.h"
#include "engine/core/Geometry.h"

namespace engine {

class Action;
struct AccessibleItem;
class Scene;
class ScenePainter;
struct PaintPlace;
struct TouchListener;

class Node {
 public:
  Node();
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The kind's name as scene files spell it ("node", "sprite", "label", "button", "editbox",
  // "scrollview", or a kind of the game's own; "scene" for a scene); used by the automation
  // dump and by error messages.
  virtual const char* kindName() const { return "node"; }
  // The name the automation dump shows: the node's own, or for a node the engine puts on a
  // scene of its own accord what it stands for (an ad banner: its placement).
  virtual std::string dumpName() const { return name(); }

  // --- drawing ----------------------------------------------------------------------------
  // Draws the node's own content (under its children) through the painter; world is its
  // rectangle in design units and place where and how strongly it is drawn. A plain node
  // draws nothing.
  virtual void draw(ScenePainter& painter, const Rect& world, const PaintPlace& place) {}
  // True when the children are drawn only inside the node's bounds (a scroll view's items).
  virtual bool clipsChildren() const { return false; }

  // --- accessibility ----------------------------------------------------------------------
  // Fills in what assistive technology is told about this widget (its role, name, value and
  // state; the tree fills in the id and the place) and returns true, or false for a node it
  // is told nothing about. A plain node says nothing; its scene may speak for it
  // (Scene::describeNode).
  virtual bool describeAccessible(AccessibleItem* item) const { return false; }
  // A name that assistive technology hears in place of the widget's own (a button drawn as
  // a picture without a title); empty: the widget's own.
  const std::string& accessibleName() const { return accessibleName_; }
  void setAccessibleName(std::string name) { accessibleName_ = std::move(name); }
  // A text whose every change is announced as it happens (whose turn it is, a game's result).
  bool isAccessibleLive() const { return accessibleLive_; }
  void setAccessibleLive(bool live) { accessibleLive_ = live; }
  // Unique among the nodes of a run, kept for the node's life.
  std::uint64_t accessibleId() const { return accessibleId_; }

  // --- automation and input ---------------------------------------------------------------
  // The text that automation compares ("expect text"), for a widget that shows one.
  virtual std::optional<std::string> automationText() const { return std::nullopt; }
  // The text as the screen shows it (the dump, a failed expectation): a password's dots.
  virtual std::optional<std::string> shownText() const { return automationText(); }
  // True when the text is a secret that only its shown form may reveal (a password).
  virtual bool hidesText() const { return false; }
  // Enabled or disabled, for a widget that can be either.
  virtual std::optional<bool> automationEnabled() const { return std::nullopt; }
  // A widget that is clicked (a button): whether it can take a touch now, and the click,
  // which is false when it did not take it.
  virtual bool takesClicks() const { return false; }
  virtual bool canTakeTouches() const { return false; }
  virtual bool click() { return false; }
  // A widget that text is typed into (an edit box): the whole text replaced, as by a player.
  virtual bool takesTypedText() const { return false; }
  virtual void typeText(const std::string& text) {}
  // A widget that takes the keyboard focus (an edit box): whether it can take it now, the
  // text typed into it, and the removal of its last character. Such a widget gives the focus
  // up when it is removed or destroyed (see engine/ui/Keyboard.h).
  virtual bool takesFocus() const { return false; }
  virtual void insertText(const std::string& utf8) {}
  virtual void deleteBackward() {}
  // Where Enter in this focused widget goes (the next field, or a button to click); nullptr
  // when Enter only ends the editing.
  virtual Node* returnTarget() const { return nullptr; }
  // A widget that a press moving across it drags (a scroll view): whether it takes one at
  // design point now, and the drag by dy design units (up is positive).
  virtual bool takesDragAt(Vec2 design) const { return false; }
  virtual void dragBy(float dy) {}
  // True while nothing inside this node may take a touch (a disabled list).
  virtual bool holdsBackTouches() const { return false; }
  // The node whose children are this node's items: automation counts and names them as if
  // they were this node's own children (a scroll view keeps them in an inner container).
  virtual const Node* itemParent() const { return this; }
  Node* itemParent() { return const_cast<Node*>(std::as_const(*this).itemParent()); }

  // --- children ---------------------------------------------------------------------------
  // Takes ownership and returns the child. Containers (a scroll view) may redirect the child
  // into an inner node. Children added while the graph is being walked act from the next frame.
  virtual Node* addChild(std::unique_ptr<Node> child);
  template <class T>
  T* add(std::unique_ptr<T> child) {
    return static_cast<T*>(addChild(std::unique_ptr<Node>(std::move(child))));
  }
  // Exact name among the direct children only; nullptr when there is none.
  Node* getChildByName(std::string_view name) const;
  template <class T>
  T* getChild(std::string_view name) const {
    return dynamic_cast<T*>(getChildByName(name));
  }
  const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
  // Removal destroys the child (and its actions, timers and listeners). Removing during a
  // walk of the graph is safe: the node is detached at once and destroyed after the walk.
  void removeChild(Node* child);
  virtual void removeAllChildren();
  void removeFromParent();
  Node* parent() const { return parent_; }
  // The scene at the root of this node's graph, or nullptr when the node is not in a scene.
  Scene* scene() const;

  // --- properties -------------------------------------------------------------------------
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  bool isVisible() const { return visible_; }
  void setVisible(bool visible);
  // Visible itself and every ancestor visible.
  bool isVisibleInTree() const;
  Vec2 position() const { return position_; }
  virtual void setPosition(Vec2 position);
  Vec2 anchorPoint() const { return anchor_; }
  void setAnchorPoint(Vec2 anchor);
  Size contentSize() const { return size_; }
  virtual void setContentSize(Size size);
  float scale() const { return scale_; }
  void setScale(float scale);
  // 0 (transparent) to 1 (opaque); drawn multiplied by the ancestors' opacity.
  float opacity() const { return opacity_; }
  void setOpacity(float opacity);
  // Children are drawn in ascending z order, equal z in the order they were added.
  int zOrder() const { return z_; }
  void setZOrder(int z);
  // A value the owner attaches to the node (for example a game id on a list button).
  std::int64_t userData() const { return userData_; }
  void setUserData(std::int64_t value) { userData_ = value; }

  // --- redrawing --------------------------------------------------------------------------
  // Something this node draws changed (a property above, a widget's text, image or look, a
  // child added or removed): the root of its graph, its scene, is drawn again at the next
  // frame. A still screen is never drawn twice, so every setter of something drawn calls it,
  // and only when the value really changes. Cheap: a walk up to the root.
  void markChanged();
  // True when the graph rooted at this node changed since its last drawing (asked of a
  // scene); a new scene starts changed, as nothing of it was drawn yet.
  bool hasChanges() const { return changed_; }
  void clearChanges() { changed_ = false; }

 protected:
  // Sets a drawn member of a widget, marking the scene changed only when the value differs.
  template <class T, class V>
  void assign(T& member, V&& value) {
    if (member == value) return;
    member = std::forward<V>(value);
    markChanged();
  }

 public:
  // --- geometry ---------------------------------------------------------------------------
  // The node's rectangle in its parent's coordinates: position minus anchor times the scaled
  // content size, and the scaled content size.
  Rect boundingBox() const;
  // Between this node's own coordinates (origin at its lower-left corner) and the scene's.
  Vec2 toWorld(Vec2 local) const;
  Vec2 toLocal(Vec2 world) const;
  // The bounding box in the scene's coordinates.
  Rect worldBoundingBox() const;
  // The edge or corner of the visible area the node is held to, if any (see Dock.h): the
  // scene manager places it from there when its scene comes in and when the frame changes.
  const std::optional<Dock>& dock() const { return dock_; }
  void setDock(std::optional<Dock> dock) { dock_ = dock; }
  // What the node is when its scene is fitted to the frame (see Fit.h). A backdrop keeps the
  // scale it has as it becomes one as the least it is drawn at.
  FitRole fitRole() const { return fitRole_; }
  void setFitRole(FitRole role) {
    fitRole_ = role;
    if (role == FitRole::Backdrop) backdropScale_ = scale_;
  }
  float backdropScale() const { return backdropScale_; }
  // A parked node waits out of sight until it is sent into view, and again once it is sent
  // back (see Fit.h); who slides it in or out says so as the slide starts.
  bool isParked() const { return fitRole_ == FitRole::Parked && !inView_; }
  void setInView(bool inView) { inView_ = inView; }
  // The column of a form the node stands in, if any (see Fit.h): on a screen where a finger
  // is taller than the column's spacing its nodes move apart about its middle. The position
  // the node has as it joins is where it stands when they need not.
  const std::string& column() const { return column_; }
  void setColumn(std::string column) {
    column_ = std::move(column);
    columnBase_ = position_;
  }
  Vec2 columnBase() const { return columnBase_; }
  // The part of the scene where a touch reaches this node: its bounding box, grown about its
  // centre to the least size a finger can hit on the screen it is shown on (SceneManager).
  Rect touchArea() const;

  // --- actions ----------------------------------------------------------------------------
  // Starts the action at once; running actions go on (several run side by side).
  void runAction(std::unique_ptr<Action> action);
  void stopAllActions();
  std::size_t runningActionCount() const;
  // Advances this node's actions by dt (the scene manager walks the graph once per frame).
  void stepActions(float dt);

  // --- timers (the scheduler, keyed by this node and a name) ------------------------------
  // Calls fn every interval seconds, the first call one interval after scheduling. Scheduling
  // a name that is already scheduled replaces it.
  void schedule(const std::string& key, std::function<void(float)> fn, float interval);
  void scheduleOnce(const std::string& key, std::function<void(float)> fn, float delay);
  void unschedule(const std::string& key);
  bool isScheduled(const std::string& key) const;

  // --- touches ----------------------------------------------------------------------------
  // Listeners belong to the node and go with it. Dispatch is by scene-graph priority: the
  // node drawn last (on top) is asked first.
  TouchListener* addTouchListener(std::unique_ptr<TouchListener> listener);
  const std::vector<std::unique_ptr<TouchListener>>& touchListeners() const {
    return touchListeners_;
  }

  // --- lifecycle --------------------------------------------------------------------------
  // Called when the node's scene becomes the running scene and when it stops being it.
  virtual void onEnter();
  virtual void onExit();
  // True once the node has been removed: it waits for destruction after the current walk
  // and takes part in nothing any more (no actions, timers or touches).
  bool isPendingDestruction() const { return dying_; }
  // Called on every node of a subtree as it is removed from the graph, before it waits for
  // destruction (an edit box gives up the input focus here).
  virtual void onRemoved() {}
  // Called on every node of a scene after the scene was laid out again for the frame (a new
  // scale, visible area or least touch size); a list spaces its rows again here.
  virtual void onLaidOut() {}

 protected:
  std::vector<std::unique_ptr<Node>> children_;

 private:
  friend class SceneManager;
  void markDying();
  Node* parent_ = nullptr;
  std::string name_;
  bool visible_ = true;
  Vec2 position_;
  Vec2 anchor_{0.5f, 0.5f};
  Size size_;
  float scale_ = 1.0f;
  float opacity_ = 1.0f;
  int z_ = 0;
  std::optional<Dock> dock_;
  FitRole fitRole_ = FitRole::Content;
  float backdropScale_ = 1.0f;
  bool inView_ = false;  // a parked node sent into view
  std::string column_;
  Vec2 columnBase_;
  std::int64_t userData_ = 0;
  std::vector<std::unique_ptr<Action>> actions_;
  // Actions stopped while this node's actions were being stepped; destroyed after the step.
  std::vector<std::unique_ptr<Action>> retiredActions_;
  std::vector<std::unique_ptr<TouchListener>> touchListeners_;
  bool dying_ = false;
  bool steppingActions_ = false;
  bool changed_ = true;
  std::string accessibleName_;
  bool accessibleLive_ = false;
  std::uint64_t accessibleId_;
};

}  // namespace engine
