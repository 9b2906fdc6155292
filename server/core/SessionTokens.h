#pragma once
// Session tokens: opaque text that names a player and an expiry, signed with the server's
// secret, so that any server holding the secret checks one without a database read.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::server {

class SessionTokens {
 public:
  // The secret may be any length; a key of the signing size is derived from it.
  explicit SessionTokens(const std::string& secret);

  // URL-safe text (letters, digits, '-' and '_').
  std::string issue(std::int64_t playerId, std::int64_t expiresAtSeconds) const;
  // The player id when the token is well formed, signed with this secret and not expired at
  // nowSeconds; nothing otherwise.
  std::optional<std::int64_t> verify(const std::string& token, std::int64_t nowSeconds) const;

 private:
  unsigned char key_[32];
};

}  // namespace velmora::server
