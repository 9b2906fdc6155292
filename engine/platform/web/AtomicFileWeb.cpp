// Whole-file storage in the browser: each file of the profile (the settings) is one entry of
// the page's local storage, named by its path, so it survives reloads. An entry is replaced
// whole by one call, which is as atomic as the file-and-rename of the desktop.

#include <cstdlib>

#include "engine/platform/AtomicFile.h"
#include "engine/platform/web/WebCalls.h"

namespace engine::detail {

namespace {
std::string storageKey(const std::filesystem::path& file) {
  return "velmora.file:" + file.string();
}
}  // namespace

bool writeFileAtomically(const std::filesystem::path& file, const std::string& text,
                         std::string* error) {
  if (velmora_storage_set(storageKey(file).c_str(), text.c_str()) != 0) return true;
  if (error) *error = "the browser's local storage refused the write (full or switched off)";
  return false;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string* error) {
  char* value = velmora_storage_get(storageKey(file).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace engine::detail
