#pragma once
// Writing a small file whole: the text goes to a temporary file (mode 0600) in the same folder,
// is flushed to disk, and replaces the file by a rename, so a reader or a crash sees either the
// old file or the new one, never a torn one. Shared by the settings and credential stores.

#include <filesystem>
#include <optional>
#include <string>

namespace engine::detail {

// Creates the folder when needed. False with a reason (never the text) on failure.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& text,
                         std::string* error);
// The whole file, or nothing when it does not exist or cannot be read (reason in error).
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string* error);

}  // namespace engine::detail
