#pragma once
// The files of one folder served at "/" next to the game's commands, so that the browser build
// of the client and its requests share one origin. Only regular files inside the folder are
// served: a path with a ".." segment, an escaped separator or a symbolic link that leads out of
// the folder is not found. Thread-safe: it keeps nothing but the folder's resolved path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server::wire {

struct StaticFile {
  std::string body;  // empty unless asked for
  std::uint64_t size = 0;
  const char* contentType = "application/octet-stream";
  std::string etag;  // a quoted validator that changes whenever the file's size or time does
};

class StaticFiles {
 public:
  // Throws std::runtime_error with the folder's name when it is not a readable folder.
  explicit StaticFiles(const std::filesystem::path& root);

  // The file that the request path (still percent-encoded, without the query) names: "/" and
  // a folder mean its index.html. std::nullopt when there is no such file inside the folder.
  // With withBody false only the metadata is read (a HEAD request, a matching validator).
  std::optional<StaticFile> find(std::string_view path, bool withBody) const;

  static const char* contentTypeFor(const std::filesystem::path& file);

 private:
  std::optional<std::filesystem::path> resolve(std::string_view path) const;

  std::filesystem::path root_;  // canonical
};

}  // namespace velmora::server::wire
