// The client's address as the real binary takes it: the connection's peer, or the last entry of
// X-Forwarded-For when the peer is a front named with --trusted-proxy. Seen through the
// per-nickname bound on failed log-ins, which counts each address on its own: a guesser's
// failures refuse the player's right password only when both come from one address.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "WireFixture.h"

namespace velmora::test {
namespace {

constexpr const char* kLocked = "Too many failed log-ins for this nickname: wait a minute and try again.";

std::string errorMessage(const HttpAnswer& answer) {
  rapidjson::Document json = answer.json();
  if (!json.IsObject() || !json.HasMember("error_message")) return "";
  return json["error_message"].GetString();
}

TEST_P(WireTest, XForwardedForNamesTheClientOnlyWhenThePeerIsATrustedFront) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool honoured;
  };
  const std::vector<Case> cases = {
      {"no front named", {}, false},
      {"another address named", {"--trusted-proxy", "127.0.0.2,::1"}, false},
      {"the peer named", {"--trusted-proxy", "10.0.0.2, 127.0.0.1"}, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (server) server->stop();
    startServer(c.args);
    const WirePlayer alice = addPlayer("alice" + std::to_string(round++));
    auto logIn = [&](const std::string& digest, const std::string& forwardedFor) {
      const std::string target =
          gameTarget(requestJson("logIn", {{"nickname", alice.nickname}, {"pass", digest}}));
      WireClient fresh(server->host(), server->port());
      std::optional<HttpAnswer> answer = fresh.get(target, {{"X-Forwarded-For", forwardedFor}});
      EXPECT_TRUE(answer.has_value());
      return answer.value_or(HttpAnswer{});
    };
    // The guesser writes an address of its own first; the front appends the one it saw.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(errorMessage(logIn(digestFor("guess"), "198.51.100.7, 203.0.113.9")),
                "The nickname or the password is not correct.");
    }
    EXPECT_EQ(errorMessage(logIn(alice.digest, "203.0.113.9")), kLocked) << "the guesser's own address";
    const HttpAnswer own = logIn(alice.digest, "198.51.100.7");
    EXPECT_EQ(own.status, 200);
    if (c.honoured) {
      EXPECT_EQ(errorMessage(own), "") << "alice from her own address behind the front";
      EXPECT_TRUE(own.json().HasMember("token")) << own.body;
    } else {
      EXPECT_EQ(errorMessage(own), kLocked) << "the header is ignored: every request is the peer's";
    }
  }
}

}  // namespace
}  // namespace velmora::test
