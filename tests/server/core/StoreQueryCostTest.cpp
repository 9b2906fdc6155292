// The cost of every statement a request runs stays the same when the database holds many more
// games, moves and players: each lookup is a search bounded by what it asks for, never a walk
// over one player's history or over every player. The work is counted in SQLite's own
// virtual-machine steps per run of each statement (no timing), over one round of every command
// played first on a small database and then on one grown a hundredfold.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "ServiceFixture.h"

namespace velmora::server::test {
namespace {

class StoreQueryCostTest : public ServiceFixture {
 protected:
  static constexpr std::int64_t kDayMs = 86'400'000;

  // Players with a result, so that the score table is full (100 rows) in both measurements.
  void addRankedPlayers(const std::string& prefix, int count) {
    writeAndWait(store(), [&](StoreTransaction& tx) {
      for (int i = 0; i < count; ++i) {
        PlayerRecord p;
        p.nickname = prefix + std::to_string(i);
        p.nicknameKey = p.nickname;
        p.email = p.nickname + "@example.org";
        p.passwordHash = "$argon2id$placeholder";
        p.createdAt = now() - kDayMs;
        auto id = tx.insertPlayer(p);
        ASSERT_TRUE(id);
        tx.addResult(*id, 1 + i % 7, i % 5, i % 3);
      }
      tx.commit();
    });
  }

  // A long history for the two players of the measured round, and many other players, games,
  // moves and failed log-ins, all ended well before the round so that no rule concerns them.
  void growDatabase(const TestPlayer& p, const TestPlayer& q) {
    writeAndWait(store(), [&](StoreTransaction& tx) {
      const std::int64_t old = now() - 30 * kDayMs;
      for (int i = 0; i < 4000; ++i) {
        PlayerRecord player;
        player.nickname = "other" + std::to_string(i);
        player.nicknameKey = player.nickname;
        player.email = player.nickname + "@example.org";
        player.passwordHash = "$argon2id$placeholder";
        player.createdAt = old;
        auto id = tx.insertPlayer(player);
        ASSERT_TRUE(id);
        if (i % 2 == 0) tx.addResult(*id, i % 4, 1 + i % 6, 0);  // half of them never played
        tx.recordLoginFailure(player.nicknameKey, "", now() - 1000);
      }
      for (int i = 0; i < 3000; ++i) {
        // Withdrawn lobby games of p, and finished games between p and q with all their moves.
        GameRecord g;
        g.player1 = i % 3 == 0 ? q.id : p.id;
        g.player2 = i % 3 == 0 ? p.id : q.id;
        g.creator = g.player1;
        g.status = i % 2 == 0 ? GameStatus::Cancelled : GameStatus::Finished;
        g.result = 0;
        g.nextTurn = 10;
        g.createdAt = old + i;
        g.startedAt = old + i;
        g.endedAt = old + i + 1;
        auto id = tx.insertGame(g);
        ASSERT_TRUE(id);
        if (g.status != GameStatus::Finished) continue;
        for (int turn = 1; turn <= 9; ++turn) {
          const std::int64_t mover = turn % 2 == 1 ? g.player1 : g.player2;
          ASSERT_TRUE(tx.insertMove({*id, turn, mover, (turn - 1) % 3, (turn - 1) / 3, old + i}));
        }
      }
      tx.commit();
    });
  }

  std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock()().time_since_epoch())
        .count();
  }

  CommandResponse logIn(const TestPlayer& player, const std::string& digest) {
    return call("logIn", {{"nickname", player.nickname}, {"pass", digest}});
  }
  CommandResponse gameOver(const TestPlayer& asker, std::int64_t gameId, const TestPlayer& p1,
                           const TestPlayer& p2) {
    return call("gameOver",
                {{"gameId", std::to_string(gameId)},
                 {"playerId1", p1.idText()},
                 {"playerId2", p2.idText()},
                 {"result", "1"}},
                asker.token);
  }

  // One round of every command, as two players go from the lobby through a match, its end and
  // a rematch they abandon, with the timed rules run after it.
  void playRound(const TestPlayer& p, const TestPlayer& q) {
    EXPECT_EQ(refusal(call("getDefinitions4OnlineMode")), "");
    EXPECT_NE(refusal(logIn(p, digestOf("wrong"))), "");
    EXPECT_EQ(refusal(logIn(p, digestOf(p.nickname))), "");
    EXPECT_EQ(refusal(call("getScore")), "");
    EXPECT_EQ(refusal(call("getOpponents", {{"playerId", p.idText()}}, p.token)), "");
    const std::int64_t game = createGame(p);
    advanceMs(1000);
    EXPECT_EQ(refusal(call("getGameData", {{"gameId", std::to_string(game)}}, p.token)), "");
    EXPECT_EQ(refusal(join(q, game)), "");
    playToXWin(p, q, game);
    poll(game);
    EXPECT_EQ(refusal(gameOver(p, game, p, q)), "");
    EXPECT_EQ(refusal(gameOver(q, game, p, q)), "");
    auto first = parse(retry(p, game, p, q));
    auto second = parse(retry(q, game, p, q));
    ASSERT_EQ(second["errorCode"].GetInt(), 0);
    const std::int64_t rematch = second["id_game"].GetInt64();
    poll(rematch);
    EXPECT_EQ(refusal(leave(q, rematch, q, p)), "");
    EXPECT_EQ(refusal(leave(p, game, p, q)), "");
    advanceMs(1000);
    service().maintain();
  }

  // Steps per run of each statement that ran, by its text.
  std::map<std::string, SqliteStore::StatementCost> measure() {
    std::map<std::string, SqliteStore::StatementCost> costs;
    for (auto& cost : sqliteStore().takeStatementCosts()) {
      if (cost.runs > 0) costs[cost.sql] = cost;
    }
    return costs;
  }
};

TEST_P(StoreQueryCostTest, NoStatementCostsMoreWhenTheDatabaseHoldsManyMoreRows) {
  addRankedPlayers("ranked", 150);
  TestPlayer p = registerPlayer("pcreator");
  TestPlayer q = registerPlayer("qjoiner");
  playRound(p, q);  // prepares every statement
  measure();
  playRound(p, q);
  const auto small = measure();
  ASSERT_FALSE(small.empty());

  growDatabase(p, q);
  measure();
  playRound(p, q);
  const auto large = measure();

  std::ostringstream table;
  for (const auto& [sql, cost] : large) {
    auto before = small.find(sql);
    ASSERT_NE(before, small.end()) << "ran only on the large database: " << sql;
    const double stepsBefore = double(before->second.steps) / double(before->second.runs);
    const double stepsAfter = double(cost.steps) / double(cost.runs);
    table << stepsBefore << " -> " << stepsAfter << " steps per run: " << sql << "\n";
    // Every row a statement visits is a step, so a walk over a table or over one player's
    // games shows here (an ordered walk stopped by a LIMIT, as the score table's, does not grow).
    EXPECT_LE(stepsAfter, stepsBefore * 1.25 + 20) << sql;
  }
  std::cout << table.str();
}

// SQLite's own step counts; PostgreSQL's plans are read by PostgresStoreTest.
INSTANTIATE_TEST_SUITE_P(Stores, StoreQueryCostTest,
                         ::testing::Values(velmora::test::StoreKind::Sqlite),
                         velmora::test::storeKindName);

}  // namespace
}  // namespace velmora::server::test
