#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes away. Tests use it for profiles, databases and scripts.

#include <filesystem>
#include <string>

namespace velmora::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velmora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes text to a file inside the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; an empty string when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace velmora::test
