// Durability under load: the server is killed with SIGKILL while many clients' moves are being
// committed together, and after the restart every move it acknowledged is there, in order, and
// nothing it was never sent. A move sent but not answered when the server died may be either
// there or not, and nothing after it is.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WireFixture.h"

namespace velmora::test {
namespace {

// Nine moves that fill the board without a line, so that every game takes all nine.
constexpr std::array<std::array<int, 2>, 9> kDraw = {
    {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 2}}};

struct PlayedGame {
  std::int64_t id = 0;
  WirePlayer x;
  WirePlayer o;
  int acknowledged = 0;  // moves answered as recorded
  int sent = 0;          // moves sent (one more than acknowledged when the server died meanwhile)
};

TEST_P(WireTest, EveryMoveAcknowledgedBeforeASigkillUnderLoadIsThereAfterTheRestart) {
  startServer({"--opponent-timer-limit", "100000"});
  constexpr int kClients = 16;
  constexpr int kGamesEach = 12;
  std::vector<std::vector<PlayedGame>> games(kClients);
  for (int c = 0; c < kClients; ++c) {
    // One pair of players per client, in several running games at once.
    const WirePlayer x = addPlayer("mover" + std::to_string(c) + "x");
    const WirePlayer o = addPlayer("mover" + std::to_string(c) + "o");
    for (int g = 0; g < kGamesEach; ++g) {
      PlayedGame game;
      game.x = x;
      game.o = o;
      game.id = runningGame(game.x, game.o);
      ASSERT_NE(game.id, 0);
      games[c].push_back(game);
    }
  }

  // Each client plays its games turn after turn over one keep-alive connection until the
  // server goes away; the moves of all clients meet in the same commits.
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      WireClient client(server->host(), server->port());
      for (int turn = 1; turn <= 9; ++turn) {
        for (PlayedGame& game : games[c]) {
          const WirePlayer& mover = turn % 2 == 1 ? game.x : game.o;
          const WirePlayer& next = turn % 2 == 1 ? game.o : game.x;
          game.sent = turn;
          std::optional<HttpAnswer> answer =
              client.command("makeMovement",
                             {{"gameId", std::to_string(game.id)},
                              {"xPosition", std::to_string(kDraw[turn - 1][0])},
                              {"yPosition", std::to_string(kDraw[turn - 1][1])},
                              {"playerId", std::to_string(mover.id)},
                              {"nextPlayerId", std::to_string(next.id)},
                              {"turn", std::to_string(turn)}},
                             mover.token);
          if (!answer) return;  // the server has gone
          ASSERT_EQ(answer->status, 200) << answer->body;
          ASSERT_EQ(answer->body.find("error_message"), std::string::npos) << answer->body;
          game.acknowledged = turn;
          acknowledged.fetch_add(1);
        }
      }
    });
  }
  // Killed in the middle of the load, well before the clients could finish.
  while (acknowledged.load() < kClients * kGamesEach * 3) std::this_thread::yield();
  EXPECT_TRUE(server->kill().killedBy(SIGKILL));
  for (auto& client : clients) client.join();
  ASSERT_LT(acknowledged.load(), kClients * kGamesEach * 9) << "the load ended before the kill";

  server->restart();
  for (const auto& played : games) {
    for (const PlayedGame& game : played) {
      HttpAnswer data = send("getGameData", {{"gameId", std::to_string(game.id)}});
      rapidjson::Document json = data.json();
      ASSERT_TRUE(json.IsObject() && json["movements"].IsArray()) << data.body;
      const int kept = static_cast<int>(json["movements"].Size());
      EXPECT_GE(kept, game.acknowledged) << "an acknowledged move was lost in game " << game.id;
      EXPECT_LE(kept, game.sent) << "a move never sent appeared in game " << game.id;
      for (int i = 0; i < kept && i < 9; ++i) {
        const rapidjson::Value& move = json["movements"][i].MemberBegin()->value;
        const WirePlayer& mover = i % 2 == 0 ? game.x : game.o;
        EXPECT_EQ(std::string(move[0]["player"].GetString()), std::to_string(mover.id));
        EXPECT_EQ(move[1]["position"][0].GetInt(), kDraw[i][0]);
        EXPECT_EQ(move[1]["position"][1].GetInt(), kDraw[i][1]);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::test
