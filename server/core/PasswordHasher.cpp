/*
 * Hashes and checks digests through libsodium, which the constructor starts. It also raises a cost
 * below the library's minimum, so hash and needsRehash use the same corrected cost.
 */
#include "server/core/PasswordHasher.h"

#include <sodium.h>

#include <stdexcept>

namespace velmora::server {

PasswordHasher::PasswordHasher(PasswordCost cost) : cost_(cost) {
  // A repeated start returns 1, so only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (cost_.opsLimit < crypto_pwhash_OPSLIMIT_MIN) cost_.opsLimit = crypto_pwhash_OPSLIMIT_MIN;
  if (cost_.memLimit < crypto_pwhash_MEMLIMIT_MIN) cost_.memLimit = crypto_pwhash_MEMLIMIT_MIN;
}

std::string PasswordHasher::hash(const std::string& digest) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, digest.data(), digest.size(), cost_.opsLimit, cost_.memLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("not enough memory to hash a password");
  }
  return out;
}

bool PasswordHasher::verify(const std::string& hash, const std::string& digest) const {
  // A libsodium hash string fits in STRBYTES with its ending null; a longer one cannot match.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), digest.data(), digest.size()) == 0;
}

bool PasswordHasher::needsRehash(const std::string& hash) const {
  return crypto_pwhash_str_needs_rehash(hash.c_str(), cost_.opsLimit, cost_.memLimit) != 0;
}

}  // namespace velmora::server
