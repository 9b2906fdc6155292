#include "engine/platform/CredentialStore.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/platform/AtomicFile.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

// The schema under which our secrets live in the Secret Service: one string attribute "key".
const SecretSchema* velmoraSchema() {
  // Static because callers hand libsecret a pointer to it; it is filled in once, on first use.
  static const SecretSchema schema = [] {
    SecretSchema s;
    // The zeroed entries after attributes[0] also mark the end of the attribute list.
    std::memset(&s, 0, sizeof s);
    // With SECRET_SCHEMA_NONE this name is part of the match, so changing it would hide secrets
    // that are already stored.
    s.name = "velmora";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "key";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// True when a Secret Service owns its name on the session bus right now. Asks the bus itself
// (a short call with a time-out), so a machine without one is told apart quickly instead of
// waiting for a service activation that never comes.
bool secretServiceAnswers() {
  // Without an address there is no session bus to ask, and the file backend is used.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GError* error = nullptr;
  // Opens a private connection, which is why it can be closed below without affecting other users
  // of the bus. The message bus flag makes GIO introduce itself to the bus, which must happen
  // before other calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // NameHasOwner does not start the service, so one that is installed but not running counts as
  // absent. The wait is limited to 1000 milliseconds.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    owned = value != FALSE;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

}  // namespace

struct CredentialStore::Impl {
  std::filesystem::path file;
  bool useSecretService = false;

  // --- file backend: one JSON object of key -> value, mode 0600 -----------------------------
  std::map<std::string, std::string> readFile() const {
    std::map<std::string, std::string> entries;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT)
        logError("credentials: cannot open %s: %s", file.c_str(), std::strerror(errno));
      return entries;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
      // Someone widened the mode: narrow it again before anything more is read or written.
      logWarning("credentials: %s was readable by others; restoring mode 0600", file.c_str());
      ::fchmod(fd, 0600);
    }
    std::string text;
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    rapidjson::Document document;
    // Iterative: a damaged file nested a million levels deep must not overflow the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
      logWarning("credentials: %s is damaged; treating it as empty", file.c_str());
      return entries;
    }
    for (auto& member : document.GetObject()) {
      if (!member.value.IsString()) continue;
      entries[std::string(member.name.GetString(), member.name.GetStringLength())] =
          std::string(member.value.GetString(), member.value.GetStringLength());
    }
    return entries;
  }

  bool writeFile(const std::map<std::string, std::string>& entries) const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [key, value] : entries) {
      writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
      writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    std::string error;
    if (!detail::writeFileAtomically(file, std::string(buffer.GetString(), buffer.GetSize()),
                                     &error)) {
      logError("credentials: cannot save %s: %s", file.c_str(), error.c_str());
      return false;
    }
    return true;
  }
};

CredentialStore::CredentialStore(std::filesystem::path profileDir)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = profileDir / "credentials";
  // Only the exact value "file" has an effect. It also skips the bus query, since && stops at the
  // first false operand.
  const char* forced = std::getenv("VELMORA_CREDENTIALS");
  bool forceFile = forced != nullptr && std::strcmp(forced, "file") == 0;
  impl_->useSecretService = !forceFile && secretServiceAnswers();
}

// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
CredentialStore::~CredentialStore() = default;

std::optional<std::string> CredentialStore::get(const std::string& key) {
  if (impl_->useSecretService) {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(velmoraSchema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      logError("credentials: Secret Service lookup failed: %s", error->message);
      g_error_free(error);
      return std::nullopt;
    }
    if (secret == nullptr) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }
  auto entries = impl_->readFile();
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

bool CredentialStore::set(const std::string& key, const std::string& value) {
  if (impl_->useSecretService) {
    GError* error = nullptr;
    std::string label = "Velmora: " + key;
    gboolean ok =
        secret_password_store_sync(velmoraSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      logError("credentials: Secret Service store failed: %s", error->message);
      g_error_free(error);
      return false;
    }
    return ok != FALSE;
  }
  auto entries = impl_->readFile();
  entries[key] = value;
  return impl_->writeFile(entries);
}

bool CredentialStore::remove(const std::string& key) {
  if (impl_->useSecretService) {
    GError* error = nullptr;
    secret_password_clear_sync(velmoraSchema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      logError("credentials: Secret Service clear failed: %s", error->message);
      g_error_free(error);
      return false;
    }
    return true;
  }
  auto entries = impl_->readFile();
  if (entries.erase(key) == 0) return true;
  return impl_->writeFile(entries);
}

std::string CredentialStore::backendName() const {
  return impl_->useSecretService ? "secret-service" : "file";
}

}  // namespace engine
