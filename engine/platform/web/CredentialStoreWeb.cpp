// The credential store in the browser: the page's local storage, kept per origin by the
// browser. The browser's own password manager offers only an asynchronous interface behind a
// prompt (and only on secure pages), which the game's synchronous store cannot wait for.

#include <cstdlib>

#include "engine/platform/CredentialStore.h"
#include "engine/platform/web/WebCalls.h"

namespace engine {

struct CredentialStore::Impl {
  std::string prefix;
};

namespace {
const char* const kPrefix = "velmora.credential.";
}

CredentialStore::CredentialStore(std::filesystem::path profileDir)
    : impl_(std::make_unique<Impl>()) {
  impl_->prefix = kPrefix;
}

CredentialStore::~CredentialStore() = default;

std::optional<std::string> CredentialStore::get(const std::string& key) {
  char* value = velmora_storage_get((impl_->prefix + key).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

bool CredentialStore::set(const std::string& key, const std::string& value) {
  return velmora_storage_set((impl_->prefix + key).c_str(), value.c_str()) != 0;
}

bool CredentialStore::remove(const std::string& key) {
  return velmora_storage_remove((impl_->prefix + key).c_str()) != 0;
}

std::string CredentialStore::backendName() const { return "local-storage"; }

}  // namespace engine
