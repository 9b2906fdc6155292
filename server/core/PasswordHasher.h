#pragma once
// Keeps the client's password digest only as an argon2id hash (libsodium's crypto_pwhash_str
// format, which carries its own salt and cost), and checks a digest against such a hash.

#include <cstddef>
#include <string>

namespace velmora::server {

struct PasswordCost {
  // Two passes over 19 MiB: the minimum argon2id setting commonly recommended for password
  // storage, and cheap enough that a log-in under load takes tens of milliseconds, not seconds.
  unsigned long long opsLimit = 2;
  std::size_t memLimit = 19u * 1024u * 1024u;
};

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordCost cost = {});

  std::string hash(const std::string& digest) const;
  // Constant-time in the hash's content; false for a hash that is not a valid argon2id string.
  bool verify(const std::string& hash, const std::string& digest) const;
  // True when the hash was made with another cost and should be replaced at the next log-in.
  bool needsRehash(const std::string& hash) const;

 private:
  PasswordCost cost_;
};

}  // namespace velmora::server
