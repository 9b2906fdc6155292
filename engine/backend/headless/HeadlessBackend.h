#pragma once
// The backend of tests and automation: it keeps the state a window would have (the view's
// name, what was drawn how often, the pages it was asked to open) and draws nothing. It has
// no input of its own; scripts and tests feed touches and keys to the engine directly.

#include <string>
#include <vector>

#include "engine/core/Backend.h"

namespace engine {

class HeadlessBackend : public Backend {
 public:
  bool openView(const std::string& name, std::string* error) override;
  void pollEvents() override;
  void render() override;
  // Always false: there is nothing on screen to save.
  bool saveScreenshot(const std::string& path, std::string* error) override;
  // Records the URL instead of starting a browser, so that scripted runs never open one.
  bool openUrl(const std::string& url) override;
  bool usesWallClock() const override { return false; }

  bool isViewOpen() const { return viewOpen_; }
  const std::string& viewName() const { return viewName_; }
  long framesRendered() const { return framesRendered_; }
  long eventPolls() const { return eventPolls_; }
  const std::vector<std::string>& openedUrls() const { return openedUrls_; }

 private:
  bool viewOpen_ = false;
  std::string viewName_;
  long framesRendered_ = 0;
  long eventPolls_ = 0;
  std::vector<std::string> openedUrls_;
};

}  // namespace engine
