/*
 * Replaces a file in one step and reads one back whole, using POSIX calls. In writeFileAtomically
 * one ok flag runs through write, flush, close and rename, so the first failure gives the reason,
 * prevents the rename and has the temporary file removed. Both functions write to error without
 * testing it, so it must not be null.
 */
#include "engine/platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace engine::detail {

namespace {

// Call it right after the failing call, before anything else can change errno.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// One write may take only part of the data: if 4096 of 10000 bytes go out, the loop continues with
// the other 5904.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& file, const std::string& text,
                         std::string* error) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has no parent path and means the current folder.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }

  // mkstemp opens with O_CREAT | O_EXCL and mode 0600: nobody else can read the new text.
  std::string pattern = file.string() + ".tmp.XXXXXX";
  // mkstemp replaces the X's in place, so it needs a writable buffer ending in a zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = errnoText("cannot create a temporary file");
    return false;
  }
  bool ok = writeAll(fd, text.data(), text.size());
  if (!ok) *error = errnoText("cannot write the temporary file");
  // Must come before the rename, or a crash could leave the final name on incomplete content.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    *error = errnoText("cannot flush the temporary file");
  }
  // The descriptor is closed in either case, but an earlier error keeps its message.
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = errnoText("cannot close the temporary file");
  }
  if (ok && std::rename(name.data(), file.c_str()) != 0) {
    ok = false;
    *error = errnoText("cannot replace the file");
  }
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  // The rename itself reaches the disk once the folder is flushed.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that does not exist leaves the reason empty, which lets the caller tell it from a real
  // failure.
  if (fd < 0) {
    *error = errno == ENOENT ? "" : errnoText("cannot open");
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errnoText("cannot read");
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace engine::detail
