// A fleet whose front ends TLS (scripts/fleet --tls-cert --tls-key): HTTPS with the same
// protocol floor as a single server, the game's commands through it to the plain instances
// behind, and plain HTTP sent to the front closed at once.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/wire/WireClient.h"
#include "support/FleetProcess.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TempDir.h"
#include "support/TlsClient.h"

namespace velmora::test {
namespace {

TEST(FleetTls, TheFrontServesHttpsToThePlainInstancesAndClosesPlainHttp) {
  TestCertificateAuthority authority;
  const std::string host = ScriptedHttpServer::nextLoopbackAddress();
  TestCertificate certificate = authority.issue("front", {host});
  FleetProcess::Options options;
  options.script = std::filesystem::path(VELMORA_SOURCE_ROOT) / "scripts/fleet";
  options.serverBinary = VELMORA_SERVER_BIN;
  options.instances = 2;
  options.listen = host + ":8080";
  options.tlsCertificate = certificate.certificate;
  options.tlsKey = certificate.key;
  // The machine's OpenSSL settings offer every key exchange, the costly ones first, as an
  // operator's own could: the front keeps to its own list all the same.
  TempDir settings;
  const std::filesystem::path configuration = settings.write(
      "openssl.cnf",
      "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_section\n[ssl_section]\n"
      "system_default = system_default_section\n[system_default_section]\n"
      "Groups = ffdhe8192:ffdhe2048:P-521:P-384:X448:X25519:P-256\n");
  ::setenv("OPENSSL_CONF", configuration.c_str(), 1);  // the fleet's processes inherit it
  std::unique_ptr<FleetProcess> started;
  try {
    started = std::make_unique<FleetProcess>(options);
  } catch (...) {
    ::unsetenv("OPENSSL_CONF");
    throw;
  }
  ::unsetenv("OPENSSL_CONF");
  FleetProcess& fleet = *started;
  EXPECT_NE(fleet.output().find("(HTTPS)"), std::string::npos) << fleet.output();

  TlsClient::Options trusting;
  trusting.caFile = authority.certificate();
  {
    TlsClient client(host, 8080, trusting);
    ASSERT_TRUE(client.connected()) << client.error();
    for (int i = 0; i < 3; ++i) {  // one kept connection, spread over the instances
      std::optional<std::string> answer =
          client.get(gameTarget(requestJson("getDefinitions4OnlineMode", {})));
      ASSERT_TRUE(answer);
      EXPECT_EQ(statusOf(*answer), 200) << *answer;
      EXPECT_NE(bodyOf(*answer).find("\"my_timer_limit\""), std::string::npos) << *answer;
    }
  }
  // A replayed hello for a costly key exchange costs the front nothing: it is refused.
  struct Exchange {
    const char* groups;  // the client's, best first
    const char* agreed;  // null: refused
  };
  for (const Exchange& exchange : std::vector<Exchange>{{"X25519", "x25519"},
                                                        {"P-256", "secp256r1"},
                                                        {"P-384", nullptr},
                                                        {"ffdhe8192", nullptr},
                                                        {"ffdhe8192:X25519", "x25519"}}) {
    TlsClient::Options offering = trusting;
    offering.minVersion = TLS1_3_VERSION;
    offering.groups = exchange.groups;
    TlsClient client(host, 8080, offering);
    EXPECT_EQ(client.connected(), exchange.agreed != nullptr) << exchange.groups << ": " << client.error();
    if (exchange.agreed != nullptr && client.connected()) {
      EXPECT_EQ(client.group(), exchange.agreed) << exchange.groups;
    }
  }

  TlsClient::Options old = trusting;
  old.maxVersion = TLS1_1_VERSION;
  old.ciphers = "DEFAULT@SECLEVEL=0";
  EXPECT_FALSE(TlsClient(host, 8080, old).connected());

  WireClient plain(host, 8080);
  ASSERT_TRUE(plain.sendRaw("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(plain.waitForClose(std::chrono::seconds(10)));
  EXPECT_TRUE(fleet.stop().exitedWith(0)) << fleet.output();
}

}  // namespace
}  // namespace velmora::test
