// HTTPS on the server's port against the real binary, with certificates made for the run: the
// game, the health check and the web root over one kept TLS connection, the protocol versions
// and ciphers it refuses, plain HTTP sent to the TLS port, a client that does not trust the
// certificate, a clean stop, and the start-up refusals of bad TLS settings.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include "WireClient.h"
#include "WireFixture.h"
#include "support/ServerProcess.h"
#include "support/TestCertificates.h"
#include "support/TlsClient.h"

namespace velmora::test {
namespace {

// GoogleTest builds a new fixture for every test, so no test shares its web root, authority or
// certificate with another. No server is started here, because each test needs its own arguments
// and has to start one itself.
class WireTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web.write("index.html", "<!doctype html><title>page</title>");
    certificate = authority.issue("server", {"127.0.0.1"});
  }

  // Returns a copy that a test may still edit before it constructs the ServerProcess. The
  // authority's certificate travels beside the server's own pair, while args go to the server's
  // command line.
  ServerProcess::Options options(std::vector<std::string> args = {}) const {
    ServerProcess::Options result;
    result.binary = VELMORA_SERVER_BIN;
    result.tls = ServerProcess::Options::Tls{certificate.certificate, certificate.key,
                                             authority.certificate()};
    result.args = std::move(args);
    return result;
  }

  // Sets nothing but the authority to trust, so versions and ciphers stay at the client's defaults
  // unless a test narrows them afterwards.
  TlsClient::Options trusting() const {
    TlsClient::Options result;
    result.caFile = authority.certificate();
    return result;
  }

  // These members outlive any ServerProcess or client declared in a test body, so the directory
  // and the certificate files are still there while the server shuts down.
  TempDir web;
  TestCertificateAuthority authority;
  TestCertificate certificate;
};

TEST_F(WireTlsTest, GameHealthAndWebRootAnswerOverOneKeptTlsConnection) {
  // The certificate and key come from the environment here, as a service manager would set them.
  ServerProcess::Options settings = options({"--web-root", web.path().string()});
  settings.env = {{"VELMORA_TLS_CERT", certificate.certificate.string()},
                  {"VELMORA_TLS_KEY", certificate.key.string()}};
  // Only the two paths are emptied; tls itself stays set and still carries the authority's
  // certificate. If the paths stayed, a passing test would not show that the environment was read.
  settings.tls->certificate.clear();
  settings.tls->key.clear();
  ServerProcess server(settings);
  EXPECT_NE(server.log().find("(HTTPS)"), std::string::npos) << server.log();

  TlsClient client(server.host(), server.port(), trusting());
  ASSERT_TRUE(client.connected()) << client.error();
  // Neither options() nor trusting() limits the version, so this checks what the two ends settle
  // on when left to themselves.
  EXPECT_EQ(client.protocol(), "TLSv1.3");
  // All the requests go through the same client object, one after the other. Each optional is
  // asserted before it is dereferenced, so a missing answer ends the test instead of reading an
  // empty value.
  std::optional<std::string> health = client.get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(statusOf(*health), 200);
  EXPECT_EQ(bodyOf(*health), "ok\n");
  std::optional<std::string> page = client.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(statusOf(*page), 200);
  EXPECT_EQ(bodyOf(*page), "<!doctype html><title>page</title>");
  std::optional<std::string> definitions =
      client.get(gameTarget(requestJson("getDefinitions4OnlineMode", {})));
  ASSERT_TRUE(definitions);
  EXPECT_EQ(statusOf(*definitions), 200);
  // This is a plain text search, so it depends on the server writing its JSON without a space
  // after the colon.
  EXPECT_NE(bodyOf(*definitions).find("\"my_timer_limit\":10"), std::string::npos) << *definitions;
  EXPECT_TRUE(server.stop().exitedWith(0)) << server.log();
}

TEST_F(WireTlsTest, OnlyTls12AndLaterWithForwardSecretAeadCiphersAreAccepted) {
  ServerProcess server(options());
  // Each row pins minVersion and maxVersion to the same value, so a handshake cannot succeed by
  // moving to another version. A refusal therefore speaks for exactly the version and ciphers of
  // that row.
  struct Case {
    const char* what;
    int minVersion;
    int maxVersion;
    const char* ciphers;  // SECLEVEL=0 lets this client offer what it should never get
    bool accepted;
  };
  // The ECDHE-ECDSA rows can be accepted only if the test certificate has an elliptic-curve key;
  // with an RSA key they would fail whatever the server allows. OpenSSL configures TLS 1.3 suites
  // apart from this cipher list, which is why the last row leaves it empty.
  const std::vector<Case> cases = {
      {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "DEFAULT@SECLEVEL=0", false},
      {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT@SECLEVEL=0", false},
      {"TLS 1.2, ECDHE with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.2, ECDHE with ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"TLS 1.2, CBC", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384@SECLEVEL=0", false},
      {"TLS 1.2, no forward secrecy", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384@SECLEVEL=0", false},
      {"TLS 1.2, RC4, 3DES and null", TLS1_2_VERSION, TLS1_2_VERSION, "RC4:3DES:eNULL:aNULL@SECLEVEL=0", false},
      {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, "", true},
  };
  for (const Case& c : cases) {
    TlsClient::Options settings = trusting();
    settings.minVersion = c.minVersion;
    settings.maxVersion = c.maxVersion;
    settings.ciphers = c.ciphers;
    TlsClient client(server.host(), server.port(), settings);
    EXPECT_EQ(client.connected(), c.accepted) << c.what << ": " << client.error() << " " << client.cipher();
    // A row that should be accepted must also carry a request, not just finish the handshake. The
    // second condition avoids a request on a connection whose failure has already been reported.
    if (c.accepted && client.connected()) {
      std::optional<std::string> health = client.get("/healthz");
      EXPECT_TRUE(health && statusOf(*health) == 200) << c.what;
    }
  }
}

TEST_F(WireTlsTest, PlainHttpToTheTlsPortIsAnsweredAndClosedAtOnce) {
  // The time-out is three times the ten-second limits below, so an answer that came only when the
  // 30 seconds ran out would fail the test.
  ServerProcess server(options({"--read-timeout", "30"}));
  // The list mixes well-formed HTTP with bytes that are neither HTTP nor TLS, and all get the same
  // checks. None begins with 0x16, the byte that opens a TLS handshake record. The std::string
  // wrappers give the braced list one element type, which the range-for needs to deduce it.
  for (const std::string& request :
       {std::string("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"),
        "GET " + gameTarget(requestJson("getScore", {})) + " HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string("\x01\x02 not HTTP either\r\n\r\n")}) {
    WireClient plain(server.host(), server.port());
    ASSERT_TRUE(plain.sendRaw(request));
    auto started = std::chrono::steady_clock::now();
    std::optional<HttpAnswer> answer = plain.readAnswer(std::chrono::seconds(10));
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_NE(answer->body.find("https://"), std::string::npos) << answer->body;
    EXPECT_TRUE(plain.waitForClose(std::chrono::seconds(10)));
    // Far sooner than the read time-out: nothing waits for the rest of the request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  // The server serves TLS clients as before.
  EXPECT_EQ(httpsGetStatus(server.host(), server.port(), "/healthz", authority.certificate()), 200);
}

TEST_F(WireTlsTest, AConnectionThatNeverSpeaksIsClosedAfterTheReadTimeout) {
  ServerProcess server(options({"--read-timeout", "1"}));
  WireClient silent(server.host(), server.port());
  // Nothing is sent, not even a ClientHello, so the read time-out has to cover the wait before the
  // handshake too. The limit of 20 seconds against a time-out of 1 leaves room for a slow machine.
  ASSERT_TRUE(silent.connect());
  EXPECT_TRUE(silent.waitForClose(std::chrono::seconds(20)));
}

TEST_F(WireTlsTest, AClientThatDoesNotTrustTheCertificateIsRefusedAndOthersAreServed) {
  ServerProcess server(options());
  // A second authority that signed nothing the server presents, so the chain cannot be verified
  // from its certificate. The refusal comes from the client's side, and the checks after it show
  // that the server carries on.
  TestCertificateAuthority stranger;
  TlsClient::Options settings;
  settings.caFile = stranger.certificate();
  TlsClient refused(server.host(), server.port(), settings);
  EXPECT_FALSE(refused.connected());
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  EXPECT_EQ(httpsGetStatus(server.host(), server.port(), "/healthz", authority.certificate()), 200);
  EXPECT_TRUE(server.running());
}

TEST_F(WireTlsTest, AStopEndsKeptTlsConnectionsAndExits0) {
  ServerProcess server(options());
  TlsClient client(server.host(), server.port(), trusting());
  ASSERT_TRUE(client.connected()) << client.error();
  // A finished request leaves the connection open and idle, which is the state the signal has to
  // deal with.
  ASSERT_TRUE(client.get("/healthz"));
  // The signal is sent directly instead of through stop(), so that the test can watch the client's
  // connection close before it waits for the process to exit.
  server.signal(SIGTERM);
  EXPECT_TRUE(client.waitForClose(std::chrono::seconds(20)));
  std::optional<ExitStatus> status = server.process().wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exitedWith(0)) << server.log();
}

TEST_F(WireTlsTest, BadTlsSettingsStopTheStartAndSayWhy) {
  TempDir dir;
  // Issued by the same authority, so the key is valid in itself and only its pairing with the
  // first certificate is wrong.
  TestCertificate other = authority.issue("other", {"127.0.0.1"});
  const std::string cert = certificate.certificate.string();
  const std::string key = certificate.key.string();
  const std::string garbage = dir.write("garbage.pem", "not a PEM file\n").string();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string named;  // what the message must mention
  };
  // Incomplete or empty settings are expected to exit with 2, and files that cannot be used with
  // 1. When half of the pair is absent, the message must name the missing half: a certificate
  // alone asks for --tls-key. A key given through the environment still gets the option name
  // --tls-cert.
  const std::vector<Case> cases = {
      {{"--tls-cert", cert}, {}, 2, "--tls-key"},
      {{}, {{"VELMORA_TLS_KEY", key}}, 2, "--tls-cert"},
      {{"--tls-cert", ""}, {}, 2, "--tls-cert"},
      {{"--tls-cert", (dir / "missing.pem").string(), "--tls-key", key}, {}, 1, "missing.pem"},
      {{"--tls-cert", garbage, "--tls-key", key}, {}, 1, "garbage.pem"},
      {{"--tls-cert", cert, "--tls-key", garbage}, {}, 1, "garbage.pem"},
      {{"--tls-cert", cert, "--tls-key", other.key.string()}, {}, 1, "does not belong"},
  };
  for (const Case& c : cases) {
    // Port 0 lets the system pick a free port, so a failed start cannot be blamed on a port in
    // use. The row's own arguments follow these.
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--db", (dir / "velmora.db").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [status, output] = runServer(args, c.env, dir);
    EXPECT_TRUE(status.exitedWith(c.status)) << c.named << ": " << status.describe() << "\n" << output;
    EXPECT_NE(output.find(c.named), std::string::npos) << output;
    // The refusal has to come before the server reports that it listens.
    EXPECT_EQ(output.find("listening"), std::string::npos) << output;
  }
}

// scripts/home-certificate, as scripts/play --web --tls runs it.
void makeHomeCertificate(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  Subprocess::Options options;
  options.program = "/bin/bash";
  options.args = {std::string(VELMORA_SOURCE_ROOT) + "/scripts/home-certificate", folder.string(),
                  "--only"};
  options.args.insert(options.args.end(), names.begin(), names.end());
  options.outputFile = folder.parent_path() / "home-certificate.log";
  Subprocess script(options);
  std::optional<ExitStatus> status = script.wait(std::chrono::seconds(60));
  // ASSERT_TRUE needs a function that returns void. On failure it leaves only this helper, and the
  // calling test continues with the failure recorded.
  ASSERT_TRUE(status && status->exitedWith(0)) << script.output();
}

TEST(WireHomeCertificate, TheServerIsTrustedThroughTheHomeAuthorityWhichOutlivesItsCertificates) {
  TempDir dir;
  const std::filesystem::path folder = dir / "tls";
  makeHomeCertificate(folder, {"127.0.0.1", "game.home"});
  // The contents are kept in memory because later runs work on the same paths, and the comparisons
  // below need the state after the first run.
  const std::string authority = readFile(folder / "ca.pem");
  const std::string first = readFile(folder / "server.pem");
  for (const char* key : {"ca.key", "server.key"}) {
    // The mask keeps just the read, write and execute bits, and the comparison is exact: mode 0600
    // passes, while 0640 or 0400 fails.
    EXPECT_EQ(std::filesystem::status(folder / key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << key;
  }
  {
    // The inner block ends the client and the server before the script runs again on the folder
    // they use.
    ServerProcess::Options options;
    options.binary = VELMORA_SERVER_BIN;
    options.tls = ServerProcess::Options::Tls{folder / "server.pem", folder / "server.key", folder / "ca.pem"};
    ServerProcess server(options);
    TlsClient::Options trusting;
    trusting.caFile = folder / "ca.pem";
    TlsClient client(server.host(), server.port(), trusting);
    EXPECT_TRUE(client.connected()) << client.error();
  }
  // The same names again: nothing changes. Other names: a new server certificate from the same
  // authority, so that a phone that trusts it need do nothing.
  makeHomeCertificate(folder, {"127.0.0.1", "game.home"});
  EXPECT_EQ(readFile(folder / "server.pem"), first);
  // One name stays and one is replaced, so a partial match with the earlier names must still lead
  // to a new server certificate.
  makeHomeCertificate(folder, {"127.0.0.1", "10.1.2.3"});
  EXPECT_EQ(readFile(folder / "ca.pem"), authority);
  EXPECT_NE(readFile(folder / "server.pem"), first);
  // The file lists the names in argument order, each address prefixed with IP:, joined by commas
  // and ended by a newline; game.home must be gone.
  EXPECT_EQ(readFile(folder / "server.names"), "IP:127.0.0.1,IP:10.1.2.3\n");
}

}  // namespace
}  // namespace velmora::test
