#include "engine/core/Action.h"

#include <algorithm>
#include <utility>

#include "engine/core/EngineInternal.h"
#include "engine/core/Node.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

// Frame deltas are floats; a timed action counts as finished within this of its duration.
constexpr double kEpsilon = 1e-6;

// An action with a duration that maps its progress, 0 to 1, onto the node.
class TimedAction : public Action {
 public:
  explicit TimedAction(float duration) : duration_(std::max(0.0f, duration)) {}
  float step(float dt) override {
    if (done_) return dt;
    elapsed_ += dt;
    if (elapsed_ + kEpsilon >= duration_) {
      done_ = true;
      update(1.0f);
      return static_cast<float>(std::max(0.0, elapsed_ - duration_));
    }
    update(static_cast<float>(elapsed_ / duration_));
    return -1.0f;
  }
  bool isDone() const override { return done_; }
  float duration() const override { return duration_; }
  // Progress t in [0, 1] (eased when wrapped in an easing).
  virtual void update(float t) = 0;

 private:
  float duration_;
  double elapsed_ = 0;
  bool done_ = false;
};

class FadeTo : public TimedAction {
 public:
  FadeTo(float duration, float opacity) : TimedAction(duration), to_(opacity) {}
  void start(Node* target) override {
    Action::start(target);
    from_ = target->opacity();
  }
  void update(float t) override { target_->setOpacity(from_ + (to_ - from_) * t); }

 private:
  float from_ = 0;
  float to_;
};

class MoveTo : public TimedAction {
 public:
  MoveTo(float duration, std::function<Vec2()> to) : TimedAction(duration), to_(std::move(to)) {}
  void start(Node* target) override {
    Action::start(target);
    from_ = target->position();
  }
  void update(float t) override { target_->setPosition(from_ + (to_() - from_) * t); }

 private:
  Vec2 from_;
  std::function<Vec2()> to_;
};

class Delay : public TimedAction {
 public:
  using TimedAction::TimedAction;
  void update(float) override {}
};

class BounceOut : public TimedAction {
 public:
  explicit BounceOut(std::unique_ptr<TimedAction> inner)
      : TimedAction(inner->duration()), inner_(std::move(inner)) {}
  void start(Node* target) override {
    Action::start(target);
    inner_->start(target);
  }
  void update(float t) override { inner_->update(bounceOutCurve(t)); }

 private:
  std::unique_ptr<TimedAction> inner_;
};

class CallBack : public Action {
 public:
  explicit CallBack(std::function<void()> fn) : fn_(std::move(fn)) {}
  float step(float dt) override {
    if (done_) return dt;
    done_ = true;
    // Moved out first: fn may destroy whatever owns this action.
    std::function<void()> fn = std::move(fn_);
    if (fn) {
      detail::noteActivity();
      fn();
    }
    return dt;
  }
  bool isDone() const override { return done_; }
  float duration() const override { return 0; }

 private:
  std::function<void()> fn_;
  bool done_ = false;
};

class Sequence : public Action {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Action>> steps) : steps_(std::move(steps)) {
    std::erase(steps_, nullptr);
  }
  void start(Node* target) override {
    Action::start(target);
    if (!steps_.empty()) steps_[0]->start(target);
  }
  // Each step starts when the one before it ends, so a move starts from where the node is
  // then; the time left over by a finished step goes to the next one in the same frame.
  float step(float dt) override {
    float left = dt;
    while (index_ < steps_.size()) {
      left = steps_[index_]->step(left);
      if (left < 0) return -1.0f;
      ++index_;
      // A call-back may have removed the node: nothing more runs on it.
      if (target_->isPendingDestruction()) {
        index_ = steps_.size();
        return left;
      }
      if (index_ < steps_.size()) steps_[index_]->start(target_);
    }
    return left;
  }
  bool isDone() const override { return index_ >= steps_.size(); }
  float duration() const override {
    float total = 0;
    for (const auto& s : steps_) total += s->duration();
    return total;
  }

 private:
  std::vector<std::unique_ptr<Action>> steps_;
  std::size_t index_ = 0;
};

}  // namespace

Action::~Action() = default;

void Action::start(Node* target) { target_ = target; }

std::unique_ptr<Action> fadeIn(float duration) { return std::make_unique<FadeTo>(duration, 1.0f); }

std::unique_ptr<Action> fadeTo(float duration, float opacity) {
  return std::make_unique<FadeTo>(duration, opacity);
}

std::unique_ptr<Action> moveTo(float duration, Vec2 target) {
  return std::make_unique<MoveTo>(duration, [target] { return target; });
}

std::unique_ptr<Action> moveTo(float duration, std::function<Vec2()> target) {
  return std::make_unique<MoveTo>(duration, std::move(target));
}

std::unique_ptr<Action> bounceOut(std::unique_ptr<Action> inner) {
  auto* timed = dynamic_cast<TimedAction*>(inner.get());
  if (!timed) {
    logWarning("bounceOut: the action has no duration to ease; it runs unchanged");
    return inner;
  }
  inner.release();
  return std::make_unique<BounceOut>(std::unique_ptr<TimedAction>(timed));
}

std::unique_ptr<Action> delay(float duration) { return std::make_unique<Delay>(duration); }

std::unique_ptr<Action> callback(std::function<void()> fn) {
  return std::make_unique<CallBack>(std::move(fn));
}

std::unique_ptr<Action> sequence(std::vector<std::unique_ptr<Action>> steps) {
  return std::make_unique<Sequence>(std::move(steps));
}

float bounceOutCurve(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  constexpr float k = 7.5625f;
  constexpr float d = 2.75f;
  if (t < 1.0f / d) return k * t * t;
  if (t < 2.0f / d) {
    t -= 1.5f / d;
    return k * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return k * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return k * t * t + 0.984375f;
}

}  // namespace engine
