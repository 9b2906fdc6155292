/*
 * Checks what HTTPClient computes on its own, without a server: the JSON text of a record, its
 * percent-encoding, the forwarding of a completion and the choice of server. A record goes through
 * createJson and then urlencode to become the end of the URL, so the byte-exact tables here fix
 * what goes over the wire. The tests of those functions run without an engine. Only serverHost and
 * baseUrl need one, because they read the run's options; their fixture also sets and clears an
 * environment variable that the whole process shares.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/Engine.h"
#include "engine/platform/HttpTransport.h"
#include "net/HTTPClient.h"
#include "support/TempDir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

DataProtocol record(std::string command, std::map<std::string, std::string> parameters = {}) {
  DataProtocol p;
  p.command = std::move(command);
  p.parameters = std::move(parameters);
  return p;
}

std::string json(const DataProtocol& p) { return HTTPClient::create()->createJson(p); }

// The parameters sit in a std::map, so they come out in the byte order of their keys, whatever
// order the record lists them in. In the mixed-case row B (0x42) precedes b (0x62), and idPlayer
// precedes id_game because P (0x50) is below the underscore (0x5F).
TEST(CreateJsonTest, TextOfTheRecord) {
  struct Case {
    const char* name;
    DataProtocol protocol;
    std::string expected;
  };
  const Case cases[] = {
      {"no parameters", record("getScore"), R"({"command":"getScore","parameters":{}})"},
      {"empty command", record(""), R"({"command":"","parameters":{}})"},
      {"keys in byte-wise order",
       record("addPlayer", {{"nickname", "ana"}, {"email", "a@b.c"}, {"pass", "0cc175b9"}}),
       R"({"command":"addPlayer","parameters":{"email":"a@b.c","nickname":"ana","pass":"0cc175b9"}})"},
      {"upper case and underscore sort by byte",
       record("c", {{"id_game", "1"}, {"idPlayer", "2"}, {"B", "3"}, {"b", "4"}}),
       R"({"command":"c","parameters":{"B":"3","b":"4","idPlayer":"2","id_game":"1"}})"},
      {"numbers stay text", record("makeMovement", {{"xPosition", "2"}, {"yPosition", "0"}}),
       R"({"command":"makeMovement","parameters":{"xPosition":"2","yPosition":"0"}})"},
      {"quotation mark and backslash", record("c", {{"v", "say \"hi\" \\ bye"}}),
       R"({"command":"c","parameters":{"v":"say \"hi\" \\ bye"}})"},
      {"named control escapes", record("c", {{"v", "\b\f\n\r\t"}}),
       R"({"command":"c","parameters":{"v":"\b\f\n\r\t"}})"},
      {"other control bytes in upper-case hex", record("c", {{"v", std::string("\x01\x1f\0z", 4)}}),
       R"({"command":"c","parameters":{"v":"\u0001\u001F\u0000z"}})"},
      {"slash and DEL unchanged", record("c", {{"v", "a/b\x7f"}}),
       "{\"command\":\"c\",\"parameters\":{\"v\":\"a/b\x7f\"}}"},
      {"multi-byte and invalid UTF-8 bytes unchanged",
       record("c", {{"v", "\xC3\xA9\xE2\x82\xAC\xFF"}}),
       "{\"command\":\"c\",\"parameters\":{\"v\":\"\xC3\xA9\xE2\x82\xAC\xFF\"}}"},
      {"escaped key", record("c", {{"k\"", ""}}), R"({"command":"c","parameters":{"k\"":""}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.protocol), c.expected) << c.name;
  }
}

// For a record with a pass parameter the whole trace line is left out, not just the digest, while
// the returned text still carries it. Each capture is read before the next begins, as GoogleTest
// allows one stderr capture at a time.
TEST(CreateJsonTest, TraceCarriesTheTextExceptForAPasswordDigest) {
  CaptureStderr();
  json(record("getScore"));
  EXPECT_EQ(GetCapturedStderr(), "JsonData = {\"command\":\"getScore\",\"parameters\":{}}\n");

  CaptureStderr();
  std::string text = json(record("logIn", {{"nickname", "ana"}, {"pass", "0cc175b9c0f1b6a8"}}));
  std::string log = GetCapturedStderr();
  EXPECT_EQ(log.find("JsonData"), std::string::npos) << log;
  EXPECT_EQ(log.find("0cc175b9c0f1b6a8"), std::string::npos) << log;
  EXPECT_NE(text.find(R"("pass":"0cc175b9c0f1b6a8")"), std::string::npos);
}

// A blank becomes %20 and not a plus sign, while a real plus becomes %2B, so the two stay apart
// whichever way the receiver reads a plus. Multi-byte characters are encoded byte by byte.
TEST(UrlencodeTest, ExampleAndEdgeCases) {
  EXPECT_EQ(urlencode(R"({"command":"getScore","parameters":{}})"),
            "%7B%22command%22%3A%22getScore%22%2C%22parameters%22%3A%7B%7D%7D");
  EXPECT_EQ(urlencode(""), "");
  EXPECT_EQ(urlencode("~-_.azAZ09"), "~-_.azAZ09");
  EXPECT_EQ(urlencode("+/ "), "%2B%2F%20");
  EXPECT_EQ(urlencode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(urlencode(std::string("\0\xFF", 2)), "%00%FF");
  // A quotation mark inside a value reaches the URL as backslash plus quotation mark.
  std::string text = json(record("c", {{"v", "a\"b"}}));
  EXPECT_NE(urlencode(text).find("a%5C%22b"), std::string::npos);
}

// The second argument lists extra bytes to copy, here the slash of a path. The percent sign itself
// turns into %25, so a name that contains one decodes back to itself.
TEST(UrlencodeTest, PercentEncodeLeavesTheKeptBytesAsTheyAre) {
  EXPECT_EQ(percentEncode("/home/a b/%.html", "/"), "/home/a%20b/%25.html");
  EXPECT_EQ(percentEncode("a/b", ""), urlencode("a/b"));
  // A C-string search such as strchr also matches the terminator, which would let byte 0 through
  // as if it were listed.
  EXPECT_EQ(percentEncode(std::string("/\0/", 3), "/"), "/%00/") << "a NUL byte is no kept byte";
}

TEST(UrlencodeTest, EveryByteIsCopiedOrGivesExactlyTwoUpperCaseHexDigits) {
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  std::string all;
  std::size_t escaped = 0;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    all += one;
    std::string out = urlencode(one);
    if (unreserved.find(static_cast<char>(b)) != std::string::npos && b != 0) {
      EXPECT_EQ(out, one) << b;
    } else {
      ++escaped;
      // Room for the percent sign, two digits and the terminating NUL.
      char expected[4];
      // The precision of 2 pads small values with a zero: byte 10 gives %0A, not %A.
      std::snprintf(expected, sizeof expected, "%%%.2X", b);
      EXPECT_EQ(out, expected) << b;
    }
  }
  // The kept bytes are 52 letters, 10 digits and 4 marks, 66 in total, which leaves 190 to escape.
  // Each of those grows from one byte to three, so the 256 bytes encode to 256 + 2 * 190 = 636.
  EXPECT_EQ(escaped, 256u - 66u);
  EXPECT_EQ(urlencode(all).size(), all.size() + 2 * escaped);
}

TEST(OnHttpRequestCompletedTest, ForwardsUnlessIgnoredOrUnset) {
  auto sender = HTTPClient::create();
  engine::HttpResponse response;
  response.succeeded = true;
  response.statusCode = 200;
  // A made-up address that is compared and not dereferenced; it shows that the transport pointer
  // is handed through as it came.
  auto* fakeClient = reinterpret_cast<engine::HttpTransport*>(0x1);

  sender->onHttpRequestCompleted(fakeClient, response);  // no callback: nothing happens

  int calls = 0;
  sender->responseCallback = [&](engine::HttpTransport* c, const engine::HttpResponse& r) {
    EXPECT_EQ(c, fakeClient);
    // Compares addresses: the callback gets the caller's own response object, not a copy.
    EXPECT_EQ(&r, &response);
    ++calls;
  };
  sender->onHttpRequestCompleted(fakeClient, response);
  EXPECT_EQ(calls, 1);

  // From here on the count has to stay at 1, for a good status, a server error and a failed
  // exchange alike.
  sender->ignoreResponse = true;
  for (long status : {200L, 500L}) {
    response.statusCode = status;
    sender->onHttpRequestCompleted(fakeClient, response);
  }
  response.succeeded = false;
  sender->onHttpRequestCompleted(fakeClient, response);
  EXPECT_EQ(calls, 1);
}

// An accepted host comes back in the form a URL needs. A bare IPv6 address gains brackets, since
// in ::1:8080 the port could not be told from the address.
TEST(ServerHostTest, OnlyPlainHostsAndAddressesAreAccepted) {
  const std::pair<const char*, const char*> valid[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"game.example.org", "game.example.org"},
      {"my-host", "my-host"},
      {"LOCALHOST", "LOCALHOST"},
      {"[::1]", "[::1]"},
      {"::1", "[::1]"},
      {"[fe80::a:1]", "[fe80::a:1]"},
      {"::ffff:127.0.0.2", "[::ffff:127.0.0.2]"},
  };
  for (const auto& [input, expected] : valid) {
    EXPECT_EQ(HTTPClient::validServerHost(input), std::optional<std::string>(expected)) << input;
  }
  // One character more than the 253 that a DNS name can have in text form.
  const std::string tooLong(254, 'a');
  // Most of these would change the meaning of the URL built around the host: a port, path, query,
  // fragment or user part, or a line break that would end the header line.
  const std::string invalid[] = {"",          "host:9090",  "host/evil", "host?params=x",
                                 "host#frag", "user@host",  "a b",       "-host",
                                 "host.",     "a..b",       ".host",     "[::1",
                                 "[]",        "[::1]:8080", "[g::1]",    "host\r\nX: y",
                                 "h%2Fx",     "[host]",     tooLong};
  for (const std::string& input : invalid) {
    EXPECT_FALSE(HTTPClient::validServerHost(input).has_value()) << input;
  }
}

// The scheme is matched without regard to case and decides the TLS flag, while the host keeps its
// spelling. A single slash after a host with a scheme is dropped; a second slash, a slash without
// a scheme, or a port makes the value invalid.
TEST(ServerHostTest, AServerIsAHostOrAHostAfterHttpOrHttps) {
  using Server = HTTPClient::Server;
  const std::pair<const char*, Server> valid[] = {
      {"game.example.org", {false, "game.example.org"}},
      {"http://game.example.org", {false, "game.example.org"}},
      {"https://game.example.org", {true, "game.example.org"}},
      {"HTTPS://Game.Example.org/", {true, "Game.Example.org"}},
      {"https://10.0.0.5", {true, "10.0.0.5"}},
      {"https://[::1]", {true, "[::1]"}},
      {"https://::1", {true, "[::1]"}},
  };
  for (const auto& [input, expected] : valid) {
    EXPECT_EQ(HTTPClient::parseServer(input), std::optional<Server>(expected)) << input;
  }
  for (const char* input :
       {"https://", "https:///", "https://host:8443", "https://host/path", "ftp://host",
        "https//host", "https://user@host", "https://host//", "host/", "https://host?x=1"}) {
    EXPECT_FALSE(HTTPClient::parseServer(input).has_value()) << input;
  }
}

// serverHost reads the run's options, so these tests set up the engine with options of their
// own in a throw-away profile.
class ServerHostEngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("VELMORA_SERVER");
    engine::shutdownEngine();
  }
  // A missing env unsets the variable instead of leaving it, because the row before may have set
  // it. The environment is ready before the engine is reset, so it holds for the whole run.
  void start(std::optional<std::string> flag, std::optional<std::string> env) {
    if (env) {
      ::setenv("VELMORA_SERVER", env->c_str(), 1);
    } else {
      ::unsetenv("VELMORA_SERVER");
    }
    engine::Options options;
    options.headless = true;
    options.profileDir = profile.path();
    if (flag) options.extra["server"] = *flag;
    engine::resetEngine(options);
  }
  velmora::test::TempDir profile{"velmora-net"};
};

TEST_F(ServerHostEngineTest, FlagThenEnvironmentThenBuildDefault) {
  struct Case {
    std::optional<std::string> flag;
    std::optional<std::string> env;
    std::string host;
    bool tls = false;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "127.0.0.1"},
      {std::nullopt, "10.0.0.5", "10.0.0.5"},
      {"game.local", "10.0.0.5", "game.local"},
      {"evil/path?x=", "10.0.0.5", "10.0.0.5"},
      {"evil:1", "also/bad", "127.0.0.1"},
      {"::1", std::nullopt, "[::1]"},
      // HTTPS on the same port.
      {"https://game.local", std::nullopt, "game.local", true},
      {std::nullopt, "https://10.0.0.5", "10.0.0.5", true},
      {"https://game.local:8443", "https://10.0.0.5", "10.0.0.5", true},
      {"http://game.local", "https://10.0.0.5", "game.local"},
  };
  for (const Case& c : cases) {
    start(c.flag, c.env);
    EXPECT_EQ(HTTPClient::serverHost(), c.host)
        << c.flag.value_or("-") << " " << c.env.value_or("-");
    EXPECT_EQ(HTTPClient::baseUrl(), (c.tls ? "https://" : "http://") + c.host +
                                         ":8080/QuorvixServer/hola.data?params=")
        << c.flag.value_or("-") << " " << c.env.value_or("-");
  }
}

}  // namespace
