#include "engine/platform/Browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "engine/backend/Backend.h"
#include "engine/core/Engine.h"
#include "engine/platform/Log.h"

extern char** environ;

namespace engine {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A web address we are willing to hand to another program: http or https, something after
// the scheme, and no spaces or control bytes that a launcher could split or misread.
bool isWebUrl(const std::string& url) {
  std::size_t schemeLength = 0;
  if (startsWithNoCase(url, "http://")) {
    schemeLength = 7;
  } else if (startsWithNoCase(url, "https://")) {
    schemeLength = 8;
  } else {
    return false;
  }
  if (url.size() == schemeLength) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool openUrl(const std::string& url) {
  if (!isWebUrl(url)) {
    log("openUrl: refusing a URL that is not http or https");
    return false;
  }
  if (Backend* b = backend(); b != nullptr && b->openUrl(url)) return true;

  // No shell: the URL is one argument of xdg-open, whatever it holds.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    log("openUrl: cannot start xdg-open: %s", std::strerror(rc));
    return false;
  }
  // The browser is not waited for; a small thread reaps the launcher so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace engine
