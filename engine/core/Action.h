#pragma once
// Actions animate a node over time. An action belongs to the node that runs it and is
// destroyed with it. Build them with the factories below, e.g.
//   node->runAction(sequence(delay(1.25f), bounceOut(moveTo(1.5f, centre))));

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/Geometry.h"

namespace engine {

class Node;

class Action {
 public:
  virtual ~Action();
  // Called once when the node starts running the action.
  virtual void start(Node* target);
  // Advances by dt seconds. Returns the part of dt left over once the action is done (so that
  // a sequence hands it to the next step), or a negative value while it is still running.
  virtual float step(float dt) = 0;
  virtual bool isDone() const = 0;
  virtual float duration() const = 0;

 protected:
  Node* target_ = nullptr;
};

// Opacity from its current value to 1 over duration.
std::unique_ptr<Action> fadeIn(float duration);
std::unique_ptr<Action> fadeTo(float duration, float opacity);
// Position from its current value to target over duration.
std::unique_ptr<Action> moveTo(float duration, Vec2 target);
// The same to the place target() gives, asked again at every step: a place that follows the
// frame (the middle of the visible area) is reached on the frame the movement ends on.
std::unique_ptr<Action> moveTo(float duration, std::function<Vec2()> target);
// The standard bounce-out easing applied to a timed action.
std::unique_ptr<Action> bounceOut(std::unique_ptr<Action> inner);
std::unique_ptr<Action> delay(float duration);
// Calls fn once, at its place in a sequence. fn may destroy the node's scene; nothing of the
// action is touched after fn returns.
std::unique_ptr<Action> callback(std::function<void()> fn);
std::unique_ptr<Action> sequence(std::vector<std::unique_ptr<Action>> steps);
template <class... A>
std::unique_ptr<Action> sequence(std::unique_ptr<A>... steps) {
  std::vector<std::unique_ptr<Action>> list;
  (list.push_back(std::move(steps)), ...);
  return sequence(std::move(list));
}

// The bounce-out curve itself, t and the result in [0, 1].
float bounceOutCurve(float t);

}  // namespace engine
