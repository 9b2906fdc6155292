#pragma once
// Timers keyed by a target and a name. Safe to schedule and unschedule from inside a
// callback: an entry removed during an update is marked and swept afterwards, an entry added
// during an update first counts time from the next update.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Scheduler {
 public:
  using Callback = std::function<void(float elapsed)>;

  Scheduler();
  ~Scheduler();

  // Repeating: first call one interval after scheduling, then every interval. An interval of
  // 0 calls once per update. Scheduling an existing (target, key) replaces it.
  void schedule(const void* target, const std::string& key, Callback callback, float interval);
  // One-time: a single call after delay seconds, then the entry is gone.
  void scheduleOnce(const void* target, const std::string& key, Callback callback, float delay);
  void unschedule(const void* target, const std::string& key);
  void unscheduleAll(const void* target);
  bool isScheduled(const void* target, const std::string& key) const;

  // Advances every timer by dt. A repeating timer whose interval elapsed several times in one
  // update is called for each elapse, but at most a few times (a long stall never fires a
  // timer a hundred times in one frame). Returns how many callbacks were called.
  int update(float dt);
  // Seconds until the next timer is due: 0 when one is called every update, infinity when
  // there is none. A main loop with nothing else to do may sleep that long.
  double secondsUntilDue() const;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
  int updating_ = 0;
};

}  // namespace engine
