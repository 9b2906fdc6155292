// Held polls against the real binary on loopback, on both stores: a poll whose answer the
// device already has waits on its connection until the opponent's move commits, or its time
// runs out; SIGTERM answers it at once; a client that hangs up drops it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "WireFixture.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WireHeldPollTest : public WireTest {
 protected:
  void SetUp() override {
    // A long hold, so that an answer before it runs out can only be the game's change.
    startServer({"--poll-hold", "4000"});
    alice = addPlayer("alice");
    bob = addPlayer("bob");
    game = runningGame(alice, bob);
  }

  std::map<std::string, std::string> gameParams() const { return {{"gameId", std::to_string(game)}}; }
  // Sends bob's poll on his own connection without waiting for its answer.
  void sendPoll(WireClient& connection) {
    ASSERT_TRUE(connection.sendRaw("GET " + gameTarget(requestJson("getGameData", gameParams())) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bob.token + "\r\n\r\n"));
  }
  // The metrics page's gauge of held polls.
  long heldPolls() {
    HttpAnswer page = WireClient(server->host(), server->port()).get("/metrics").value_or(HttpAnswer{});
    const std::string name = "\nvelmora_held_polls ";
    const std::size_t at = page.body.find(name);
    return at == std::string::npos ? -1 : std::stol(page.body.substr(at + name.size()));
  }
  bool waitForHeld(long count) {
    const auto end = Clock::now() + 10s;
    while (heldPolls() != count && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return heldPolls() == count;
  }

  WirePlayer alice, bob;
  std::int64_t game = 0;
};

TEST_P(WireHeldPollTest, AHeldPollAnswersWithTheOpponentsMoveAsSoonAsItCommits) {
  // The devices are told to poll again soon after an answer: the server holds what is not news.
  EXPECT_DOUBLE_EQ(send("getDefinitions4OnlineMode", {}).json()["delay_state_waiting_opponent"].GetDouble(), 0.1);
  // Bob's device has the state its join made, X to move: its first poll waits for the move.
  WireClient bobs(server->host(), server->port());
  sendPoll(bobs);
  ASSERT_TRUE(waitForHeld(1));
  EXPECT_FALSE(bobs.readAnswer(200ms)) << "nothing changed: the poll waits";

  const auto moved = Clock::now();
  HttpAnswer move = send("makeMovement",
                         {{"gameId", std::to_string(game)},
                          {"xPosition", "1"},
                          {"yPosition", "2"},
                          {"playerId", std::to_string(alice.id)},
                          {"nextPlayerId", std::to_string(bob.id)},
                          {"turn", "1"}},
                         alice.token);
  ASSERT_EQ(move.status, 200) << move.body;
  std::optional<HttpAnswer> woken = bobs.readAnswer(3s);
  ASSERT_TRUE(woken) << "the move did not answer the held poll before its time ran out";
  EXPECT_LT(Clock::now() - moved, 3s);
  rapidjson::Document doc = woken->json();
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
  ASSERT_EQ(doc["movements"].Size(), 1u);
  EXPECT_EQ(waitForHeld(0), true);
  // The connection goes on as any keep-alive connection.
  EXPECT_TRUE(bobs.command("getGameData", gameParams()).has_value());
  EXPECT_EQ(bobs.connectionsOpened(), 1);
}

TEST_P(WireHeldPollTest, AHeldPollAnswersTheSameStateWhenItsTimeRunsOut) {
  std::optional<HttpAnswer> first = WireClient(server->host(), server->port()).command("getGameData", gameParams());
  ASSERT_TRUE(first);
  WireClient bobs(server->host(), server->port());
  const auto sent = Clock::now();
  std::optional<HttpAnswer> again = bobs.command("getGameData", gameParams(), bob.token);
  ASSERT_TRUE(again);
  EXPECT_GE(Clock::now() - sent, 3900ms);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
}

TEST_P(WireHeldPollTest, SigtermAnswersEveryHeldPollAtOnce) {
  WireClient bobs(server->host(), server->port());
  sendPoll(bobs);
  ASSERT_TRUE(waitForHeld(1));
  const auto stopping = Clock::now();
  server->signal(SIGTERM);
  std::optional<HttpAnswer> answer = bobs.readAnswer(3s);
  ASSERT_TRUE(answer);
  EXPECT_LT(Clock::now() - stopping, 2s) << "answered by the stop, not by its time";
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("connection"), "close");
  std::optional<ExitStatus> status = server->process().wait(10s);
  ASSERT_TRUE(status) << server->log();
  EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << server->log();
}

TEST_P(WireHeldPollTest, AClientThatHangsUpDropsItsHeldPoll) {
  {
    WireClient bobs(server->host(), server->port());
    sendPoll(bobs);
    ASSERT_TRUE(waitForHeld(1));
  }  // closed
  EXPECT_TRUE(waitForHeld(0)) << "the hold stayed after its client had gone";
}

// Off, or where the server cannot hear every change of its games (a SQLite file shared with
// other servers, PostgreSQL without views in memory), whatever --poll-hold says.
TEST_P(WireHeldPollTest, WithHoldingOffEveryPollAnswersAtOnceAndTheDevicesPollEveryTwoSeconds) {
  const std::vector<std::string> unheard = GetParam() == StoreKind::Sqlite
                                               ? std::vector<std::string>{"--poll-cache", "off"}
                                               : std::vector<std::string>{"--db-view-lease", "0"};
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"--poll-hold", "0"}, unheard}) {
    SCOPED_TRACE(flags[0]);
    server->stop();
    startServer(flags);
    HttpAnswer definitions = send("getDefinitions4OnlineMode", {});
    EXPECT_DOUBLE_EQ(definitions.json()["delay_state_waiting_opponent"].GetDouble(), 2.0);
    WireClient bobs(server->host(), server->port());
    for (int i = 0; i < 3; ++i) {
      const auto sent = Clock::now();
      ASSERT_TRUE(bobs.command("getGameData", gameParams(), bob.token));
      EXPECT_LT(Clock::now() - sent, 1s);
    }
  }
}

VELMORA_ON_EVERY_STORE(WireHeldPollTest);

}  // namespace
}  // namespace velmora::test
