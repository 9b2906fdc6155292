// MD5 in the browser, where OpenSSL is not: the page's bundled MD5 library digests the same
// bytes, so a password travels to the server exactly as the desktop sends it.

#include "engine/platform/web/WebCalls.h"
#include "net/Md5.h"

std::string md5Hex(const std::string& bytes) {
  char digest[33] = {};
  velmora_md5_hex(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()), digest);
  return digest;
}
