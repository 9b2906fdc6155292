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
#include "server/wire/HttpText.h"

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

// A q-value in thousandths ("1", "0.5", "0.125"), or -1 when it is not one.
int qValue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  int whole = text[0] - '0';
  if (text.size() == 1) return whole * 1000;
  if (text[1] != '.' || text.size() > 5) return -1;
  int fraction = 0;
  int scale = 100;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return -1;
    fraction += (c - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && fraction != 0) return -1;
  return whole * 1000 + fraction;
}

// The compressed forms the web root knows, in the order used on a tie, with the suffix of
// each form's file.
struct Form {
  const char* coding;
  const char* suffix;
};
constexpr Form kForms[] = {{"br", ".br"}, {"gzip", ".gz"}};

bool notOlder(const struct stat& form, const struct stat& plain) {
  if (form.st_mtim.tv_sec != plain.st_mtim.tv_sec)
    return form.st_mtim.tv_sec > plain.st_mtim.tv_sec;
  return form.st_mtim.tv_nsec >= plain.st_mtim.tv_nsec;
}

}  // namespace

StaticFiles::StaticFiles(const std::filesystem::path& root, StaticFilesLimits limits)
    : limits_(limits), budget_(std::make_shared<Budget>()) {
  budget_->limit = limits_.heldLimit;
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

std::vector<const char*> StaticFiles::acceptedCodings(std::string_view acceptEncoding) {
  int quality[std::size(kForms)] = {-1, -1};  // -1: not named
  int anyQuality = -1;
  while (!acceptEncoding.empty()) {
    std::size_t comma = acceptEncoding.find(',');
    std::string_view element = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view{} : acceptEncoding.substr(comma + 1);
    std::size_t semicolon = element.find(';');
    std::string_view coding = trimmedField(element.substr(0, semicolon));
    // The parameters after the coding, taken off one at a time.
    std::string_view rest =
        semicolon == std::string_view::npos ? std::string_view{} : element.substr(semicolon + 1);
    int q = 1000;
    while (semicolon != std::string_view::npos) {
      semicolon = rest.find(';');
      std::string_view parameter = trimmedField(rest.substr(0, semicolon));
      if (semicolon != std::string_view::npos) rest.remove_prefix(semicolon + 1);
      if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
          parameter[1] == '=') {
        q = qValue(trimmedField(parameter.substr(2)));
      }
    }
    if (q < 0) continue;  // a broken weight accepts nothing
    if (coding == "*") {
      anyQuality = q;
      continue;
    }
    if (equalsNoCase(coding, "x-gzip")) coding = "gzip";
    for (std::size_t i = 0; i < std::size(kForms); ++i) {
      if (equalsNoCase(coding, kForms[i].coding)) quality[i] = std::max(quality[i], q);
    }
  }
  std::vector<std::pair<int, std::size_t>> ranked;
  for (std::size_t i = 0; i < std::size(kForms); ++i) {
    int q = quality[i] >= 0 ? quality[i] : anyQuality;
    if (q > 0) ranked.emplace_back(q, i);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const char*> codings;
  for (const auto& [q, i] : ranked) codings.push_back(kForms[i].coding);
  return codings;
}

std::optional<std::filesystem::path> StaticFiles::inside(const std::filesystem::path& file) const {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(file, error);
  if (error || !insideFolder(real, root_) || !std::filesystem::is_regular_file(real, error)) {
    return std::nullopt;
  }
  return real;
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

std::shared_ptr<std::string> StaticFiles::allocate(std::uint64_t size) const {
  {
    std::lock_guard lock(budget_->mutex);
    if (budget_->held + size > budget_->limit) return nullptr;
    budget_->held += size;
  }
  // The bytes are counted off when the last answer or the cache lets the buffer go, on
  // whichever thread that is.
  return std::shared_ptr<std::string>(new std::string(size, '\0'),
                                      [budget = budget_, size](std::string* body) {
                                        delete body;
                                        std::lock_guard lock(budget->mutex);
                                        budget->held -= size;
                                      });
}

void StaticFiles::keep(const std::string& file, const Version& version,
                       std::shared_ptr<const std::string> body) const {
  std::lock_guard lock(mutex_);
  auto at = kept_.find(file);
  if (at != kept_.end()) {
    // An older version: answers still writing it hold it until they end.
    keptBytes_ -= at->second.version.size;
    recent_.erase(at->second.recent);
    kept_.erase(at);
  }
  recent_.push_front(file);
  kept_.emplace(file, Kept{version, std::move(body), recent_.begin()});
  keptBytes_ += version.size;
  // Files that have gone or are no longer asked for make room for those that are.
  while (keptBytes_ > limits_.keptLimit && !recent_.empty()) {
    auto oldest = kept_.find(recent_.back());
    keptBytes_ -= oldest->second.version.size;
    kept_.erase(oldest);
    recent_.pop_back();
  }
}

std::uint64_t StaticFiles::heldBytes() const {
  std::lock_guard lock(budget_->mutex);
  return budget_->held;
}

StaticFile StaticFiles::find(std::string_view path, bool withBody, std::string_view acceptEncoding,
                             std::string_view heldEtag) const {
  StaticFile found;
  std::optional<std::filesystem::path> file = resolve(path);
  if (!file) return found;
  // The validator, the size and the body come from one open file, so they describe the same
  // contents even when the file is replaced in between.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return found;
  }
  found.contentType = contentTypeFor(*file);
  // A compressed form left over from an earlier build (older than the file) describes other
  // contents: it is passed over, and so is one that leads out of the folder.
  const char* etagSuffix = "";
  for (const char* coding : acceptedCodings(acceptEncoding)) {
    const Form& form = *std::find_if(std::begin(kForms), std::end(kForms),
                                     [coding](const Form& f) { return f.coding == coding; });
    std::optional<std::filesystem::path> compressed = inside(file->native() + form.suffix);
    if (!compressed) continue;
    int formFd = ::open(compressed->c_str(), O_RDONLY | O_CLOEXEC);
    if (formFd < 0) continue;
    struct stat formStatus {};
    if (::fstat(formFd, &formStatus) != 0 || !S_ISREG(formStatus.st_mode) ||
        !notOlder(formStatus, status)) {
      ::close(formFd);
      continue;
    }
    ::close(fd);
    fd = formFd;
    status = formStatus;
    file = std::move(compressed);
    found.contentEncoding = form.coding;
    etagSuffix = form.suffix;
    break;
  }
  found.size = static_cast<std::uint64_t>(status.st_size);
  char etag[80];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx%s\"",
                static_cast<unsigned long long>(status.st_size),
                static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(status.st_mtim.tv_nsec),
                etagSuffix);
  found.etag = etag;
  found.status = StaticFile::Status::found;
  if (!withBody || (!heldEtag.empty() && heldEtag == found.etag)) {
    ::close(fd);
    return found;
  }
  // The inode as well as the size and time: a file renamed over the old one (as a build
  // installs its output) is a new version even when its size and time happen to match.
  const Version version{
      static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
      found.size,
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
  const std::string key = file->native();
  {
    std::lock_guard lock(mutex_);
    auto at = kept_.find(key);
    if (at != kept_.end() && at->second.version == version) {
      recent_.splice(recent_.begin(), recent_, at->second.recent);
      found.body = at->second.body;
      ::close(fd);
      return found;
    }
  }
  // Read without the lock: the other threads' files are not held up by this one. Two threads
  // that read one new version together each count a buffer until the second replaces the first.
  std::shared_ptr<std::string> body = allocate(found.size);
  if (!body) {
    ::close(fd);
    found.status = StaticFile::Status::busy;
    return found;
  }
  std::size_t done = 0;
  while (done < body->size()) {
    ssize_t got = ::read(fd, body->data() + done, body->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (done != body->size()) {
    // Shrank while being read: no half file under a full validator.
    found.status = StaticFile::Status::missing;
    return found;
  }
  if (found.size <= limits_.keptFileLimit) keep(key, version, body);
  found.body = std::move(body);
  return found;
}

}  // namespace velmora::server::wire
