#pragma once
// A folder for one fuzzing run's files (databases, settings, credentials): on /dev/shm when
// the machine has it, so that writing and syncing a file costs no disk time, else under the
// system's temporary folder; VELMORA_FUZZ_DB_DIR names another parent. It is removed when the
// process ends normally (a crash leaves it behind, next to the crash's input).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::fuzz {

inline const std::filesystem::path& scratchFolder() {
  // Never destroyed, so that the removal at exit still finds it.
  static const std::filesystem::path* const folder = [] {
    std::string parent = std::filesystem::is_directory("/dev/shm")
                             ? std::string("/dev/shm")
                             : std::filesystem::temp_directory_path().string();
    if (const char* chosen = std::getenv("VELMORA_FUZZ_DB_DIR"); chosen && *chosen) parent = chosen;
    std::string pattern = parent + "/velmora-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

}  // namespace velmora::fuzz
