// How many connections the server holds: it raises its open-file limit at start-up and says
// so, and at its connection limit a new client takes the place of the longest idle one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WireFixture.h"

namespace velmora::test {
namespace {

TEST_P(WireTest, StartUpRaisesTheSoftOpenFileLimitToTheHardLimitAndLogsIt) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  if (inherited.rlim_max == RLIM_INFINITY || inherited.rlim_max <= 256)
    GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // The server inherits a soft limit well below the hard one, as from a login shell.
  rlimit lowered = inherited;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  try {
    startServer();
  } catch (...) {
    setrlimit(RLIMIT_NOFILE, &inherited);
    throw;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &inherited), 0);
  const std::string hard = std::to_string(inherited.rlim_max);
  EXPECT_NE(server->log().find("open-file limit " + hard + " (hard " + hard + ")"),
            std::string::npos)
      << server->log();
}

TEST_P(WireTest, AtTheConnectionLimitANewClientClosesTheLongestIdleConnection) {
  startServer({"--max-connections", "3"});
  std::vector<std::unique_ptr<WireClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<WireClient>(server->host(), server->port()));
    std::optional<HttpAnswer> answer = idle.back()->command("getDefinitions4OnlineMode", {});
    ASSERT_TRUE(answer && answer->status == 200);
    // Distinct idle times, oldest first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  WireClient newcomer(server->host(), server->port());
  std::optional<HttpAnswer> answer = newcomer.command("getDefinitions4OnlineMode", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(idle[0]->waitForClose(std::chrono::seconds(10)))
      << "the longest idle connection stays open";
  // The others keep their connections and are answered on them.
  for (int i = 1; i < 3; ++i) {
    std::optional<HttpAnswer> again = idle[i]->command("getDefinitions4OnlineMode", {});
    ASSERT_TRUE(again) << "connection " << i;
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(idle[i]->connectionsOpened(), 1) << "connection " << i << " was closed";
  }
  EXPECT_EQ(newcomer.command("getDefinitions4OnlineMode", {})->status, 200);
  EXPECT_EQ(newcomer.connectionsOpened(), 1);
}

// Clients that send part of a request and then trickle or stall hold their connections until
// the read time-out. At the limit they go first, oldest first, whatever they have sent: new
// clients are served, and a player who keeps polling keeps the connection it has.
TEST_P(WireTest, AtTheConnectionLimitHalfSentRequestsMakeRoomForNewClients) {
  constexpr int kLimit = 12;
  startServer({"--max-connections", std::to_string(kLimit)});
  WireClient player(server->host(), server->port());
  ASSERT_EQ(player.command("getDefinitions4OnlineMode", {})->status, 200);
  std::vector<std::unique_ptr<WireClient>> stalled;
  for (int i = 0; i < kLimit - 1; ++i) {
    stalled.push_back(std::make_unique<WireClient>(server->host(), server->port()));
    ASSERT_TRUE(stalled.back()->sendRaw("GET /QuorvixServer/hola.data?params=%7B HTTP/1.1\r\nHost: x\r\nX-"));
    ASSERT_TRUE(stalled.back()->waitUntilAcknowledged(std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // distinct ages, oldest first
  }
  // The server holds kLimit connections now. Each newcomer takes the place of the oldest stalled
  // request, never of the player, who polls in between.
  std::vector<std::unique_ptr<WireClient>> newcomers;  // kept open, so that each needs a place
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(player.command("getDefinitions4OnlineMode", {})->status, 200) << "round " << round;
    newcomers.push_back(std::make_unique<WireClient>(server->host(), server->port()));
    std::optional<HttpAnswer> answer = newcomers.back()->command("getDefinitions4OnlineMode", {});
    ASSERT_TRUE(answer) << "round " << round << ": a new client was not served";
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(stalled[round]->waitForClose(std::chrono::seconds(5))) << "stalled request " << round << " stays open";
  }
  EXPECT_EQ(player.connectionsOpened(), 1) << "the polling player's connection was closed";
  // The younger stalled requests are still open: only as many went as newcomers came.
  for (int i = 6; i < kLimit - 1; ++i) {
    EXPECT_FALSE(stalled[i]->waitForClose(std::chrono::milliseconds(50))) << "stalled request " << i;
  }
}

}  // namespace
}  // namespace velmora::test
