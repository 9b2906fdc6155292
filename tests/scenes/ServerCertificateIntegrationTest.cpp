// The client against a real velmora-server that speaks HTTPS with a certificate of a test
// authority: trusted through --ca-file the menu goes online and a player registers; not
// trusted (the system's authorities only, another authority, an unreadable authorities file,
// a certificate that names another host) the player reads why where they look: the menu's
// status label, the login screen's message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "net/HTTPClient.h"
#include "net/ServerAnswer.h"
#include "scenes/LogInNRegister.h"
#include "scenes/MainMenu.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TestCertificates.h"
#include "support/engine/EngineFixture.h"

namespace {

using velmora::test::ServerProcess;
using velmora::test::TestCertificate;
using velmora::test::TestCertificateAuthority;

const char* const kUntrusted = "Server Status: Certificate not trusted";

class ServerCertificateTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    setenv("VELMORA_CREDENTIALS", "file", 1);
    HTTPClient::clearSessionToken();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    HTTPClient::clearSessionToken();
  }

  // A server on a loopback address of its own, port 8080 as the client expects, whose
  // certificate names names (the address itself when empty).
  std::unique_ptr<ServerProcess> startServer(std::vector<std::string> names = {}) {
    const std::string host = velmora::test::ScriptedHttpServer::nextLoopbackAddress();
    if (names.empty()) names = {host};
    TestCertificate certificate = authority.issue("server-" + host, names);
    ServerProcess::Options options;
    options.binary = std::string(VELMORA_BINARY_ROOT) + "/server/velmora-server";
    options.listen = host + ":8080";
    // The fixture's readiness check trusts anything: a certificate for other names is a
    // case of its own here.
    options.tls = ServerProcess::Options::Tls{certificate.certificate, certificate.key, {}};
    return std::make_unique<ServerProcess>(options);
  }

  // The next run of the game, pointed at server over HTTPS with the given further options.
  void startClient(const ServerProcess& server, std::map<std::string, std::string> extra) {
    extra["server"] = "https://" + server.host();
    resetWith(std::move(extra));
  }

  static engine::Label* label(const char* name) { return dynamic_cast<engine::Label*>(find(name)); }
  static engine::Button* button(const char* name) {
    return dynamic_cast<engine::Button*>(find(name));
  }
  static engine::EditBox* box(const char* name) {
    return dynamic_cast<engine::EditBox*>(find(name));
  }
  // Frames until the login screen has its answer (its controls are back, or it hands over).
  static void awaitLoginAnswer() {
    ASSERT_TRUE(engine::advanceUntil(
        30,
        [] { return engine::sceneManager().inTransition() || button("logInButton")->isEnabled(); },
        false));
  }

  TestCertificateAuthority authority;
};

TEST_F(ServerCertificateTest, TrustedThroughItsAuthorityTheMenuGoesOnlineAndAPlayerRegisters) {
  std::unique_ptr<ServerProcess> server = startServer();
  startClient(*server, {{"ca-file", authority.certificate().string()}});
  run(MainMenu::createScene());
  advance(0.1);
  EXPECT_EQ(label("serverStatusLabel")->text(), "Server Status: Online");
  EXPECT_TRUE(button("onlineButton")->isEnabled());

  run(LogInNRegister::createScene());
  box("nickname4RegisterEditbox")->setText("alice");
  box("emailEditbox")->setText("alice@example.org");
  box("password4RegisterEditbox")->setText("s3cret");
  box("passwordConfirm4RegisterEditbox")->setText("s3cret");
  ASSERT_TRUE(click("registerButton"));
  awaitLoginAnswer();
  ASSERT_TRUE(engine::advanceUntil(5, [] { return !engine::sceneManager().inTransition(); }, false));
  EXPECT_EQ(running()->className(), "OnlinePlayers");
  EXPECT_TRUE(HTTPClient::hasSessionToken());
}

TEST_F(ServerCertificateTest, AnUntrustedCertificateIsToldOnTheMenuAndTheLoginScreen) {
  std::unique_ptr<ServerProcess> server = startServer();
  std::unique_ptr<ServerProcess> misnamed = startServer({"elsewhere.example"});
  TestCertificateAuthority stranger;
  struct Case {
    const char* what;
    const ServerProcess* server;
    std::map<std::string, std::string> extra;
  };
  const std::vector<Case> cases = {
      {"the system's authorities only", server.get(), {}},
      {"another authority", server.get(), {{"ca-file", stranger.certificate().string()}}},
      {"an authorities file that is not there",
       server.get(),
       {{"ca-file", (profile_.path() / "missing.pem").string()}}},
      {"a certificate for another name",
       misnamed.get(),
       {{"ca-file", authority.certificate().string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startClient(*c.server, c.extra);
    run(MainMenu::createScene());
    advance(0.1);
    EXPECT_EQ(label("serverStatusLabel")->text(), kUntrusted);
    EXPECT_FALSE(button("onlineButton")->isEnabled());
    EXPECT_FALSE(button("scoreButton")->isEnabled());
    advance(2.5);  // the next probe is refused the same way
    EXPECT_EQ(label("serverStatusLabel")->text(), kUntrusted);

    // The login screen says it for a log-in and for a registration (whose server that is away
    // is not reported at all).
    run(LogInNRegister::createScene());
    box("nicknameEditbox")->setText("alice");
    box("passwordEditbox")->setText("s3cret");
    ASSERT_TRUE(click("logInButton"));
    awaitLoginAnswer();
    EXPECT_EQ(label("resultLabel")->text(), net::kCertificateErrorText);
    box("nickname4RegisterEditbox")->setText("bob");
    box("emailEditbox")->setText("bob@example.org");
    box("password4RegisterEditbox")->setText("s3cret");
    box("passwordConfirm4RegisterEditbox")->setText("s3cret");
    ASSERT_TRUE(click("registerButton"));
    awaitLoginAnswer();
    EXPECT_EQ(label("resultLabel")->text(), net::kCertificateErrorText);
    EXPECT_EQ(running()->className(), "LogInNRegister");
  }
}

TEST_F(ServerCertificateTest, APlainServerAwayOrSpeakingHttpIsNotCalledUntrusted) {
  std::unique_ptr<ServerProcess> server = startServer();
  // https:// to a plain HTTP port (a scripted server) and http:// to the TLS port: neither is a
  // certificate the player could trust, so the menu keeps its offline text.
  velmora::test::ScriptedHttpServer plain;
  for (const std::string& address : {"https://" + plain.address(), "http://" + server->host()}) {
    SCOPED_TRACE(address);
    resetWith({{"server", address}, {"ca-file", authority.certificate().string()}});
    run(MainMenu::createScene());
    advance(0.1);
    EXPECT_EQ(label("serverStatusLabel")->text(), "Server Status: Offline");
    EXPECT_FALSE(button("onlineButton")->isEnabled());
  }
}

}  // namespace
