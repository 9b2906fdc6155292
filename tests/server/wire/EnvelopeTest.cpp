// The envelope's decoding rules in process, where cases beyond what fits in a request line
// can be tried.
#include "server/wire/Envelope.h"

#include <gtest/gtest.h>

namespace velmora::server::wire {
namespace {

// A failed decode is std::nullopt, distinct from the empty text, which decodes to itself. A '+'
// stays a '+', and %00 gives a real NUL byte, hence the explicit length 2. Both characters after a
// '%' must be hex digits, so "%%41" fails instead of yielding "%A".
TEST(Envelope, PercentDecodingIsStrict) {
  struct Case {
    const char* encoded;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"%7B%22a%22%7D", std::string("{\"a\"}")},
      {"%c3%A9", std::string("\xc3\xa9")},
      {"a+b", std::string("a+b")},
      {"%20", std::string(" ")},
      {"%00x", std::string("\0x", 2)},
      {"", std::string()},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"ab%4", std::nullopt},
      {"%G1", std::nullopt},
      {"%1G", std::nullopt},
      {"%%41", std::nullopt},
      {"%-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(percentDecode(c.encoded), c.decoded) << c.encoded;
}

TEST(Envelope, NestingFarBeyondAnyRequestLineCannotExhaustTheStack) {
  // The two openers nest arrays and objects; a million of either, none closed, must come back as
  // an error with a message.
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    std::string json;
    for (int i = 0; i < 1000000; ++i) json += open;
    EnvelopeResult result = decodeRequestJson(json);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
  }
}

// The scheme name matches in either case, and spaces around the token are dropped.
TEST(Envelope, BearerTokenIsTakenOnlyFromTheBearerScheme) {
  EXPECT_EQ(bearerToken("Bearer abc.def"), "abc.def");
  EXPECT_EQ(bearerToken("bearer   abc "), "abc");
  EXPECT_EQ(bearerToken("Basic abc"), "");
  EXPECT_EQ(bearerToken("Bearer"), "");
  EXPECT_EQ(bearerToken("Bearerabc"), "");
  EXPECT_EQ(bearerToken(""), "");
}

}  // namespace
}  // namespace velmora::server::wire
