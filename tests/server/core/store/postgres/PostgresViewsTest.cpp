// Views of running games in memory on PostgreSQL, with two stores on one database as two
// instances of a fleet: a view is answered from memory while its store holds the game and its
// own lease, a write by the other store waits on its writer until the holder has let the view
// go (or could no longer answer from it), and no view is ever older than a committed write of
// its game.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "server/core/store/postgres/PostgresStore.h"
#include "support/PostgresServer.h"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using velmora::test::PostgresServer;

class PostgresViews : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = PostgresServer::shared().createDatabase();
    first_ = open();
    second_ = open();
    writeAndWait(*first_, [&](StoreTransaction& tx) {
      for (const char* name : {"alice", "bob"}) {
        PlayerRecord p;
        p.nickname = p.nicknameKey = name;
        p.email = std::string(name) + "@example.org";
        p.passwordHash = "$argon2id$placeholder";
        (name[0] == 'a' ? x_ : o_) = tx.insertPlayer(p).value_or(0);
      }
      GameRecord g;
      g.player1 = g.creator = g.currentPlayer = x_;
      g.player2 = o_;
      g.status = GameStatus::Running;
      game_ = tx.insertGame(g).value_or(0);
      tx.commit();
    });
    ASSERT_NE(game_, 0);
  }

  std::unique_ptr<PostgresStore> open(std::size_t poolSize = 4, std::chrono::milliseconds acquireTimeout = 2000ms) {
    PostgresStore::Options options;
    options.uri = uri_;
    options.poolSize = poolSize;
    options.acquireTimeout = acquireTimeout;
    options.viewLease = kLease;
    return std::make_unique<PostgresStore>(options);
  }

  // The next move of the game, handed to one store's writers as "makeMovement" hands it over;
  // the future is ready once the writer has answered it (after its commit).
  std::future<std::exception_ptr> handMove(Store& store, int column) {
    auto answered = std::make_shared<std::promise<std::exception_ptr>>();
    std::future<std::exception_ptr> future = answered->get_future();
    store.writeFor(
        game_,
        [this, column](StoreTransaction& tx) {
          std::optional<GameRecord> g = tx.gameForUpdate(game_);
          if (!g) return;
          const std::int64_t mover = g->currentPlayer;
          if (!tx.insertMove({game_, g->nextTurn, mover, column, 0, 0})) return;
          g->nextTurn += 1;
          g->currentPlayer = mover == x_ ? o_ : x_;
          tx.updateGame(*g);
          tx.commit();
        },
        [answered](std::exception_ptr error) { answered->set_value(error); });
    return future;
  }
  void move(Store& store, int column) { EXPECT_FALSE(handMove(store, column).get()); }

  int turnIn(Store& store) {
    std::optional<GameView> view = store.gameView(game_);
    EXPECT_TRUE(view);
    if (!view) return 0;
    EXPECT_EQ(view->moves.size(), static_cast<std::size_t>(view->game.nextTurn - 1));
    return view->game.nextTurn;
  }

  // The first column of the first row sql answers, as text ("" when there is none).
  std::string queryText(const std::string& sql) {
    PGconn* c = PQconnectdb(uri_.c_str());
    std::string value;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    return value;
  }

  static constexpr std::chrono::milliseconds kLease{600};
  std::string uri_;
  std::unique_ptr<PostgresStore> first_, second_;
  std::int64_t x_ = 0, o_ = 0, game_ = 0;
};

TEST_F(PostgresViews, AViewIsAnsweredFromMemoryWhileItsLeaseIsHeld) {
  EXPECT_EQ(turnIn(*first_), 1);
  // Behind every store's back: a view in memory does not see it, the database does.
  PostgresServer::execute(uri_, "UPDATE games SET next_turn = 1, result = 2 WHERE id = " +
                                    std::to_string(game_));
  EXPECT_EQ(first_->gameView(game_)->game.result, -1);
  EXPECT_EQ(second_->gameView(game_)->game.result, 2);
  // Still held a few leases later: the store renews it.
  std::this_thread::sleep_for(3 * kLease);
  EXPECT_EQ(first_->gameView(game_)->game.result, -1);
}

TEST_F(PostgresViews, AWriteOnAnotherInstanceWaitsForTheHolderAndIsSeenAtOnceAfterItsCommit) {
  EXPECT_EQ(turnIn(*first_), 1);
  EXPECT_EQ(turnIn(*first_), 1);
  const auto started = std::chrono::steady_clock::now();
  std::future<std::exception_ptr> answered = handMove(*second_, 0);
  // The wait is the writer's: the caller (an event loop in the server) goes on at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "the caller waited out the lease";
  EXPECT_FALSE(answered.get());
  const auto waited = std::chrono::steady_clock::now() - started;
  // The first store's very next poll, the moment the commit is through, shows the move.
  EXPECT_EQ(turnIn(*first_), 2) << "a view in memory was older than a committed move";
  EXPECT_EQ(turnIn(*second_), 2);
  EXPECT_LT(waited, kLease + 1s);
  // The write made the second store the holder: the first reads the database meanwhile, and
  // its own next write takes the view back in turn.
  EXPECT_FALSE(first_->viewInMemory(game_));
  ASSERT_TRUE(second_->viewInMemory(game_));
  move(*first_, 1);
  EXPECT_FALSE(second_->viewInMemory(game_)) << "the holder kept a view another store's write took back";
  EXPECT_EQ(turnIn(*second_), 3) << "a view in memory was older than a committed move";
  EXPECT_EQ(turnIn(*first_), 3);
}

// The holder's renewal, held up behind the write's row lock, comes through after the write:
// it must not give the view from before the write a new lease.
TEST_F(PostgresViews, AWriteOnAnotherInstanceEndsTheLeaseSoThatItIsNotRenewedPastTheWrite) {
  EXPECT_EQ(turnIn(*first_), 1);
  move(*second_, 0);
  std::this_thread::sleep_for(kLease);  // renewals come and go, and nobody polls the first store
  EXPECT_EQ(turnIn(*first_), 2) << "a view in memory was older than a committed move";
}

TEST_F(PostgresViews, AStoresOwnWriteIsInItsNextViewWithoutWaiting) {
  EXPECT_EQ(turnIn(*first_), 1);
  const auto started = std::chrono::steady_clock::now();
  move(*first_, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "a holder waited for itself";
  EXPECT_EQ(turnIn(*first_), 2);
  move(*first_, 1);
  EXPECT_EQ(turnIn(*first_), 3);
  EXPECT_EQ(turnIn(*second_), 3);
}

// An instance that keeps many views renews only its own lease: every view stays in memory over
// several leases, and no game's row is written to keep it.
TEST_F(PostgresViews, ManyViewsStayInMemoryWithoutAWriteOfTheirGames) {
  std::vector<std::int64_t> games;
  {
    writeAndWait(*first_, [&](StoreTransaction& tx) {
      for (int i = 0; i < 150; ++i) {
        GameRecord g;
        g.player1 = g.creator = g.currentPlayer = x_;
        g.player2 = o_;
        g.status = GameStatus::Running;
        games.push_back(tx.insertGame(g).value_or(0));
      }
      tx.commit();
    });
  }
  for (std::int64_t id : games) ASSERT_TRUE(first_->gameView(id));
  // A row's version changes with every write of it.
  const std::string versions =
      "SELECT string_agg(xmin::text, ',' ORDER BY id) FROM games WHERE id BETWEEN " +
      std::to_string(games.front()) + " AND " + std::to_string(games.back());
  const std::string before = queryText(versions);
  std::this_thread::sleep_for(3 * kLease);
  int kept = 0;
  for (std::int64_t id : games) kept += first_->viewInMemory(id) ? 1 : 0;
  EXPECT_EQ(kept, static_cast<int>(games.size()));
  EXPECT_EQ(queryText(versions), before) << "keeping the views wrote the games' rows";
}

// The holder's own move leaves the game's new state in memory: the poll right after it is not a
// read of the database (a change made behind the stores' backs stays unseen), and it shows the
// move. Another instance's write still ends that view.
TEST_F(PostgresViews, AHoldersOwnMoveLeavesTheNewStateInMemoryUntilAnotherInstanceWrites) {
  EXPECT_EQ(turnIn(*first_), 1);
  move(*first_, 0);
  const std::string id = std::to_string(game_);
  PostgresServer::execute(uri_, "UPDATE games SET result = 2 WHERE id = " + id);
  std::optional<GameView> view = first_->gameView(game_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->game.result, -1) << "the poll after the holder's move read the database";
  EXPECT_EQ(view->game.nextTurn, 2) << "the view in memory is older than the holder's move";
  ASSERT_EQ(view->moves.size(), 1u);
  EXPECT_EQ(view->moves[0].column, 0);
  EXPECT_EQ(view->moves[0].playerId, x_);
  ASSERT_TRUE(first_->viewInMemory(game_));
  EXPECT_EQ(first_->viewInMemory(game_)->game.nextTurn, 2);
  // Still the holder's after a few renewals, and its next move is kept likewise.
  PostgresServer::execute(uri_, "UPDATE games SET result = -1 WHERE id = " + id);
  std::this_thread::sleep_for(2 * kLease);
  move(*first_, 1);
  PostgresServer::execute(uri_, "UPDATE games SET result = 2 WHERE id = " + id);
  EXPECT_EQ(first_->gameView(game_)->game.result, -1);
  EXPECT_EQ(turnIn(*first_), 3);

  PostgresServer::execute(uri_, "UPDATE games SET result = -1 WHERE id = " + id);
  move(*second_, 2);
  EXPECT_FALSE(first_->viewInMemory(game_)) << "another instance's write left the old view in memory";
  EXPECT_EQ(turnIn(*first_), 4) << "a view in memory was older than a committed move";
  EXPECT_EQ(turnIn(*second_), 4);
}

// The holder's next move takes the game's moves from its view only while the locked row counts
// no move the view lacks: a move committed behind the holder's back (a writer that did not take
// the view back) is read before the holder plays on, and is in the state it keeps after.
TEST_F(PostgresViews, AHoldersMoveReadsTheMovesAgainWhenTheLockedRowCountsMoreThanItsView) {
  move(*first_, 0);
  ASSERT_TRUE(first_->viewInMemory(game_));
  const std::string id = std::to_string(game_);
  PostgresServer::execute(uri_, "INSERT INTO moves (game_id, turn, player_id, column_index, row_index, at) VALUES (" +
                                    id + ", 2, " + std::to_string(o_) + ", 1, 0, 0);"
                                    "UPDATE games SET next_turn = 3, current_player = " + std::to_string(x_) +
                                    " WHERE id = " + id);
  ASSERT_EQ(first_->viewInMemory(game_)->moves.size(), 1u) << "the view should still miss the move";
  move(*first_, 2);
  std::optional<GameView> view = first_->viewInMemory(game_);
  ASSERT_TRUE(view) << "the holder's own move should leave the new state in memory";
  EXPECT_EQ(view->game.nextTurn, 4);
  ASSERT_EQ(view->moves.size(), 3u) << "the move was based on a view older than a committed move";
  EXPECT_EQ(view->moves[1].column, 1);
  EXPECT_EQ(view->moves[1].playerId, o_);
  EXPECT_EQ(view->moves[2].column, 2);
  EXPECT_EQ(queryText("SELECT count(*) FROM moves WHERE game_id = " + id), "3");
}

// A move by a store that does not hold the game takes the view over: the holder lets it go
// before the commit, and the writer keeps the new state in memory (a change made behind the
// stores' backs is then seen by the old holder only).
TEST_F(PostgresViews, AMoveOnAnotherInstanceTakesTheViewOver) {
  EXPECT_EQ(turnIn(*second_), 1);
  move(*first_, 0);
  EXPECT_FALSE(second_->viewInMemory(game_));
  ASSERT_TRUE(first_->viewInMemory(game_));
  EXPECT_EQ(first_->viewInMemory(game_)->game.nextTurn, 2);
  PostgresServer::execute(uri_, "UPDATE games SET result = 2 WHERE id = " + std::to_string(game_));
  EXPECT_EQ(first_->gameView(game_)->game.result, -1);
  EXPECT_EQ(second_->gameView(game_)->game.result, 2);
  EXPECT_FALSE(second_->viewInMemory(game_)) << "two stores answer one game from memory";
}

// A holder that does not answer (a process stopped, or cut off from the database, whose lease
// row says how far it may still answer) is waited for as long as it could answer from memory,
// and no longer than a lease and its margin: a foreign write always gets through.
TEST_F(PostgresViews, AWriteWaitsForAHolderThatDoesNotAnswerOnlyAsLongAsItCouldAnswer) {
  struct Case {
    const char* holder;
    std::int64_t untilFromNowMs;  // the end of the holder's lease
    std::chrono::milliseconds atLeast, below;
  };
  const Case cases[] = {
      {"gone long ago", -60000, 0ms, kLease},
      {"lease ends soon", 300, 300ms, kLease + 1s},
      // Renews its lease but never lets the view go: a whole lease after the revocation, any
      // renewal it made since has read it.
      {"never lets go", 3600 * 1000, kLease, kLease + 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    const std::string now = "(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::bigint";
    PostgresServer::execute(uri_, std::string("INSERT INTO view_holders (holder, until) VALUES ('") + c.holder +
                                      "', " + now + " + " + std::to_string(c.untilFromNowMs) + "); " +
                                      "UPDATE games SET lease_holder = '" + c.holder + "' WHERE id = " +
                                      std::to_string(game_));
    const auto started = std::chrono::steady_clock::now();
    move(*first_, static_cast<int>(&c - cases));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, c.atLeast);
    EXPECT_LT(waited, c.below);
    EXPECT_TRUE(first_->viewInMemory(game_)) << "the writer did not take the view over";
  }
}

// The wait for a holder takes nothing from the pool: a writer whose store has every pool
// connection busy (here its only one, held by an open unit of work) still revokes the view,
// waits the holder out and commits.
TEST_F(PostgresViews, AWriteWaitsForTheHolderWithThePoolBusy) {
  EXPECT_EQ(turnIn(*first_), 1);
  ASSERT_TRUE(first_->viewInMemory(game_));
  second_ = open(1, 300ms);
  std::unique_ptr<StoreTransaction> busy = second_->beginRead();
  busy->playerById(x_);  // holds the pool's one connection from here on
  EXPECT_FALSE(handMove(*second_, 0).get()) << "the write failed while the pool was busy";
  busy.reset();
  EXPECT_EQ(turnIn(*first_), 2) << "a view in memory was older than a committed move";
}

// A store that closes ends its lease: another instance writes its games without waiting.
TEST_F(PostgresViews, AClosedStoresLeaseEndsWithIt) {
  EXPECT_EQ(turnIn(*first_), 1);
  const std::string holder = first_->leaseHolder();
  const std::string count = "SELECT COUNT(*) FROM view_holders WHERE holder = '" + holder + "'";
  EXPECT_EQ(queryText(count), "1");
  first_.reset();
  EXPECT_EQ(queryText(count), "0");
  move(*second_, 0);
  EXPECT_EQ(turnIn(*second_), 2);
}

// A move that ends the game leaves no view: ended games are read from the database.
TEST_F(PostgresViews, AMoveThatEndsTheGameKeepsNoView) {
  EXPECT_EQ(turnIn(*first_), 1);
  auto ended = std::make_shared<std::promise<std::exception_ptr>>();
  first_->writeFor(
      game_,
      [this](StoreTransaction& tx) {
        std::optional<GameRecord> g = tx.gameForUpdate(game_);
        if (!g || !tx.insertMove({game_, g->nextTurn, g->currentPlayer, 0, 0, 0})) return;
        g->nextTurn += 1;
        g->status = GameStatus::Finished;
        g->result = 1;
        tx.updateGame(*g);
        tx.commit();
      },
      [ended](std::exception_ptr error) { ended->set_value(error); });
  EXPECT_FALSE(ended->get_future().get());
  EXPECT_FALSE(first_->viewInMemory(game_));
  EXPECT_EQ(first_->gameView(game_)->game.status, GameStatus::Finished);
}

}  // namespace
}  // namespace velmora::server
