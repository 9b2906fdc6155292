// The PostgreSQL store's writers on a real server: the units of one game run in the order they
// were handed over, a batch of units is one commit and each is answered only after it, a unit
// that throws undoes only its own writes, and a transaction that loses a race (a serialization
// failure, a deadlock) is run again instead of failing.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/core/store/postgres/PgConnection.h"
#include "../StoreSeed.h"
#include "server/core/store/postgres/PostgresStore.h"
#include "support/PostgresServer.h"

namespace velmora::server {
namespace {

using velmora::test::PostgresServer;
using Unit = std::function<void(StoreTransaction&)>;

class PostgresWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = PostgresServer::shared().createDatabase();
    PostgresStore::Options options;
    options.uri = uri_;
    options.poolSize = 4;
    options.writers = 3;
    store_ = std::make_unique<PostgresStore>(options);
    player_ = addPlayer("alice");
  }

  // The store again, its writers' queues bounded by bound (the pool's too).
  void reopenWithBound(std::chrono::milliseconds bound) {
    store_.reset();
    PostgresStore::Options options;
    options.uri = uri_;
    options.poolSize = 4;
    options.writers = 3;
    options.acquireTimeout = bound;
    store_ = std::make_unique<PostgresStore>(options);
  }

  // Waits until the writers have caught up (their estimate near nothing).
  void waitUntilCaughtUp() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store_->writerWait() > std::chrono::milliseconds(50) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::int64_t addPlayer(const std::string& name) {
    std::int64_t id = 0;
    server::writeAndWait(*store_, [&](StoreTransaction& tx) {
      PlayerRecord p;
      p.nickname = p.nicknameKey = name;
      p.email = name + "@example.org";
      p.passwordHash = "$argon2id$placeholder";
      id = tx.insertPlayer(p).value();
      tx.commit();
    });
    return id;
  }

  std::int64_t newGame() {
    std::int64_t id = 0;
    server::writeAndWait(*store_, [&](StoreTransaction& tx) {
      GameRecord g;
      g.player1 = g.creator = player_;
      id = tx.insertGame(g).value();
      tx.commit();
    });
    return id;
  }

  // The database refuses the rows that a write (e.g. "UPDATE ON games") makes when condition
  // holds for them.
  void refuseWrites(const std::string& write, const std::string& condition) {
    PostgresServer::execute(uri_, "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " +
                                      condition + " THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$;"
                                      "CREATE TRIGGER refuse BEFORE " + write +
                                      " FOR EACH ROW EXECUTE FUNCTION refuse()");
  }

  std::int64_t lastPollAt(std::int64_t game) { return store_->gameView(game).value().game.lastPollAt; }

  // Sets the game's lobby mark, a plain write of its row.
  static void setMark(StoreTransaction& tx, std::int64_t game, std::int64_t mark) {
    auto g = tx.gameForUpdate(game).value();
    g.lastPollAt = mark;
    tx.updateGame(g);
  }

  // Hands unit over for game and waits for its answer.
  std::exception_ptr writeAndWait(std::int64_t game, Unit unit) {
    std::promise<std::exception_ptr> answered;
    store_->writeFor(game, std::move(unit), [&](std::exception_ptr e) { answered.set_value(e); });
    return answered.get_future().get();
  }

  // Holds the writer of game busy until release() so that what is handed over meanwhile forms
  // one batch.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    void release() {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
      changed.notify_all();
    }
  };
  void holdWriter(std::int64_t game, Gate& gate) {
    store_->writeFor(
        game,
        [&gate](StoreTransaction&) {
          std::unique_lock<std::mutex> lock(gate.mutex);
          gate.entered = true;
          gate.changed.notify_all();
          gate.changed.wait(lock, [&] { return gate.open; });
        },
        {});
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.entered; });
  }

  // Hands the units over for game while its writer is held, so that they form one batch, and
  // returns what each was answered.
  std::vector<std::exception_ptr> oneBatch(std::int64_t game, const std::vector<Unit>& units) {
    Gate gate;
    holdWriter(game, gate);
    std::vector<std::promise<std::exception_ptr>> answers(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      store_->writeFor(game, units[i], [&answers, i](std::exception_ptr e) { answers[i].set_value(e); });
    }
    gate.release();
    std::vector<std::exception_ptr> errors;
    for (auto& a : answers) errors.push_back(a.get_future().get());
    return errors;
  }

  std::string uri_;
  std::unique_ptr<PostgresStore> store_;
  std::int64_t player_ = 0;
};

TEST_F(PostgresWriters, UnitsOfOneGameRunInTheOrderTheyWereHandedOverWhileGamesRunSideBySide) {
  constexpr int kGames = 6;
  constexpr int kUnits = 150;
  std::vector<std::int64_t> games;
  for (int i = 0; i < kGames; ++i) games.push_back(newGame());
  const PgWriteStats before = store_->writeStats();
  std::mutex mutex;
  std::vector<std::vector<int>> ran(kGames);
  std::atomic<int> answered{0};
  std::vector<std::thread> handing;
  for (int g = 0; g < kGames; ++g) {
    handing.emplace_back([&, g] {
      for (int i = 1; i <= kUnits; ++i) {
        store_->writeFor(
            games[g],
            [&, g, i](StoreTransaction& tx) {
              // Each unit finds the mark its predecessor left, and leaves its own.
              auto row = tx.gameForUpdate(games[g]).value();
              {
                std::lock_guard<std::mutex> lock(mutex);
                ran[g].push_back(static_cast<int>(row.lastPollAt) * 1000 + i);
              }
              row.lastPollAt = i;
              tx.updateGame(row);
              tx.commit();
            },
            [&](std::exception_ptr e) {
              EXPECT_FALSE(e);
              answered.fetch_add(1);
            });
      }
    });
  }
  for (auto& t : handing) t.join();
  while (answered.load() < kGames * kUnits) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int g = 0; g < kGames; ++g) {
    std::vector<int> expected;
    for (int i = 1; i <= kUnits; ++i) expected.push_back((i - 1) * 1000 + i);
    EXPECT_EQ(ran[g], expected) << "game " << g;
    EXPECT_EQ(lastPollAt(games[g]), kUnits);
  }
  const PgWriteStats after = store_->writeStats();
  EXPECT_EQ(after.units - before.units, static_cast<std::uint64_t>(kGames * kUnits));
  EXPECT_LT(after.commits - before.commits, after.units - before.units)
      << "the units queued together share their commits";
}

// A writer's lock of a game that another transaction holds waits for it; once that one has
// committed a move, the unit sees the game and its moves as that commit left them, the move
// included, although the statement that took the lock began before the commit.
TEST_F(PostgresWriters, AUnitThatWaitedForAGamesLockSeesTheMoveCommittedMeanwhile) {
  const std::int64_t game = newGame();
  // Another instance's writer, say, holding the game's lock in a batch not yet committed.
  PostgresStore::Options options;
  options.uri = uri_;
  options.poolSize = 1;
  options.writers = 1;
  PostgresStore instance(options);
  test::HeldWriter other(instance, game, [&](StoreTransaction& tx) {
    GameRecord g = tx.gameForUpdate(game).value();
    ASSERT_TRUE(tx.insertMove({game, 1, player_, 1, 1, 0}));
    g.nextTurn = 2;
    tx.updateGame(g);
    tx.commit();
  });
  std::promise<std::pair<int, std::size_t>> seen;
  store_->writeFor(
      game,
      [&](StoreTransaction& tx) {
        const int nextTurn = tx.gameForUpdate(game).value().nextTurn;
        seen.set_value({nextTurn, tx.moves(game).size()});
      },
      {});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its lock waits meanwhile
  EXPECT_EQ(other.release(), nullptr);
  const auto [nextTurn, moves] = seen.get_future().get();
  EXPECT_EQ(nextTurn, 2);
  EXPECT_EQ(moves, 1u);
}

TEST_F(PostgresWriters, ABatchIsOneCommitAndEachUnitIsAnsweredOnlyAfterIt) {
  const std::int64_t game = newGame();
  const std::int64_t other = newGame();
  Gate gate;
  holdWriter(game, gate);
  const PgWriteStats before = store_->writeStats();
  constexpr int kUnits = 20;
  std::mutex mutex;
  std::vector<std::int64_t> seen;  // what another connection read as each unit was answered
  std::promise<void> all;
  for (int i = 1; i <= kUnits; ++i) {
    store_->writeFor(
        game,
        [=](StoreTransaction& tx) {
          setMark(tx, game, i);
          setMark(tx, other, i);
          tx.commit();
        },
        [&, i](std::exception_ptr e) {
          EXPECT_FALSE(e);
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back(lastPollAt(other));
          if (i == kUnits) all.set_value();
        });
  }
  gate.release();
  all.get_future().get();
  const PgWriteStats after = store_->writeStats();
  EXPECT_EQ(after.units - before.units, static_cast<std::uint64_t>(kUnits));
  EXPECT_EQ(after.commits - before.commits, 1u) << "the queued units shared one commit";
  // Even the first unit answered saw the last unit's write: the commit came before any answer.
  EXPECT_EQ(seen, std::vector<std::int64_t>(kUnits, kUnits));
}

TEST_F(PostgresWriters, AUnitThatThrowsUndoesOnlyItsOwnWritesAndHearsItsOwnError) {
  const std::int64_t game = newGame();
  const std::int64_t other = newGame();
  std::vector<std::exception_ptr> errors = oneBatch(
      game, {[=](StoreTransaction& tx) {
               setMark(tx, game, 111);
               tx.commit();
             },
             // A rule of the unit's own refuses after it wrote.
             [=](StoreTransaction& tx) {
               setMark(tx, game, 222);
               throw std::runtime_error("refused by the rules");
             },
             // A statement the database refuses (a move of a game that does not exist) leaves the
             // transaction aborted until the unit's savepoint is rolled back.
             [=](StoreTransaction& tx) {
               setMark(tx, other, 333);
               tx.insertMove({game + 1000, 1, 0, 0, 0, 0});
               tx.commit();
             },
             [=](StoreTransaction& tx) {
               setMark(tx, other, 444);
               tx.commit();
             }});
  EXPECT_FALSE(errors[0]);
  ASSERT_TRUE(errors[1]);
  EXPECT_THROW(std::rethrow_exception(errors[1]), std::runtime_error);
  ASSERT_TRUE(errors[2]);
  EXPECT_THROW(std::rethrow_exception(errors[2]), StoreError);
  EXPECT_FALSE(errors[3]);
  EXPECT_EQ(lastPollAt(game), 111);
  EXPECT_EQ(lastPollAt(other), 444);
}

// A write whose answer the writer does not wait for fails only once a later statement of the
// batch is answered: the failure still reaches the unit that sent it, and only that unit.
TEST_F(PostgresWriters, AWriteRefusedByTheDatabaseAfterItsUnitEndedFailsThatUnitAlone) {
  const std::int64_t game = newGame();
  const std::int64_t other = newGame();
  refuseWrites("UPDATE ON games", "NEW.last_poll_at = 333");
  auto mark = [](std::int64_t id, std::int64_t value) {
    return [=](StoreTransaction& tx) {
      setMark(tx, id, value);
      tx.commit();
    };
  };
  std::vector<std::exception_ptr> errors = oneBatch(game, {mark(game, 111), mark(other, 333), mark(other, 444)});
  EXPECT_FALSE(errors[0]);
  ASSERT_TRUE(errors[1]);
  EXPECT_THROW(std::rethrow_exception(errors[1]), StoreError);
  EXPECT_FALSE(errors[2]);
  EXPECT_EQ(lastPollAt(game), 111);
  EXPECT_EQ(lastPollAt(other), 444);
}

// A move goes to the database together with its game's update, as one statement whose answer
// the writer does not wait for. When the database refuses it, the unit that made the move fails
// alone: neither the move nor its game's new row is kept, and the batch's other moves are, those
// of the same game after it included.
TEST_F(PostgresWriters, AMoveTheDatabaseRefusesFailsItsUnitAloneWithItsGamesUpdate) {
  const std::int64_t game = newGame();
  const std::int64_t other = newGame();
  refuseWrites("INSERT ON moves", "NEW.column_index = 2");
  auto play = [this](std::int64_t id, int column) {
    return [=, this](StoreTransaction& tx) {
      GameRecord g = tx.gameForUpdate(id).value();
      if (!tx.insertMove({id, g.nextTurn, player_, column, 0, 0})) return;
      g.nextTurn += 1;
      tx.updateGame(g);
      tx.commit();
    };
  };
  std::vector<std::exception_ptr> errors =
      oneBatch(game, {play(game, 0), play(other, 2), play(other, 1), play(game, 1)});
  EXPECT_FALSE(errors[0]);
  ASSERT_TRUE(errors[1]);
  EXPECT_THROW(std::rethrow_exception(errors[1]), StoreError);
  EXPECT_FALSE(errors[2]);
  EXPECT_FALSE(errors[3]);
  auto columns = [](const GameView& view) {
    std::vector<int> out;
    for (const MoveRecord& m : view.moves) out.push_back(m.column);
    return out;
  };
  const GameView played = store_->gameView(game).value();
  EXPECT_EQ(played.game.nextTurn, 3);
  EXPECT_EQ(columns(played), (std::vector<int>{0, 1}));
  const GameView refused = store_->gameView(other).value();
  EXPECT_EQ(refused.game.nextTurn, 2) << "the refused move's game update was kept, or the next move lost";
  EXPECT_EQ(columns(refused), (std::vector<int>{1}));
}

// A unit that catches a database failure of its own and commits leaves the transaction
// failed, and the database answers the batch's COMMIT with ROLLBACK, not an error: no unit of
// that batch is told it is done unless its write is in the database.
TEST_F(PostgresWriters, ABatchRolledBackAtItsCommitTellsNoUnitItIsDone) {
  const std::int64_t game = newGame();
  std::vector<std::exception_ptr> errors =
      oneBatch(game, {[=](StoreTransaction& tx) {
                        setMark(tx, game, 111);
                        tx.commit();
                      },
                      [](StoreTransaction& tx) {
                        try {
                          GameRecord g;
                          g.player1 = g.creator = 987654321;  // no such player
                          tx.insertGame(g);
                        } catch (const StoreError&) {
                        }
                        tx.commit();
                      }});
  ASSERT_EQ(errors.size(), 2u);
  if (!errors[0]) {
    EXPECT_EQ(lastPollAt(game), 111) << "a unit was told it was done, its write is gone";
  }
  EXPECT_TRUE(errors[1]) << "the unit whose transaction failed was told it was done";
}

// Two games ending on two writers at once with the same two players, each adding their results
// in the other order: the players' rows are written at each batch's end in one order, so the
// batches never wait for each other in a cycle (which the database would end only after its
// deadlock time-out, a second, by running one batch again).
TEST_F(PostgresWriters, BatchesAddingResultsOfTheSamePlayersInOppositeOrdersDoNotDeadlock) {
  const std::int64_t bob = addPlayer("bob");
  const std::int64_t first = newGame();
  const std::int64_t second = newGame();  // on another writer
  std::promise<void> firstAdded;
  std::promise<void> secondAdded;
  std::shared_future<void> firstReady = firstAdded.get_future().share();
  std::shared_future<void> secondReady = secondAdded.get_future().share();
  const PgWriteStats before = store_->writeStats();
  auto ending = [](std::int64_t winner, std::int64_t loser, std::promise<void>& added, std::shared_future<void> other) {
    return [=, &added](StoreTransaction& tx) {
      tx.addResult(winner, 1, 0, 0);
      added.set_value();
      other.wait();
      tx.addResult(loser, 0, 1, 0);
      tx.commit();
    };
  };
  std::promise<std::exception_ptr> firstDone;
  std::promise<std::exception_ptr> secondDone;
  store_->writeFor(first, ending(player_, bob, firstAdded, secondReady),
                   [&](std::exception_ptr e) { firstDone.set_value(e); });
  store_->writeFor(second, ending(bob, player_, secondAdded, firstReady),
                   [&](std::exception_ptr e) { secondDone.set_value(e); });
  EXPECT_FALSE(firstDone.get_future().get());
  EXPECT_FALSE(secondDone.get_future().get());
  EXPECT_EQ(store_->writeStats().retries, before.retries);
  auto read = store_->beginRead();
  for (std::int64_t id : {player_, bob}) {
    EXPECT_EQ(read->playerById(id)->wins, 1);
    EXPECT_EQ(read->playerById(id)->losses, 1);
  }
}

TEST_F(PostgresWriters, ASerializationFailureRunsTheBatchAgainAndItsUnitsSucceed) {
  const std::int64_t game = newGame();
  // The first update of a game after this fails as a lost serialization race would; a
  // sequence is outside any transaction, so the next run passes.
  PostgresServer::execute(uri_,
                          "CREATE SEQUENCE lose_once;"
                          "CREATE FUNCTION lose_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "IF nextval('lose_once') = 1 THEN RAISE EXCEPTION 'forced' USING ERRCODE = '40001'; "
                          "END IF; RETURN NEW; END $$;"
                          "CREATE TRIGGER lose_once BEFORE UPDATE ON games FOR EACH ROW EXECUTE FUNCTION lose_once()");
  std::atomic<int> runs{0};
  const PgWriteStats before = store_->writeStats();
  std::exception_ptr error = writeAndWait(game, [&](StoreTransaction& tx) {
    runs.fetch_add(1);
    setMark(tx, game, 555);
    tx.commit();
  });
  EXPECT_FALSE(error);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(store_->writeStats().retries - before.retries, 1u);
  EXPECT_EQ(lastPollAt(game), 555);
}

TEST_F(PostgresWriters, ADeadlockWithAnotherTransactionRunsTheBatchAgainAndItSucceeds) {
  const std::int64_t first = newGame();
  const std::int64_t second = newGame();
  std::promise<void> firstLocked;
  std::promise<void> secondLocked;
  std::atomic<int> runs{0};
  // Another instance's transaction takes the two games in the other order. It waits longer
  // before it looks for a deadlock, so the writer's transaction is the one the database ends.
  std::thread other([&] {
    firstLocked.get_future().wait();
    PGconn* c = PQconnectdb(uri_.c_str());
    auto exec = [c](const std::string& sql) {
      PGresult* r = PQexec(c, sql.c_str());
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
      return ok;
    };
    EXPECT_TRUE(exec("BEGIN"));
    EXPECT_TRUE(exec("SET LOCAL deadlock_timeout = '20s'"));
    EXPECT_TRUE(exec("SELECT id FROM games WHERE id = " + std::to_string(second) + " FOR UPDATE"));
    secondLocked.set_value();
    EXPECT_TRUE(exec("UPDATE games SET last_poll_at = 7 WHERE id = " + std::to_string(first)));
    EXPECT_TRUE(exec("COMMIT"));
    PQfinish(c);
  });
  std::exception_ptr error = writeAndWait(first, [&](StoreTransaction& tx) {
    const bool crossing = runs.fetch_add(1) == 0;
    setMark(tx, first, 666);
    if (crossing) {
      firstLocked.set_value();
      secondLocked.get_future().wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other one waits for us
    }
    setMark(tx, second, 666);
    tx.commit();
  });
  other.join();
  EXPECT_FALSE(error);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(lastPollAt(first), 666) << "the rerun came after the other transaction";
  EXPECT_EQ(lastPollAt(second), 666);
}

TEST_F(PostgresWriters, AWriterWhoseConnectionTheDatabaseEndedConnectsAgainForItsNextBatch) {
  const std::int64_t game = newGame();
  ASSERT_FALSE(writeAndWait(game, [=](StoreTransaction& tx) { setMark(tx, game, 1); tx.commit(); }));
  // As a restart of the database would: every session of this server is ended.
  PostgresServer::execute(uri_,
                          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                          "WHERE application_name = 'velmora-server'");
  EXPECT_FALSE(writeAndWait(game, [=](StoreTransaction& tx) { setMark(tx, game, 2); tx.commit(); }));
  EXPECT_EQ(lastPollAt(game), 2);
}

// A unit of no one game (a creation, the timed rules) waits for the keep-alive marks handed over
// before it. That wait is part of its queue: once the marks it would wait for have waited past
// the writers' bound, it is refused at once, as it would be by a writer that far behind, rather
// than held for as long as they take; once they have landed, such units are taken again.
TEST_F(PostgresWriters, AUnitOfNoGameBehindAMarkThatHasWaitedPastTheBoundIsRefusedAtOnce) {
  reopenWithBound(std::chrono::milliseconds(300));
  const std::int64_t game = newGame();
  Gate gate;
  holdWriter(game, gate);
  store_->markPolled(game, 5000, 0);  // queued behind the held unit of its game
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const PgWriteStats before = store_->writeStats();
  std::promise<std::exception_ptr> answered;
  store_->write([](StoreTransaction& tx) { tx.commit(); },
                [&](std::exception_ptr e) { answered.set_value(e); });
  std::future<std::exception_ptr> answer = answered.get_future();
  const bool prompt = answer.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "the unit waited behind the mark, past the bound";
  gate.release();
  const std::exception_ptr error = answer.get();
  ASSERT_TRUE(error) << "the unit was taken although it would wait past the bound";
  EXPECT_THROW(std::rethrow_exception(error), StoreBusy);
  EXPECT_EQ(store_->writeStats().refused - before.refused, 1u);
  waitUntilCaughtUp();
  EXPECT_LT(store_->writerWait(), std::chrono::milliseconds(50));
  EXPECT_FALSE(writeAndWait(0, [](StoreTransaction& tx) { tx.commit(); })) << "refused once the mark had landed";
  EXPECT_EQ(lastPollAt(game), 5000);
}

// The time a unit of no one game spent waiting for the marks counts in the estimate of the
// writer that then runs it, as the time it would have spent in that writer's queue does.
TEST_F(PostgresWriters, TheTimeAUnitWaitedForTheMarksCountsInTheEstimateOfItsWriter) {
  const std::int64_t game = newGame();
  Gate gate;
  holdWriter(game, gate);
  store_->markPolled(game, 5000, 0);
  Gate running;  // holds the unit of no game once its writer runs it
  store_->write(
      [&running](StoreTransaction&) {
        std::unique_lock<std::mutex> lock(running.mutex);
        running.entered = true;
        running.changed.notify_all();
        running.changed.wait(lock, [&] { return running.open; });
      },
      {});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GE(store_->writerWait(), std::chrono::milliseconds(400)) << "the estimate does not count the wait for the marks";
  gate.release();  // the mark lands, and the unit of no game goes to its writer
  {
    std::unique_lock<std::mutex> lock(running.mutex);
    ASSERT_TRUE(running.changed.wait_for(lock, std::chrono::seconds(10), [&] { return running.entered; }));
  }
  EXPECT_GE(store_->writerWait(), std::chrono::milliseconds(400))
      << "the writer running the unit does not count the time it waited for the marks";
  running.release();
  waitUntilCaughtUp();
  EXPECT_LT(store_->writerWait(), std::chrono::milliseconds(50)) << "nothing is pending any more";
}

}  // namespace
}  // namespace velmora::server
