// The password digest: RFC 1321's own test suite, and bytes rather than C strings.

#include <gtest/gtest.h>

#include <string>

#include "net/Md5.h"

namespace {

struct Vector {
  std::string input;
  const char* digest;
};

TEST(Md5Test, MatchesTheReferenceSuite) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Every byte counts: an embedded NUL and the bytes of UTF-8 text.
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {"p\xC3\xA4ssw\xC3\xB6rd", "12841e4ba5e37d2fbfc78458c6714ade"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(md5Hex(v.input), v.digest) << "input of " << v.input.size() << " bytes: " << v.input;
  }
}

}  // namespace
