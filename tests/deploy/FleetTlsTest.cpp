// A fleet whose front ends TLS (scripts/fleet --tls-cert --tls-key): HTTPS with the same
// protocol floor as a single server, the game's commands through it to the plain instances
// behind, and plain HTTP sent to the front closed at once.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "server/wire/WireClient.h"
#include "support/FleetProcess.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"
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
  FleetProcess fleet(options);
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
