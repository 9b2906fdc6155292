#include <array>

#include "net/HTTPClient.h"

namespace {

// Which bytes travel as they are: the 66 unreserved characters of a URL.
constexpr std::array<bool, 256> makeUnreserved() {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (unsigned char c : {'-', '_', '.', '~'}) table[c] = true;
  return table;
}

constexpr std::array<bool, 256> kUnreserved = makeUnreserved();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string percentEncode(const std::string& text, std::string_view keep) {
  auto plain = [keep](unsigned char byte) {
    return kUnreserved[byte] || keep.find(static_cast<char>(byte)) != std::string_view::npos;
  };
  std::size_t size = text.size();
  for (char c : text) {
    if (!plain(static_cast<unsigned char>(c))) size += 2;
  }
  std::string out(size, '\0');
  char* p = out.data();
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (plain(byte)) {
      *p++ = c;
    } else {
      *p++ = '%';
      *p++ = kHex[byte >> 4];
      *p++ = kHex[byte & 0x0F];
    }
  }
  return out;
}

// Percent-encoding of the request's JSON text for the "params" query value: the unreserved
// characters travel as they are, every other byte as %XX.
std::string urlencode(const std::string& text) { return percentEncode(text, {}); }
