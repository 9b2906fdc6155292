// Two headless clients play each other through a real velmora-server: each client is its own
// process with its own profile, driven by an automation script on the wall clock. One match is
// also played through a whole fleet: three instances behind the front, on PostgreSQL.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FleetProcess.h"
#include "support/ServerProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::FleetProcess;
using velmora::test::ServerProcess;
using velmora::test::Subprocess;
using velmora::test::TempDir;

const std::filesystem::path kScripts = std::filesystem::path(VELMORA_SOURCE_ROOT) / "tests/e2e/scripts";

// The client always talks to port 8080, so each server gets a loopback address of its own.
std::string freshLoopbackHost() {
  static std::atomic<int> counter{0};
  const int n = counter++;
  const int pid = static_cast<int>(getpid());
  return "127.1." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250 + n) % 250);
}

// Short timings keep the scenarios quick; the opponent limit stays well above the own limit
// so that a slow machine never forfeits a player who is about to move.
const std::vector<std::string> kQuickTimings = {
    "--delay-load-opponent-list", "1", "--delay-state-waiting-opponent", "0.5",
    "--my-timer-limit",           "6", "--opponent-timer-limit",         "12"};

// The server holds a poll whose answer the device already has until the game changes (three
// seconds at most, by default); these fixtures play with that, and without it.
class TwoPlayers : public ::testing::Test {
 protected:
  void SetUp() override { startServer(kQuickTimings); }
  void startServer(std::vector<std::string> args) {
    ServerProcess::Options options;
    options.binary = VELMORA_SERVER_BIN;
    options.listen = freshLoopbackHost() + ":8080";
    options.args = std::move(args);
    server = std::make_unique<ServerProcess>(options);
    host = server->host();
  }

  std::unique_ptr<Subprocess> startClient(const std::string& name, const std::string& script) {
    Subprocess::Options options;
    options.program = VELMORA_CLIENT_BIN;
    options.args = {"--headless", "--realtime",          "--script", (kScripts / script).string(),
                    "--profile",  (dir / name).string(), "--server", scheme + host,
                    "--assets",   VELMORA_ASSETS_DIR};
    options.args.insert(options.args.end(), clientArgs.begin(), clientArgs.end());
    options.env = {{"VELMORA_CREDENTIALS", "file"}};
    options.unsetEnv = {"VELMORA_SERVER", "DISPLAY"};
    options.outputFile = dir / (name + ".log");
    return std::make_unique<Subprocess>(options);
  }

  static void expectSuccess(Subprocess& client, const std::string& name) {
    auto status = client.wait(300s);
    ASSERT_TRUE(status.has_value()) << name << " did not finish:\n" << client.output();
    EXPECT_TRUE(status->exitedWith(0)) << name << ": " << status->describe() << "\n" << client.output();
  }

  TempDir dir{"velmora-e2e"};
  std::string host;  // the server the clients talk to, on port 8080
  std::string scheme;  // "https://" when the server speaks TLS
  std::vector<std::string> clientArgs;  // further options of both clients
  std::unique_ptr<ServerProcess> server;
};

// The same players with every poll answered at once, as a server without held polls does:
// the devices then poll on the delay the server hands out, whatever it is.
class TwoPlayersWithoutHeldPolls : public TwoPlayers {
 protected:
  void SetUp() override {
    std::vector<std::string> args = kQuickTimings;
    args.insert(args.end(), {"--poll-hold", "0"});
    startServer(args);
  }
};

// The same players on the server's own poll delay, the one it hands out with its held polls
// (the next poll a tenth of a second after an answer).
class TwoPlayersOnTheDefaultPollDelay : public TwoPlayers {
 protected:
  void SetUp() override {
    std::vector<std::string> args = kQuickTimings;
    args.erase(args.begin() + 2, args.begin() + 4);  // "--delay-state-waiting-opponent", "0.5"
    startServer(args);
  }
};

// The same players over HTTPS, the server's certificate from an authority the clients are
// told to trust.
class TwoPlayersOverTls : public TwoPlayers {
 protected:
  void SetUp() override {
    host = freshLoopbackHost();
    velmora::test::TestCertificate certificate = authority.issue("server", {host});
    ServerProcess::Options options;
    options.binary = VELMORA_SERVER_BIN;
    options.listen = host + ":8080";
    options.args = kQuickTimings;
    options.tls = ServerProcess::Options::Tls{certificate.certificate, certificate.key,
                                              authority.certificate()};
    server = std::make_unique<ServerProcess>(options);
    scheme = "https://";
    clientArgs = {"--ca-file", authority.certificate().string()};
  }
  velmora::test::TestCertificateAuthority authority;
};

// The same players, but the server is a fleet: any request may reach any instance.
class TwoPlayersThroughAFleet : public TwoPlayers {
 protected:
  void SetUp() override {
    FleetProcess::Options options;
    options.script = std::filesystem::path(VELMORA_SOURCE_ROOT) / "scripts/fleet";
    options.serverBinary = VELMORA_SERVER_BIN;
    options.listen = freshLoopbackHost() + ":8080";
    options.serverFlags = kQuickTimings;
    options.serverFlags.insert(options.serverFlags.end(), {"--threads", "2"});
    fleet = std::make_unique<FleetProcess>(options);
    host = fleet->host();
  }
  void TearDown() override {
    velmora::test::ExitStatus status = fleet->stop();
    EXPECT_TRUE(status.exitedWith(0)) << status.describe() << "\n" << fleet->output();
  }
  std::unique_ptr<FleetProcess> fleet;
};

TEST_F(TwoPlayers, PlayAWholeGameThenARematchWithRolesSwappedAndBothSeeTheScores) {
  auto alice = startClient("alice", "match-alice.txt");
  // bob registers once alice's game can be listed
  auto bob = startClient("bob", "match-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
}

TEST_F(TwoPlayersWithoutHeldPolls, PlayAWholeGameThenARematchWithRolesSwappedAndBothSeeTheScores) {
  auto alice = startClient("alice", "match-alice.txt");
  auto bob = startClient("bob", "match-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
}

TEST_F(TwoPlayersOnTheDefaultPollDelay, PlayAWholeGameThenARematchWithRolesSwappedAndBothSeeTheScores) {
  auto alice = startClient("alice", "match-alice.txt");
  auto bob = startClient("bob", "match-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
  // The waiting devices' polls were held: answered a while after they came, not at once.
  const std::string log = server->log();
  int polls = 0, held = 0;
  for (std::size_t at = log.find("command=getGameData"); at != std::string::npos;
       at = log.find("command=getGameData", at + 1)) {
    ++polls;
    const std::size_t latency = log.find("latency_ms=", at);
    if (latency != std::string::npos && std::stod(log.substr(latency + 11, 12)) >= 200) ++held;
  }
  EXPECT_GT(held, 0) << polls << " polls, none held";
}

TEST_F(TwoPlayersOverTls, PlayAWholeGameThenARematchWithRolesSwappedAndBothSeeTheScores) {
  auto alice = startClient("alice", "match-alice.txt");
  auto bob = startClient("bob", "match-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
  // Every request of the match went over TLS: the server never saw a plain one.
  EXPECT_EQ(server->log().find("HTTPS only"), std::string::npos) << server->log();
}

TEST_F(TwoPlayersThroughAFleet, PlayAWholeGameThenARematchWithRolesSwappedAndBothSeeTheScores) {
  auto alice = startClient("alice", "match-alice.txt");
  auto bob = startClient("bob", "match-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
}

TEST_F(TwoPlayers, APlayerWhoGoesHomeMidGameForfeits) {
  auto alice = startClient("alice", "leave-alice.txt");
  auto bob = startClient("bob", "leave-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
}

TEST_F(TwoPlayers, AnIdlePlayersMoveIsMadeForThem) {
  auto alice = startClient("alice", "idle-alice.txt");
  auto bob = startClient("bob", "idle-bob.txt");
  expectSuccess(*alice, "alice");
  expectSuccess(*bob, "bob");
}

TEST_F(TwoPlayers, AVanishedPlayerIsForfeitedByTheOpponentTimerAndTheServerAgrees) {
  auto alice = startClient("alice", "vanish-alice.txt");
  auto bob = startClient("bob", "vanish-bob.txt");
  // Once bob has joined and moved, his process goes away without a word, as a phone that loses
  // power.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (bob->output().find("bob: joined") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "bob never joined:\n" << bob->output();
    ASSERT_TRUE(bob->running()) << "bob ended early:\n" << bob->output();
    std::this_thread::sleep_for(100ms);
  }
  bob->kill();
  expectSuccess(*alice, "alice");
}

}  // namespace
