#pragma once
// A minimal stand-in for an ad plugin: named placements that can be cached, shown and
// hidden. Showing a placement puts a small house banner on the running scene (a node named
// "adBanner_" + placement); hiding removes it.

#include <set>
#include <string>

namespace engine {

class Ads {
 public:
  void init() { initialised_ = true; }
  bool isInitialised() const { return initialised_; }
  void cache(const std::string& placement);
  bool isAvailable(const std::string& placement) const;
  void show(const std::string& placement);
  void hide(const std::string& placement);
  bool isShowing(const std::string& placement) const;

 private:
  bool initialised_ = false;
  std::set<std::string> cached_;
  std::set<std::string> showing_;
};

}  // namespace engine
