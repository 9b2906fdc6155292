#include "engine/services/Browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/core/Backend.h"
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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A page the game ships: a file:// URL naming an existing file inside the assets folder
// (after following links and "..", so the URL cannot point elsewhere).
bool isShippedPage(const std::string& url) {
  if (!startsWithNoCase(url, "file://")) return false;
  std::string path;
  for (std::size_t i = 7; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    if (c != '%') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    if (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0) return false;
    const char byte = static_cast<char>(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2]));
    if (byte == '\0') return false;
    path.push_back(byte);
    i += 2;
  }
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return false;
  const std::filesystem::path assets = std::filesystem::canonical(assetPath(""), error);
  if (error) return false;
  const auto mismatch = std::mismatch(assets.begin(), assets.end(), file.begin(), file.end());
  return mismatch.first == assets.end();
}

}  // namespace

bool openUrl(const std::string& url) {
  if (!isWebUrl(url) && !isShippedPage(url)) {
    logWarning("openUrl: refusing a URL that is neither http(s) nor a page the game ships");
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
    logError("openUrl: cannot start xdg-open: %s", std::strerror(rc));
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
