#pragma once
// Protected storage for secrets such as a remembered password: the Secret Service (through
// libsecret) when one answers on the session bus, else a file in the profile folder that only
// its owner can read (mode 0600). Values are never logged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class CredentialStore {
 public:
  // Uses the Secret Service when available unless VELMORA_CREDENTIALS=file is set; the file
  // fallback lives at profileDir/credentials.
  explicit CredentialStore(std::filesystem::path profileDir);
  ~CredentialStore();

  std::optional<std::string> get(const std::string& key);
  bool set(const std::string& key, const std::string& value);
  bool remove(const std::string& key);
  // "secret-service" or "file".
  std::string backendName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
