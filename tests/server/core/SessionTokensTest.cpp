// Session tokens: accepted only as issued, by the same secret, before their expiry.
#include <gtest/gtest.h>

#include "server/core/SessionTokens.h"

namespace velmora::server {
namespace {

TEST(SessionTokensTest, ATokenNamesItsPlayerUntilItExpires) {
  SessionTokens tokens("the server's secret");
  std::string token = tokens.issue(42, 1000);
  EXPECT_EQ(tokens.verify(token, 999), 42);
  // Expiry is exclusive: 999 is still accepted for a token that ends at 1000.
  EXPECT_EQ(tokens.verify(token, 1000), std::nullopt) << "expired at its expiry";
  // Time 0 is well before the expiry, so the different secret is what rejects it.
  EXPECT_EQ(SessionTokens("another secret").verify(token, 0), std::nullopt);
  EXPECT_NE(tokens.issue(43, 1000), token);
}

TEST(SessionTokensTest, EveryAlteredCharacterIsRejected) {
  SessionTokens tokens("the server's secret");
  const std::string token = tokens.issue(7, 5000);
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string altered = token;
    // The replacement differs from what stood there: 'A' becomes 'B', anything else 'A'.
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(tokens.verify(altered, 0), std::nullopt) << "position " << i;
  }
  // Wrong lengths: empty, one too long, one too short, then the right length filled with '='.
  for (const std::string& bad :
       {std::string(), token + "A", token.substr(1), std::string(token.size(), '=')}) {
    EXPECT_EQ(tokens.verify(bad, 0), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace velmora::server
