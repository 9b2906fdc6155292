#pragma once
// The house banner that the ads stand-in shows for a placement: one line of text, a label that
// automation names by its kind ("banner") and its placement ("home") rather than by its node
// name, since a script cares which ad is on screen, not how the stand-in names its node.
//
// The scene it is shown on owns it; the ads stand-in finds it again by its node name.

#include <string>

#include "engine/ui/Label.h"

namespace engine {

class AdBanner : public Label {
 public:
  explicit AdBanner(std::string placement) : placement_(std::move(placement)) {}
  const char* kindName() const override { return "banner"; }
  std::string dumpName() const override { return placement_; }
  const std::string& placement() const { return placement_; }

 private:
  std::string placement_;
};

}  // namespace engine
