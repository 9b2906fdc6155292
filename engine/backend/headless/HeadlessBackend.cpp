/*
 * Stands in for a window by changing plain members and returning at once, so a run without a
 * display can be inspected afterwards through the getters. The counters and the URL list only grow
 * while the backend lives.
 */
#include "engine/backend/headless/HeadlessBackend.h"

#include "engine/platform/Log.h"

namespace engine {

// Cannot fail, so error is left untouched; a second call just replaces the name.
bool HeadlessBackend::openView(const std::string& name, std::string* error) {
  viewOpen_ = true;
  viewName_ = name;
  return true;
}

void HeadlessBackend::pollEvents() { ++eventPolls_; }

void HeadlessBackend::render() { ++framesRendered_; }

bool HeadlessBackend::saveScreenshot(const std::string& path, std::string* error) {
  if (error)
    *error = "the headless backend draws nothing, so it cannot save " + path +
             "; run with the desktop window";
  return false;
}

bool HeadlessBackend::openUrl(const std::string& url) {
  log("headless: not opening %s in a browser", url.c_str());
  openedUrls_.push_back(url);
  return true;
}

}  // namespace engine
