/*
 * Issues and checks tokens that carry their own proof: issue packs a player id and an expiry,
 * appends a MAC over both and encodes the lot, and verify undoes these steps in reverse, giving up
 * at the first that fails. The constructor hashes the secret into key_, and both methods only read
 * it after that. No token is stored here, so one stays good until its expiry passes.
 */
#include "server/core/SessionTokens.h"

#include <sodium.h>

#include <stdexcept>

namespace velmora::server {

namespace {

// Layout before encoding: player id (8 bytes, big-endian), expiry in Unix seconds (8 bytes,
// big-endian), then the MAC of those 16 bytes.
constexpr std::size_t kBodySize = 16;
constexpr std::size_t kRawSize = kBodySize + crypto_auth_BYTES;
static_assert(crypto_auth_KEYBYTES == 32, "the key buffer is sized for crypto_auth");

// Fills from the last byte back, so the layout does not depend on the host's byte order: 300 ends
// in the bytes 1, 44.
void putBigEndian(unsigned char* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

std::uint64_t getBigEndian(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

SessionTokens::SessionTokens(const std::string& secret) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (secret.empty()) throw std::runtime_error("the token secret is empty");
  crypto_generichash(key_, sizeof key_, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
}

std::string SessionTokens::issue(std::int64_t playerId, std::int64_t expiresAtSeconds) const {
  unsigned char raw[kRawSize];
  putBigEndian(raw, static_cast<std::uint64_t>(playerId));
  putBigEndian(raw + 8, static_cast<std::uint64_t>(expiresAtSeconds));
  crypto_auth(raw + kBodySize, raw, kBodySize, key_);
  char text[sodium_base64_ENCODED_LEN(kRawSize, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

std::optional<std::int64_t> SessionTokens::verify(const std::string& token,
                                                  std::int64_t nowSeconds) const {
  // The 48 raw bytes encode to 64 characters; the macro also counts the closing null, hence the
  // minus one.
  if (token.size() !=
      sodium_base64_ENCODED_LEN(kRawSize, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1) {
    return std::nullopt;
  }
  unsigned char raw[kRawSize];
  std::size_t length = 0;
  if (sodium_base642bin(raw, sizeof raw, token.data(), token.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      length != kRawSize) {
    return std::nullopt;
  }
  // crypto_auth_verify compares in constant time.
  if (crypto_auth_verify(raw + kBodySize, raw, kBodySize, key_) != 0) return std::nullopt;
  auto playerId = static_cast<std::int64_t>(getBigEndian(raw));
  auto expiresAt = static_cast<std::int64_t>(getBigEndian(raw + 8));
  // The expiry second itself is already too late: an expiry of 1000 passes at 999 and fails at
  // 1000.
  if (playerId <= 0 || nowSeconds >= expiresAt) return std::nullopt;
  return playerId;
}

}  // namespace velmora::server
