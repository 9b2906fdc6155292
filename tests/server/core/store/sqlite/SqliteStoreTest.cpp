// The SQLite store on a real file: schema version and migrations, the rules the database
// itself enforces, rollback of an unfinished unit of work, and writers on several threads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/core/store/sqlite/SqliteStore.h"
#include "support/TempDir.h"
#include "../StoreSeed.h"

namespace velmora::server {
namespace {

class SqliteStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return (dir_ / "store.db").string(); }

  static std::int64_t addPlayer(Store& store, const std::string& nickname) {
    return test::addPlayer(store, nickname);
  }

  // Runs one statement on the file outside the store and returns the first column as text.
  std::string sql(const std::string& statement) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    std::string out;
    sqlite3_exec(
        db, statement.c_str(),
        [](void* target, int, char** values, char**) {
          *static_cast<std::string*>(target) = values[0] ? values[0] : "";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  velmora::test::TempDir dir_{"velmora-store"};
};

TEST_F(SqliteStoreTest, ANewFileGetsTheCurrentSchemaInWalModeAndKeepsItsDataWhenReopened) {
  std::int64_t id = 0;
  {
    SqliteStore store(path());
    id = addPlayer(store, "alice");
    EXPECT_TRUE(store.ping());
  }
  EXPECT_EQ(sql("SELECT version FROM schema_version"),
            std::to_string(SqliteStore::currentSchemaVersion()));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM schema_version"), "1");
  EXPECT_EQ(sql("PRAGMA journal_mode"), "wal");
  SqliteStore reopened(path());
  auto tx = reopened.beginRead();
  auto player = tx->playerById(id);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->nickname, "alice");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM schema_version"), "1") << "opening again migrates nothing";
}

TEST_F(SqliteStoreTest, ADatabaseFromANewerServerOrAnUnusablePathIsRefusedWithThePath) {
  { SqliteStore store(path()); }
  sql("UPDATE schema_version SET version = 99");
  try {
    SqliteStore store(path());
    ADD_FAILURE() << "a newer schema was opened";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find(path()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
  std::string missing = (dir_ / "no-such-folder" / "store.db").string();
  EXPECT_THROW(SqliteStore{missing}, StoreError);
}

TEST_F(SqliteStoreTest, TheDatabaseRefusesASecondMoveForATurnOrACellAndASecondRematch) {
  SqliteStore store(path());
  std::int64_t a = addPlayer(store, "alice");
  std::int64_t b = addPlayer(store, "bob");
  EXPECT_EQ(addPlayer(store, "alice"), 0) << "a nickname key is unique";
  writeAndWait(store, [&](StoreTransaction& tx) {
    GameRecord g;
    g.player1 = a;
    g.player2 = b;
    g.creator = a;
    g.status = GameStatus::Finished;
    auto game = tx.insertGame(g);
    ASSERT_TRUE(game);
    EXPECT_TRUE(tx.insertMove({*game, 1, a, 0, 0, 1}));
    EXPECT_FALSE(tx.insertMove({*game, 1, a, 1, 1, 2})) << "the same turn";
    EXPECT_FALSE(tx.insertMove({*game, 2, b, 0, 0, 3})) << "the same cell";
    EXPECT_EQ(tx.moves(*game).size(), 1u);
    GameRecord rematch = g;
    rematch.rematchOf = *game;
    EXPECT_TRUE(tx.insertGame(rematch));
    EXPECT_FALSE(tx.insertGame(rematch)) << "one rematch per game";
  });
}

// A store closed (the server stopping) while units are still queued, as the keep-alive marks of
// the last polls are, runs and commits them before it goes, and nothing of it fails meanwhile.
TEST_F(SqliteStoreTest, AStoreClosedWithUnitsStillQueuedRunsAndCommitsThemFirst) {
  constexpr int kUnits = 50;
  std::int64_t a = 0;
  std::atomic<int> failed{0};
  {
    SqliteStore store(path());
    a = addPlayer(store, "alice");
    for (int i = 0; i < kUnits; ++i) {
      store.write(
          [a](StoreTransaction& tx) {
            tx.addResult(a, 1, 0, 0);
            tx.commit();
          },
          [&failed](std::exception_ptr error) {
            if (error) failed.fetch_add(1);
          });
    }
  }
  EXPECT_EQ(failed.load(), 0);
  SqliteStore reopened(path());
  EXPECT_EQ(reopened.beginRead()->playerById(a)->wins, kUnits);
}

TEST_F(SqliteStoreTest, AUnitOfWorkLeftWithoutCommitLeavesNoTrace) {
  SqliteStore store(path());
  std::int64_t a = addPlayer(store, "alice");
  writeAndWait(store, [&](StoreTransaction& tx) { tx.addResult(a, 5, 0, 0); });
  auto tx = store.beginRead();
  EXPECT_EQ(tx->playerById(a)->wins, 0);
}

TEST_F(SqliteStoreTest, AGameViewHoldsTheGameWithItsMovesInTurnOrder) {
  SqliteStore store(path());
  std::int64_t a = addPlayer(store, "alice");
  std::int64_t b = addPlayer(store, "bob");
  EXPECT_FALSE(store.gameView(12345)) << "no such game";

  GameRecord g;
  g.player1 = a;
  g.player2 = b;
  g.creator = a;
  g.status = GameStatus::Running;
  g.currentPlayer = a;
  g.rematchOf = 0;
  g.startedAt = 77;
  g.deadline = 99;
  std::int64_t empty = 0;
  std::int64_t played = 0;
  {
    writeAndWait(store, [&](StoreTransaction& tx) {
      empty = tx.insertGame(g).value_or(0);
      played = tx.insertGame(g).value_or(0);
      // Stored out of turn order: the view still lists them by turn.
      ASSERT_TRUE(tx.insertMove({played, 3, a, 2, 2, 30}));
      ASSERT_TRUE(tx.insertMove({played, 1, a, 0, 0, 10}));
      ASSERT_TRUE(tx.insertMove({played, 2, b, 1, 0, 20}));
      GameRecord update = *tx.game(played);
      update.nextTurn = 4;
      update.currentPlayer = b;
      tx.updateGame(update);
      tx.commit();
    });
  }

  auto none = store.gameView(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->game.id, empty);
  EXPECT_EQ(none->game.player2, b);
  EXPECT_EQ(none->game.status, GameStatus::Running);
  EXPECT_EQ(none->game.nextTurn, 1);
  EXPECT_EQ(none->game.deadline, 99);
  EXPECT_TRUE(none->moves.empty()) << "a game without moves is one row of the join, not a move";

  auto view = store.gameView(played);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->game.nextTurn, 4);
  EXPECT_EQ(view->game.currentPlayer, b);
  ASSERT_EQ(view->moves.size(), 3u);
  for (int turn = 1; turn <= 3; ++turn) {
    const MoveRecord& m = view->moves[static_cast<std::size_t>(turn - 1)];
    EXPECT_EQ(m.gameId, played);
    EXPECT_EQ(m.turn, turn);
    EXPECT_EQ(m.at, turn * 10);
  }
  EXPECT_EQ(view->moves[1].playerId, b);
  EXPECT_EQ(view->moves[1].column, 1);
  EXPECT_EQ(view->moves[1].row, 0);
}

// A view is one read: while another connection adds a move and advances the turn in one
// transaction (and now and then starts the game over), no view may show a move count that
// disagrees with the game's turn, as two separate reads would.
TEST_F(SqliteStoreTest, AGameViewNeverMixesTwoStatesOfTheGame) {
  SqliteStore store(path());
  std::int64_t a = addPlayer(store, "alice");
  std::int64_t b = addPlayer(store, "bob");
  std::int64_t id = 0;
  {
    writeAndWait(store, [&](StoreTransaction& tx) {
      GameRecord g;
      g.player1 = a;
      g.player2 = b;
      g.creator = a;
      g.status = GameStatus::Running;
      id = tx.insertGame(g).value_or(0);
      tx.commit();
    });
  }

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    const std::string game = std::to_string(id);
    for (int round = 0; round < 60; ++round) {
      for (int turn = 1; turn <= 9; ++turn) {
        std::string step =
            "BEGIN IMMEDIATE; INSERT INTO moves (game_id, turn, player_id, col, row, at) VALUES (" +
            game + ", " + std::to_string(turn) + ", 1, " + std::to_string((turn - 1) % 3) + ", " +
            std::to_string((turn - 1) / 3) +
            ", 0); UPDATE games SET next_turn = " + std::to_string(turn + 1) +
            " WHERE id = " + game + "; COMMIT;";
        EXPECT_EQ(sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
      }
      std::string reset = "BEGIN IMMEDIATE; DELETE FROM moves WHERE game_id = " + game +
                          "; UPDATE games SET next_turn = 1 WHERE id = " + game + "; COMMIT;";
      EXPECT_EQ(sqlite3_exec(db, reset.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    writing = false;
  });

  std::atomic<int> mismatches{0};
  std::atomic<int> views{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      do {
        auto view = store.gameView(id);
        ++views;
        bool agrees = view && static_cast<int>(view->moves.size()) + 1 == view->game.nextTurn;
        for (std::size_t i = 0; agrees && i < view->moves.size(); ++i) {
          agrees = view->moves[i].turn == static_cast<int>(i) + 1;
        }
        if (!agrees) ++mismatches;
      } while (writing);
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << views.load() << " views";
}

TEST_F(SqliteStoreTest, WritersOnSeveralThreadsLoseNoUpdate) {
  SqliteStore store(path());
  std::int64_t a = addPlayer(store, "alice");
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::int64_t before = 0;
        writeAndWait(store, [&](StoreTransaction& tx) {
          before = tx.playerById(a)->wins;  // read and write in one unit of work
          tx.addResult(a, 1, 0, 0);
          EXPECT_EQ(tx.playerById(a)->wins, before + 1);
          tx.commit();
        });
        auto reader = store.beginRead();
        EXPECT_GE(reader->playerById(a)->wins, before + 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto tx = store.beginRead();
  EXPECT_EQ(tx->playerById(a)->wins, kThreads * kEach);
}

// Writers that wait for their turn together are committed together: one sync of the log for
// the batch. Each is told of its commit only once it is durable (a reader on another
// connection then sees it), and one that ends without committing (refused, or failed half-way
// by an exception) takes back only its own writes, never those of the others in its batch.
TEST_F(SqliteStoreTest, WritersWaitingTogetherShareOneCommitAndAnUnfinishedOneRollsBackAlone) {
  // However slowly the machine hands the turn from writer to writer, the batch waits for all.
  SqliteStoreOptions patient;
  patient.batchDelay = std::chrono::seconds(30);
  SqliteStore store(path(), patient);
  addPlayer(store, "warmup");
  const SqliteStore::WriteStats before = store.writeStats();

  constexpr int kWriters = 9;
  // The first holds the writer while the others are handed over from threads of their own.
  test::HeldWriter first(store, 0, [](StoreTransaction& tx) {
    PlayerRecord p;
    p.nickname = p.nicknameKey = "first";
    p.email = "first@example.org";
    p.passwordHash = "$argon2id$placeholder";
    ASSERT_TRUE(tx.insertPlayer(p));
    tx.commit();
  });
  std::mutex mutex;
  std::vector<std::string> early;  // writers told before their writes were durable
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&store, &mutex, &early, i] {
      // Three outcomes in turn: committed, left without commit, failed by an exception.
      const std::string key = "writer" + std::to_string(i);
      store.write(
          [key, i](StoreTransaction& tx) {
            PlayerRecord player;
            player.nickname = player.nicknameKey = key;
            player.email = player.nickname + "@example.org";
            player.passwordHash = "$argon2id$placeholder";
            ASSERT_TRUE(tx.insertPlayer(player));
            if (i % 3 == 1) return;
            if (i % 3 == 2) throw std::runtime_error("failed half-way");
            tx.commit();
          },
          [&store, &mutex, &early, key, i](std::exception_ptr error) {
            if (i % 3 != 0 || error) return;
            auto reader = store.beginRead();
            if (!reader->playerByNicknameKey(key)) {
              std::lock_guard lock(mutex);
              early.push_back(key);
            }
          });
    });
  }
  for (auto& t : writers) t.join();  // every one handed over, behind the first
  EXPECT_EQ(first.release(), nullptr);
  EXPECT_TRUE(early.empty()) << "answered before durable: " << early.front();

  const SqliteStore::WriteStats after = store.writeStats();
  EXPECT_EQ(after.units - before.units, 1u + kWriters / 3);
  EXPECT_EQ(after.commits - before.commits, 1u);
  auto tx = store.beginRead();
  EXPECT_TRUE(tx->playerByNicknameKey("first"));
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(tx->playerByNicknameKey("writer" + std::to_string(i)).has_value(), i % 3 == 0)
        << "writer " << i;
  }
}

// Units handed over while the writer is busy run one after another in the order given, each
// seeing the writes of those before it, and share one commit; each is told of its end only once
// that commit is durable (a reader on another connection then sees the batch), the refused ones
// too. One that throws takes back only its own writes and hears of its own error; one that
// ends without committing leaves nothing.
TEST_F(SqliteStoreTest, QueuedUnitsRunInOrderShareOneCommitAndAreToldOnlyOnceItIsDurable) {
  SqliteStoreOptions patient;
  patient.batchDelay = std::chrono::seconds(30);
  SqliteStore store(path(), patient);
  const std::int64_t alice = addPlayer(store, "alice");
  const SqliteStore::WriteStats before = store.writeStats();

  constexpr int kUnits = 9;
  struct Outcome {
    int winsSeen = -1;     // by the unit, on the writer's connection
    int winsDurable = -1;  // by a reader on another connection when the unit was told
    bool told = false;
    std::exception_ptr error;
  };
  std::vector<Outcome> outcomes(kUnits);
  std::mutex mutex;
  std::condition_variable told;
  {
    test::HeldWriter holder(store);  // the writer waits while the units queue
    for (int i = 0; i < kUnits; ++i) {
      store.write(
          [&outcomes, alice, i](StoreTransaction& tx) {
            outcomes[i].winsSeen = static_cast<int>(tx.playerById(alice)->wins);
            tx.addResult(alice, 1, 0, 0);
            if (i % 3 == 1) return;
            if (i % 3 == 2) throw std::runtime_error("failed half-way");
            tx.commit();
          },
          [&, i](std::exception_ptr error) {
            auto reader = store.beginRead();
            const int durable = static_cast<int>(reader->playerById(alice)->wins);
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[i].winsDurable = durable;
            outcomes[i].error = error;
            outcomes[i].told = true;
            told.notify_all();
          });
    }
    holder.release();
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const Outcome& o : outcomes) {
        if (!o.told) return false;
      }
      return true;
    }));
  }
  for (int i = 0; i < kUnits; ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    EXPECT_EQ(outcomes[i].winsSeen, (i + 2) / 3) << "units 0, 3 and 6 commit, in the order given";
    EXPECT_EQ(outcomes[i].winsDurable, 3) << "told before the batch was durable";
    EXPECT_EQ(outcomes[i].error != nullptr, i % 3 == 2);
  }
  const SqliteStore::WriteStats after = store.writeStats();
  EXPECT_EQ(after.commits - before.commits, 1u);
  EXPECT_EQ(after.units - before.units, static_cast<std::uint64_t>(kUnits / 3));  // the holder writes nothing
}

// The writer's estimate of a new unit's wait falls back to nothing once it has caught up,
// however its last batch ended: a slow unit (another process holding the file's write lock, a
// sync stalled on a busy disk) followed by units that end their batch on its age must not leave
// every later write refused as if the queue were still full.
TEST_F(SqliteStoreTest, OnceTheWriterHasCaughtUpAfterASlowUnitItTakesWritesAgain) {
  SqliteStore store(path());  // the server's own bounds: 500 ms of queue, 20 ms batches
  const std::int64_t alice = addPlayer(store, "alice");
  std::mutex mutex;
  std::condition_variable changed;
  bool slowStarted = false;
  int told = 0;
  std::vector<std::exception_ptr> errors;
  auto done = [&](std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(error);
    ++told;
    changed.notify_all();
  };
  auto winning = [alice](std::chrono::milliseconds takes) {
    return [alice, takes](StoreTransaction& tx) {
      tx.addResult(alice, 1, 0, 0);
      std::this_thread::sleep_for(takes);
      tx.commit();
    };
  };
  store.write(
      [&, slow = winning(std::chrono::milliseconds(700))](StoreTransaction& tx) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          slowStarted = true;
        }
        changed.notify_all();
        slow(tx);
      },
      done);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return slowStarted; }));
  }
  // Both queue behind the slow one; the second outlives the batch's age and commits it.
  store.write(winning(std::chrono::milliseconds(0)), done);
  store.write(winning(std::chrono::milliseconds(25)), done);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return told == 3; }));
  }
  for (const std::exception_ptr& error : errors) EXPECT_EQ(error, nullptr);
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (store.writerWait() > std::chrono::milliseconds(100) &&
         std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(store.writerWait(), std::chrono::milliseconds(100)) << "the idle writer still counts the slow unit's wait";
  std::exception_ptr later = std::make_exception_ptr(std::runtime_error("not told"));
  store.write(winning(std::chrono::milliseconds(0)), [&](std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex);
    later = error;
    ++told;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return told == 4; }));
  EXPECT_EQ(later, nullptr) << "a write to an idle writer was refused";
}

// Under a steady stream of queued writes the log is still copied back into the file (and then
// written again from its start) as the writes go on, so it stays bounded instead of growing
// with every write ever made.
TEST_F(SqliteStoreTest, TheLogIsCopiedBackIntoTheFileAsWritesGoOnAndStaysBounded) {
  SqliteStoreOptions options;
  options.checkpointPages = 1000;  // about 4 MB of log, so that the writes below fill it several times
  SqliteStore store(path(), options);
  constexpr int kPlayers = 6000;  // each on a page of its own: about 24 MB written in all
  std::atomic<int> told{0};
  for (int i = 0; i < kPlayers; ++i) {
    store.write(
        [i](StoreTransaction& tx) {
          PlayerRecord p;
          p.nickname = p.nicknameKey = "player" + std::to_string(i);
          p.email = p.nickname + "@example.org";
          p.passwordHash = std::string(3000, 'h');
          tx.insertPlayer(p);
          tx.commit();
        },
        [&told](std::exception_ptr) { told.fetch_add(1); });
    // Handed over in batches, as requests arrive, so that the log sees many commits.
    if (i % 100 == 99) {
      while (told.load() < i + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const auto log = std::filesystem::path(path() + "-wal");
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_LT(std::filesystem::file_size(log), 12u * 1024 * 1024)
      << "the log grew with every write: nothing copied it back into the file";
  EXPECT_EQ(sql("SELECT COUNT(*) FROM players"), std::to_string(kPlayers));
}

// With the games' states kept in memory, a poll never shows a state older than a write whose
// commit has returned: the commit drops the state before it returns, and a poll that read the
// file before the commit does not put its older state back.
TEST_F(SqliteStoreTest, WithTheViewCacheAPollNeverShowsAStateOlderThanACommittedMove) {
  SqliteStore store(path(), SqliteStoreOptions{true});
  std::int64_t a = addPlayer(store, "alice");
  std::int64_t b = addPlayer(store, "bob");
  constexpr int kGames = 4;
  std::vector<std::int64_t> games;
  {
    writeAndWait(store, [&](StoreTransaction& tx) {
      for (int i = 0; i < kGames; ++i) {
        GameRecord g;
        g.player1 = a;
        g.player2 = b;
        g.creator = a;
        g.status = GameStatus::Running;
        games.push_back(tx.insertGame(g).value_or(0));
      }
      tx.commit();
    });
  }
  // committed[i]: moves of game i whose commit has returned.
  std::vector<std::atomic<int>> committed(kGames);
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int i = 0; i < kGames; ++i) {
    writers.emplace_back([&, i] {
      for (int turn = 1; turn <= 9; ++turn) {
        writeAndWait(store, [&](StoreTransaction& tx) {
          GameRecord g = *tx.gameForUpdate(games[i]);
          // Half of the writers read the moves first, as a move does: their commit leaves the
          // new state for the polls instead of dropping it.
          if (i % 2 == 0) {
            ASSERT_EQ(tx.moves(g.id).size(), static_cast<std::size_t>(turn - 1));
          }
          ASSERT_TRUE(tx.insertMove({g.id, turn, a, (turn - 1) % 3, (turn - 1) / 3, 0}));
          g.nextTurn = turn + 1;
          tx.updateGame(g);
          tx.commit();
        });
        committed[i] = turn;
      }
    });
  }
  std::atomic<int> stale{0};
  std::atomic<int> polls{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int n = r; writing; ++n) {
        const int i = n % kGames;
        const int atLeast = committed[i].load();
        auto view = store.gameView(games[i]);
        ++polls;
        if (!view || static_cast<int>(view->moves.size()) < atLeast ||
            view->game.nextTurn != static_cast<int>(view->moves.size()) + 1) {
          ++stale;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(stale.load(), 0) << "of " << polls.load() << " polls";
  for (int i = 0; i < kGames; ++i) EXPECT_EQ(store.gameView(games[i])->moves.size(), 9u);
}

// A write that read the whole game (its row and its moves, as a move does) leaves the game's
// new state for the polls: the next poll answers from memory with exactly what the file now
// holds, moves in turn order, without reading it. In a batch where a later unit changes the
// game again without reading it whole, the polls read the file instead.
class SqliteKeptStateTest : public SqliteStoreTest {
 protected:
  void SetUp() override {
    SqliteStoreOptions patient;
    patient.batchDelay = std::chrono::seconds(30);
    store_.emplace(path(), patient);
    a_ = addPlayer(*store_, "alice");
    b_ = addPlayer(*store_, "bob");
    writeAndWait(*store_, [&](StoreTransaction& tx) {
      GameRecord g;
      g.player1 = g.creator = a_;
      g.player2 = b_;
      g.status = GameStatus::Running;
      game_ = tx.insertGame(g).value_or(0);
      // Stored out of turn order.
      ASSERT_TRUE(tx.insertMove({game_, 2, b_, 1, 1, 20}));
      ASSERT_TRUE(tx.insertMove({game_, 1, a_, 0, 0, 10}));
      g = *tx.game(game_);
      g.nextTurn = 3;
      tx.updateGame(g);
      tx.commit();
    });
    ASSERT_TRUE(store_->gameView(game_));  // kept from here on
  }

  // A move as makeMovement writes it: the game and its moves read, a move added at turn * 10,
  // the turn passed to next with a new deadline.
  std::function<void(StoreTransaction&)> move(int turn, std::int64_t player, int column, int row, std::int64_t next,
                                              std::int64_t deadline) {
    return [=, this](StoreTransaction& tx) {
      GameRecord g = *tx.gameForUpdate(game_);
      ASSERT_EQ(tx.moves(game_).size(), static_cast<std::size_t>(turn - 1));
      ASSERT_TRUE(tx.insertMove({game_, turn, player, column, row, turn * 10}));
      g.nextTurn = turn + 1;
      g.currentPlayer = next;
      g.deadline = deadline;
      tx.updateGame(g);
      tx.commit();
    };
  }
  std::function<void(StoreTransaction&)> thirdMove() { return move(3, a_, 2, 0, b_, 500); }

  // Runs the units as one batch and waits until each has been told.
  void runInOneBatch(const std::vector<std::function<void(StoreTransaction&)>>& units) {
    std::mutex mutex;
    std::condition_variable told;
    std::size_t done = 0;
    {
      test::HeldWriter holder(*store_);  // the writer waits while the units queue
      for (const auto& unit : units) {
        store_->write(unit, [&](std::exception_ptr) {
          std::lock_guard<std::mutex> lock(mutex);
          ++done;
          told.notify_all();
        });
      }
      holder.release();
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return done == units.size(); }));
  }

  // Changes the file behind the store's back: a poll that shows it has read the file.
  void markFile() { sql("UPDATE games SET deadline = 777 WHERE id = " + std::to_string(game_)); }

  std::optional<SqliteStore> store_;
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
  std::int64_t game_ = 0;
};

TEST_F(SqliteKeptStateTest, AWriteThatReadTheWholeGameLeavesItsNewStateForThePolls) {
  runInOneBatch({thirdMove()});
  markFile();
  auto view = store_->gameView(game_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->game.deadline, 500) << "the poll read the file";
  EXPECT_EQ(view->game.nextTurn, 4);
  EXPECT_EQ(view->game.currentPlayer, b_);
  EXPECT_EQ(view->game.status, GameStatus::Running);
  ASSERT_EQ(view->moves.size(), 3u);
  const MoveRecord expected[] = {{game_, 1, a_, 0, 0, 10}, {game_, 2, b_, 1, 1, 20}, {game_, 3, a_, 2, 0, 30}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("move " + std::to_string(i + 1));
    EXPECT_EQ(view->moves[i].gameId, expected[i].gameId);
    EXPECT_EQ(view->moves[i].turn, expected[i].turn);
    EXPECT_EQ(view->moves[i].playerId, expected[i].playerId);
    EXPECT_EQ(view->moves[i].column, expected[i].column);
    EXPECT_EQ(view->moves[i].row, expected[i].row);
    EXPECT_EQ(view->moves[i].at, expected[i].at);
  }
}

TEST_F(SqliteKeptStateTest, ALaterChangeInTheSameBatchThatDidNotReadTheGameWholeSendsThePollToTheFile) {
  runInOneBatch({thirdMove(), [this](StoreTransaction& tx) {
                   GameRecord g = *tx.gameForUpdate(game_);
                   g.deadline = 900;
                   tx.updateGame(g);
                   tx.commit();
                 }});
  auto view = store_->gameView(game_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->game.deadline, 900) << "the poll shows the first unit's state, older than the batch";
  EXPECT_EQ(view->moves.size(), 3u);
}

TEST_F(SqliteKeptStateTest, AWriteThatDidNotCommitLeavesNothingForThePolls) {
  runInOneBatch({thirdMove(), [this](StoreTransaction& tx) {
                   GameRecord g = *tx.gameForUpdate(game_);
                   (void)tx.moves(game_);
                   g.deadline = 900;
                   tx.updateGame(g);  // then refused: not committed
                 }});
  markFile();
  auto view = store_->gameView(game_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->game.deadline, 777) << "the poll answered from a state the refused unit touched";
  EXPECT_EQ(view->moves.size(), 3u);
}

// A writing unit takes a game from what the writer knows whole instead of reading the file:
// the state an earlier unit of the batch left, else the last committed one. Where a unit of the
// batch changed the game without knowing it whole, or changed it and was then undone, only the
// file knows the game, and the unit reads it.
TEST_F(SqliteKeptStateTest, AWriteSeesTheGameAsTheBatchLeftItAndReadsTheFileWhereNothingKnowsItWhole) {
  struct Seen {
    int nextTurn = 0;
    std::int64_t deadline = 0;
    std::size_t moves = 0;
  };
  auto look = [this](Seen& seen) {
    return [this, &seen](StoreTransaction& tx) {
      GameRecord g = *tx.gameForUpdate(game_);
      seen = {g.nextTurn, g.deadline, tx.moves(game_).size()};
    };
  };
  Seen afterMove, afterUndone, nextBatch;
  runInOneBatch({thirdMove(), look(afterMove),
                 [this](StoreTransaction& tx) {
                   GameRecord g = *tx.gameForUpdate(game_);
                   g.deadline = 900;
                   tx.updateGame(g);  // then refused: undone
                 },
                 look(afterUndone)});
  EXPECT_EQ(afterMove.nextTurn, 4);
  EXPECT_EQ(afterMove.deadline, 500);
  EXPECT_EQ(afterMove.moves, 3u);
  EXPECT_EQ(afterUndone.deadline, 500) << "the undone unit's change was seen";
  EXPECT_EQ(afterUndone.moves, 3u);
  markFile();
  runInOneBatch({look(nextBatch)});
  EXPECT_EQ(nextBatch.deadline, 777) << "the game the undone unit touched was taken from memory, not the file";

  // The fourth move reads the game whole and writes the rest itself: the next batch's unit
  // takes the game from memory (the file, changed behind the store's back, says otherwise).
  runInOneBatch({move(4, b_, 2, 2, a_, 600)});
  markFile();
  runInOneBatch({look(nextBatch)});
  EXPECT_EQ(nextBatch.nextTurn, 5);
  EXPECT_EQ(nextBatch.deadline, 600) << "the unit read the file";
  EXPECT_EQ(nextBatch.moves, 4u);
}

// Without the cache (servers sharing the file) every writing unit reads the file, where another
// server's writes are.
TEST_F(SqliteStoreTest, WithoutTheCacheAWriteReadsTheGameFromTheFile) {
  SqliteStore store(path(), SqliteStoreOptions{false});
  const std::int64_t a = addPlayer(store, "alice");
  std::int64_t game = 0;
  {
    writeAndWait(store, [&](StoreTransaction& tx) {
      GameRecord g;
      g.player1 = g.creator = a;
      g.status = GameStatus::Running;
      game = tx.insertGame(g).value_or(0);
      tx.commit();
    });
  }
  for (int round = 0; round < 2; ++round) {
    sql("UPDATE games SET deadline = " + std::to_string(700 + round) + " WHERE id = " + std::to_string(game));
    writeAndWait(store, [&](StoreTransaction& tx) {
      EXPECT_EQ(tx.gameForUpdate(game)->deadline, 700 + round);
      tx.commit();
    });
  }
}

// A store that keeps polls in memory must be the file's only user among the servers: a second
// store on the same file fails to open instead of serving out-of-date polls. Stores without the
// cache share the file with each other.
TEST_F(SqliteStoreTest, AViewCacheStoreKeepsTheFileToItself) {
  {
    SqliteStore cached(path(), SqliteStoreOptions{true});
    EXPECT_THROW(SqliteStore(path(), SqliteStoreOptions{true}), StoreError);
    EXPECT_THROW(SqliteStore(path(), SqliteStoreOptions{false}), StoreError);
  }
  SqliteStore first(path(), SqliteStoreOptions{false});
  SqliteStore second(path(), SqliteStoreOptions{false});
  EXPECT_TRUE(first.ping() && second.ping());
  EXPECT_THROW(SqliteStore(path(), SqliteStoreOptions{true}), StoreError);
}

// The lobby as a reading unit lists it, with and without the kept list: the same rows, and
// every committed change seen by the next read.
class SqliteLobbyTest : public SqliteStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // readCreator: the unit reads its creator first, as "createGame" does.
  static std::int64_t openGame(Store& store, std::int64_t creator, std::int64_t createdAt, std::int64_t polledAt,
                               bool readCreator = false) {
    std::optional<std::int64_t> id;
    writeAndWait(store, [&](StoreTransaction& tx) {
      if (readCreator) {
        EXPECT_TRUE(tx.playerById(creator));
      }
      GameRecord g;
      g.player1 = creator;
      g.creator = creator;
      g.createdAt = createdAt;
      g.lastPollAt = polledAt;
      id = tx.insertGame(g);
      tx.commit();
    });
    return id.value_or(0);
  }
  static std::vector<std::int64_t> lobby(Store& store, std::int64_t asker, std::int64_t since, int limit = 50) {
    auto tx = store.beginRead();
    std::vector<std::int64_t> ids;
    for (const OpenGameRow& row : tx->openGames(asker, since, limit)) ids.push_back(row.gameId);
    return ids;
  }
  static void addResult(Store& store, std::int64_t player, int wins, int losses) {
    writeAndWait(store, [&](StoreTransaction& tx) {
      tx.addResult(player, wins, losses, 0);
      tx.commit();
    });
  }
  static void join(Store& store, std::int64_t game, std::int64_t player) {
    writeAndWait(store, [&](StoreTransaction& tx) {
      auto g = tx.gameForUpdate(game);
      ASSERT_TRUE(g);
      g->player2 = player;
      g->status = GameStatus::Running;
      tx.updateGame(*g);
      tx.commit();
    });
  }
  // A creator's keep-alive mark, durable on return: a write in line after it is.
  static void mark(Store& store, std::int64_t game, std::int64_t at, std::int64_t stored) {
    store.markPolled(game, at, stored);
    writeAndWait(store, [&](StoreTransaction& tx) {
      tx.commit();
    });
  }
  static std::vector<OpenGameRow> rows(Store& store, std::int64_t asker, std::int64_t since) {
    auto tx = store.beginRead();
    return tx->openGames(asker, since, 50);
  }
  using Ids = std::vector<std::int64_t>;
};

TEST_P(SqliteLobbyTest, AReadSeesEveryCommittedChangeOfTheOpenGamesAndOfTheirCreators) {
  SqliteStore store(path(), SqliteStoreOptions{GetParam()});
  const std::int64_t alice = addPlayer(store, "alice");
  const std::int64_t bob = addPlayer(store, "bob");
  const std::int64_t carol = addPlayer(store, "carol");
  const std::int64_t a = openGame(store, alice, 100, 1000);
  EXPECT_EQ(lobby(store, bob, 500), (Ids{a}));
  EXPECT_EQ(lobby(store, alice, 500), Ids{});  // the creator's own game is left out
  EXPECT_EQ(lobby(store, bob, 500), (Ids{a}));
  const std::int64_t c = openGame(store, carol, 200, 900);
  EXPECT_EQ(lobby(store, bob, 500), (Ids{c, a}));
  EXPECT_EQ(lobby(store, alice, 500), (Ids{c}));
  // A later time leaves out the game no longer polled; an earlier one than the list was read
  // for still finds it.
  EXPECT_EQ(lobby(store, bob, 950), (Ids{a}));
  EXPECT_EQ(lobby(store, bob, 500), (Ids{c, a}));
  addResult(store, carol, 1, 0);
  {
    auto listed = rows(store, bob, 500);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].wins, 1);
  }
  mark(store, c, 2000, 900);
  EXPECT_EQ(lobby(store, bob, 1500), (Ids{c}));
  join(store, a, bob);
  EXPECT_EQ(lobby(store, bob, 500), (Ids{c}));
  EXPECT_EQ(lobby(store, carol, 500), Ids{});
}

// With the kept list, a commit leaves the new list, read by the writer once the batch is
// durable, for the next reload: it lists the game just created without reading the file again.
TEST_F(SqliteLobbyTest, ACommitLeavesTheNewListForTheNextReload) {
  SqliteStore store(path(), SqliteStoreOptions{true});
  const std::int64_t alice = addPlayer(store, "alice");
  const std::int64_t bob = addPlayer(store, "bob");
  const std::int64_t carol = addPlayer(store, "carol");
  const std::int64_t a = openGame(store, alice, 100, 1000);
  EXPECT_EQ(lobby(store, bob, 500), (Ids{a}));
  const std::int64_t c = openGame(store, carol, 200, 1000);
  // Hidden from any read of the file from here on: a list that shows the game was read before.
  sql("UPDATE games SET status = 99 WHERE id = " + std::to_string(c));
  EXPECT_EQ(lobby(store, bob, 500), (Ids{c, a})) << "the reload read the file again";
  EXPECT_EQ(lobby(store, bob, 700), (Ids{c, a})) << "a later asker is answered from the same list";
}

// Once kept, the list follows every batch from what its units did (a game created by a unit
// that read its creator, a result, a keep-alive mark, a join) without reading the file again.
TEST_F(SqliteLobbyTest, TheKeptListFollowsEachBatchWithoutReadingTheFileAgain) {
  SqliteStore store(path(), SqliteStoreOptions{true});
  const std::int64_t alice = addPlayer(store, "alice");
  const std::int64_t bob = addPlayer(store, "bob");
  const std::int64_t carol = addPlayer(store, "carol");
  const std::int64_t dave = addPlayer(store, "dave");
  const std::int64_t a = openGame(store, alice, 100, 1000);
  EXPECT_EQ(lobby(store, dave, 500), (Ids{a}));
  store.takeStatementCosts();
  const std::int64_t c = openGame(store, carol, 200, 1000, true);
  EXPECT_EQ(lobby(store, dave, 500), (Ids{c, a}));
  addResult(store, carol, 2, 1);
  {
    auto listed = rows(store, dave, 500);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].nickname, "carol");
    EXPECT_EQ(listed[0].wins, 2);
    EXPECT_EQ(listed[0].losses, 1);
  }
  join(store, a, bob);
  EXPECT_EQ(lobby(store, dave, 500), (Ids{c}));
  mark(store, c, 3000, 1000);
  EXPECT_EQ(lobby(store, dave, 2500), (Ids{c}));
  for (const auto& cost : store.takeStatementCosts()) {
    if (cost.sql.find("JOIN players p ON p.id = g.creator") == std::string::npos) continue;
    EXPECT_EQ(cost.runs, 0) << "the list was read from the file again: " << cost.sql;
  }
}

TEST_P(SqliteLobbyTest, ALobbyOfMoreOpenGamesThanOneListShowsListsTheNewestOnesForEveryAsker) {
  SqliteStore store(path(), SqliteStoreOptions{GetParam()});
  std::vector<std::int64_t> players;
  for (int i = 0; i < 80; ++i) players.push_back(addPlayer(store, "player" + std::to_string(i)));
  const std::int64_t asker = addPlayer(store, "asker");
  Ids games;
  for (int i = 0; i < 80; ++i) {
    // Every second game's creator stopped polling long ago.
    games.push_back(openGame(store, players[i], 100 + i, i % 2 == 0 ? 5000 : 10));
  }
  const Ids newest(games.rbegin(), games.rend());
  Ids polled;
  for (std::size_t i = 0; i < newest.size(); i += 2) polled.push_back(newest[i + 1]);
  Ids all(newest.begin(), newest.begin() + 50);
  EXPECT_EQ(lobby(store, asker, 0), all);
  // The creator of one of the listed games sees the next one in its place.
  Ids withoutFirst(newest.begin() + 1, newest.begin() + 51);
  EXPECT_EQ(lobby(store, players[79], 0), withoutFirst);
  EXPECT_EQ(lobby(store, asker, 0), all);
  EXPECT_EQ(lobby(store, asker, 1000), Ids(polled.begin(), polled.end()));
  EXPECT_EQ(lobby(store, asker, 0, 70), Ids(newest.begin(), newest.begin() + 70));
  EXPECT_EQ(lobby(store, asker, 0, 3), Ids(newest.begin(), newest.begin() + 3));
}

INSTANTIATE_TEST_SUITE_P(KeptListOnAndOff, SqliteLobbyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "kept" : "file"; });

}  // namespace
}  // namespace velmora::server
