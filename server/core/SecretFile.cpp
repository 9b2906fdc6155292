// The token secret on disk: made once with mode 0600 and read at every start, so that tokens
// stay valid across restarts and every server of a fleet that shares the file accepts them.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/core/SecretFile.h"

namespace velmora::server {

namespace {

constexpr std::size_t kGeneratedSize = 32;
constexpr std::size_t kMinimumSize = 16;

std::runtime_error failure(const std::string& path, const std::string& reason) {
  return std::runtime_error(path + ": " + reason);
}

// Returns false only when the file does not exist, the caller's cue to create one; other failures
// throw, so an unreadable secret is not mistaken for an absent one.
bool readWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw failure(path, std::string("cannot read the token secret: ") + std::strerror(errno));
  }
  out.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int error = errno;
      ::close(fd);
      throw failure(path, std::string("cannot read the token secret: ") + std::strerror(error));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so out never grows past 1 MiB plus one 4096-byte buffer; exactly
    // 1048576 bytes still pass.
    if (out.size() > 1 << 20) {
      ::close(fd);
      throw failure(path, "the token secret file is larger than 1 MiB");
    }
  }
  ::close(fd);
  return true;
}

// Writes a new random secret; false when another process created the file first.
bool create(const std::string& path) {
  // Not inspected: if the directories could not be made, the open below fails and reports it.
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // O_EXCL makes the existence check and the creation one step, so of several processes starting
  // together one creates the file and the others get EEXIST.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw failure(path, std::string("cannot create the token secret: ") + std::strerror(errno));
  }
  unsigned char secret[kGeneratedSize];
  randombytes_buf(secret, sizeof secret);
  std::size_t written = 0;
  while (written < sizeof secret) {
    // May write fewer bytes than asked: after 20 of 32, the next turn writes the remaining 12 from
    // secret + 20.
    ssize_t n = ::write(fd, secret + written, sizeof secret - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw failure(path, std::string("cannot write the token secret: ") + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  sodium_memzero(secret, sizeof secret);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    throw failure(path, std::string("cannot write the token secret: ") + std::strerror(error));
  }
  return true;
}

}  // namespace

std::string loadOrCreateSecret(const std::string& path) {
  // Must come before create draws random bytes; a repeated call returns 1, which is no failure.
  if (sodium_init() < 0) throw failure(path, "libsodium cannot start");
  std::string secret;
  if (!readWhole(path, secret)) {
    // The result is not needed: whoever made the file, the secret returned is the one read back
    // from disk.
    create(path);
    if (!readWhole(path, secret))
      throw failure(path, "the token secret vanished after it was written");
  }
  // Counts raw bytes, a trailing newline included: 15 characters and a newline pass.
  if (secret.size() < kMinimumSize) {
    throw failure(path,
                  "the token secret is shorter than " + std::to_string(kMinimumSize) + " bytes");
  }
  return secret;
}

}  // namespace velmora::server
