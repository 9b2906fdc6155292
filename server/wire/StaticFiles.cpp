#include "server/wire/StaticFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "server/wire/Envelope.h"

namespace velmora::server::wire {

namespace {

// Percent-decodes a path; std::nullopt for a broken escape, a NUL byte, or an escaped '/' or
// '\' (which would hide a separator from the segment check).
std::optional<std::string> decodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      int high = i + 1 < path.size() ? hexDigitValue(path[i + 1]) : -1;
      int low = i + 2 < path.size() ? hexDigitValue(path[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      if (c == '/' || c == '\\') return std::nullopt;
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

bool insideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto [folderEnd, fileAt] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return folderEnd == folder.end();
}

}  // namespace

StaticFiles::StaticFiles(const std::filesystem::path& root) {
  std::error_code error;
  root_ = std::filesystem::canonical(root, error);
  if (error || !std::filesystem::is_directory(root_, error)) {
    throw std::runtime_error("the web root \"" + root.string() + "\" is not a folder" +
                             (error ? ": " + error.message() : std::string()));
  }
}

const char* StaticFiles::contentTypeFor(const std::filesystem::path& file) {
  struct Type {
    const char* extension;
    const char* contentType;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".vms", "text/plain; charset=utf-8"},
      // A certificate authority to install (a home server's own): phones offer to install it.
      {".crt", "application/x-x509-ca-cert"},
  };
  std::string extension = file.extension().string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const Type& type : kTypes) {
    if (extension == type.extension) return type.contentType;
  }
  return "application/octet-stream";
}

std::optional<std::filesystem::path> StaticFiles::resolve(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::optional<std::string> decoded = decodePath(path);
  if (!decoded) return std::nullopt;
  std::filesystem::path file = root_;
  std::size_t at = 1;
  while (at <= decoded->size()) {
    std::size_t end = decoded->find('/', at);
    if (end == std::string::npos) end = decoded->size();
    std::string_view segment(decoded->data() + at, end - at);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") file /= std::string(segment);
    at = end + 1;
  }
  // The real file after every symbolic link: it must still lie inside the folder.
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(file, error);
  if (error || !insideFolder(real, root_)) return std::nullopt;
  if (std::filesystem::is_directory(real, error)) {
    // A folder's index may be a link of its own, which must stay inside the folder as well.
    real = std::filesystem::canonical(real / "index.html", error);
    if (error || !insideFolder(real, root_)) return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(real, error)) return std::nullopt;
  return real;
}

std::optional<StaticFile> StaticFiles::find(std::string_view path, bool withBody) const {
  std::optional<std::filesystem::path> file = resolve(path);
  if (!file) return std::nullopt;
  // The validator, the size and the body come from one open file, so they describe the same
  // contents even when the file is replaced in between.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  StaticFile found;
  found.contentType = contentTypeFor(*file);
  found.size = static_cast<std::uint64_t>(status.st_size);
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(status.st_size),
                static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(status.st_mtim.tv_nsec));
  found.etag = etag;
  bool complete = true;
  if (withBody) {
    found.body.resize(found.size);
    std::size_t done = 0;
    while (done < found.body.size()) {
      ssize_t got = ::read(fd, found.body.data() + done, found.body.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    complete = done == found.body.size();
  }
  ::close(fd);
  if (!complete)
    return std::nullopt;  // shrank while being read: no half file under a full validator
  return found;
}

}  // namespace velmora::server::wire
