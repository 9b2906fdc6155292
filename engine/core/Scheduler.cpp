#include "engine/core/Scheduler.h"

#include <algorithm>
#include <limits>

namespace engine {

namespace {
// Frames are stepped in float seconds; a timer is due when its time is reached within this.
constexpr double kEpsilon = 1e-5;
// The most calls one repeating timer gets in one update.
constexpr int kMaxCallsPerUpdate = 4;
}  // namespace

struct Scheduler::Entry {
  const void* target = nullptr;
  std::string key;
  Callback callback;
  double interval = 0;
  double elapsed = 0;
  bool repeat = true;
  bool removed = false;
  bool fresh = false;  // added during an update: counts time from the next one
};

Scheduler::Scheduler() = default;
Scheduler::~Scheduler() = default;

void Scheduler::schedule(const void* target, const std::string& key, Callback callback, float interval) {
  unschedule(target, key);
  auto entry = std::make_unique<Entry>();
  entry->target = target;
  entry->key = key;
  entry->callback = std::move(callback);
  entry->interval = std::max(0.0f, interval);
  entry->repeat = true;
  entry->fresh = updating_ > 0;
  entries_.push_back(std::move(entry));
}

void Scheduler::scheduleOnce(const void* target, const std::string& key, Callback callback, float delay) {
  unschedule(target, key);
  auto entry = std::make_unique<Entry>();
  entry->target = target;
  entry->key = key;
  entry->callback = std::move(callback);
  entry->interval = std::max(0.0f, delay);
  entry->repeat = false;
  entry->fresh = updating_ > 0;
  entries_.push_back(std::move(entry));
}

void Scheduler::unschedule(const void* target, const std::string& key) {
  for (auto& entry : entries_) {
    if (!entry->removed && entry->target == target && entry->key == key) entry->removed = true;
  }
  if (updating_ == 0) {
    std::erase_if(entries_, [](const auto& e) { return e->removed; });
  }
}

void Scheduler::unscheduleAll(const void* target) {
  for (auto& entry : entries_) {
    if (entry->target == target) entry->removed = true;
  }
  if (updating_ == 0) {
    std::erase_if(entries_, [](const auto& e) { return e->removed; });
  }
}

bool Scheduler::isScheduled(const void* target, const std::string& key) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) {
    return !e->removed && e->target == target && e->key == key;
  });
}

double Scheduler::secondsUntilDue() const {
  double due = std::numeric_limits<double>::infinity();
  for (const auto& entry : entries_) {
    if (!entry->removed) due = std::min(due, std::max(0.0, entry->interval - entry->elapsed));
  }
  return due;
}

int Scheduler::update(float dt) {
  ++updating_;
  int called = 0;
  const std::size_t count = entries_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Entry* entry = entries_[i].get();
    if (entry->removed || entry->fresh) continue;
    entry->elapsed += dt;
    int calls = 0;
    while (!entry->removed && entry->elapsed + kEpsilon >= entry->interval && calls < kMaxCallsPerUpdate) {
      const double interval = entry->interval;
      entry->elapsed -= interval;
      ++calls;
      if (!entry->repeat) entry->removed = true;
      // A copy: the callback may replace or remove its own entry.
      Callback callback = entry->callback;
      callback(static_cast<float>(interval > 0 ? interval : dt));
      ++called;
      if (interval <= 0) break;
    }
    // A stall longer than the calls allowed is not made up for later.
    if (!entry->removed && entry->interval > 0 && entry->elapsed > entry->interval) {
      entry->elapsed = 0;
    }
  }
  --updating_;
  if (updating_ == 0) {
    std::erase_if(entries_, [](const auto& e) { return e->removed; });
    for (auto& entry : entries_) entry->fresh = false;
  }
  return called;
}

}  // namespace engine
