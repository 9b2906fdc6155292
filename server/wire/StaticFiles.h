#pragma once
// The files of one folder served at "/" next to the game's commands, so that the browser build
// of the client and its requests share one origin. Only regular files inside the folder are
// served: a path with a ".." segment, an escaped separator or a symbolic link that leads out of
// the folder is not found. A file's body is read once per version (its size, modification time
// and inode) into one immutable buffer that every answer of that version shares, however slowly
// its clients read, and the bytes of every buffer held, kept or in flight, are bounded.
// A file may have compressed forms beside it (NAME.br, NAME.gz, written by the build): a
// request whose Accept-Encoding allows one gets that form's bytes as they are, when it is at
// least as new as the file itself; the forms pass the same inside-the-folder checks.
// Thread-safe: the kept buffers sit behind a mutex of their own.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::server::wire {

struct StaticFile {
  enum class Status {
    found,
    missing,  // no such file inside the folder
    busy,     // its body would take the bytes held past the bound: ask again in a moment
  };
  Status status = Status::missing;
  // The contents, when asked for: shared by the answers of this version of the file, and never
  // changed, so an answer refers to it until its last byte is written, without a copy.
  std::shared_ptr<const std::string> body;
  std::uint64_t size = 0;
  const char* contentType = "application/octet-stream";  // of the file, whichever form is sent
  // The coding of the body ("br", "gzip"), or null for the file's own bytes.
  const char* contentEncoding = nullptr;
  // A quoted validator that changes whenever the form's size or time does, and differs from
  // form to form, so that a cached copy is only ever confirmed by the form it is.
  std::string etag;
};

struct StaticFilesLimits {
  // A larger file is read for each request that asks for it and dropped once answered.
  std::uint64_t keptFileLimit = 16u << 20;
  // The buffers kept between requests, together; past it the least recently used go.
  std::uint64_t keptLimit = 64u << 20;
  // Every body buffer alive, kept or held by answers being written; a request whose file would
  // need a new buffer past it is refused (busy) rather than grow the process.
  std::uint64_t heldLimit = 256u << 20;
};

class StaticFiles {
 public:
  // Throws std::runtime_error with the folder's name when it is not a readable folder.
  explicit StaticFiles(const std::filesystem::path& root, StaticFilesLimits limits = {});

  // The file that the request path (still percent-encoded, without the query) names: "/" and
  // a folder mean its index.html. With withBody false only the metadata is read (a HEAD
  // request); so it is too when the form found has the validator heldEtag (the request's
  // If-None-Match: the client has the body already). acceptEncoding is the request's
  // Accept-Encoding field: the first of its acceptedCodings whose form is there and fresh is
  // the one described.
  StaticFile find(std::string_view path, bool withBody, std::string_view acceptEncoding = {},
                  std::string_view heldEtag = {}) const;

  // The compressed codings ("br", "gzip") that an Accept-Encoding field allows, in the order
  // to try them: those with a q-value above zero, named or through "*", the higher q first and
  // br before gzip on a tie (it is the smaller). Unknown codings and identity are left out.
  static std::vector<const char*> acceptedCodings(std::string_view acceptEncoding);

  // The bytes of the body buffers alive now, kept or in flight.
  std::uint64_t heldBytes() const;

  static const char* contentTypeFor(const std::filesystem::path& file);

 private:
  // Counts the bytes of the buffers alive; shared with each buffer's deleter, so that a buffer
  // an answer still holds after the files are gone is counted off correctly.
  struct Budget {
    std::mutex mutex;
    std::uint64_t held = 0;
    std::uint64_t limit = 0;
  };
  // One version of one file, as read.
  struct Version {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const Version&) const = default;
  };
  struct Kept {
    Version version;
    std::shared_ptr<const std::string> body;
    std::list<std::string>::iterator recent;  // its place in recent_
  };

  std::optional<std::filesystem::path> resolve(std::string_view path) const;
  // The real path of a file that must lie inside the folder, or nothing.
  std::optional<std::filesystem::path> inside(const std::filesystem::path& file) const;
  // A buffer of size bytes counted against the budget, or null when it would pass the bound.
  std::shared_ptr<std::string> allocate(std::uint64_t size) const;
  void keep(const std::string& file, const Version& version,
            std::shared_ptr<const std::string> body) const;

  std::filesystem::path root_;  // canonical
  StaticFilesLimits limits_;
  std::shared_ptr<Budget> budget_;
  mutable std::mutex mutex_;                            // guards kept_, recent_ and keptBytes_
  mutable std::unordered_map<std::string, Kept> kept_;  // by the file's resolved path
  mutable std::list<std::string> recent_;               // the kept files, most recently used first
  mutable std::uint64_t keptBytes_ = 0;
};

}  // namespace velmora::server::wire
