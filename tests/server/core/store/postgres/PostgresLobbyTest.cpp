// The lobby's list in memory on PostgreSQL, with two stores on one database as two instances of
// a fleet: a store's own committed creations and joins show in its next list at once, the other
// store's once the list has reached its age bound, and a writing unit still reads the database.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/store/postgres/PostgresStore.h"
#include "support/PostgresServer.h"
#include "../StoreSeed.h"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using velmora::test::PostgresServer;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::chrono::milliseconds kMaxAge = 700ms;

class PostgresLobby : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string uri = PostgresServer::shared().createDatabase();
    for (auto* store : {&first_, &second_}) {
      PostgresStore::Options options;
      options.uri = uri;
      options.poolSize = 4;
      options.lobbyMaxAge = kMaxAge;
      *store = std::make_unique<PostgresStore>(options);
    }
    for (const char* name : {"alice", "bob", "carol", "dave"}) players_.push_back(test::addPlayer(*first_, name));
  }

  // A unit handed to a store's writers, as the commands hand theirs; returns once answered.
  static void write(Store& store, std::function<void(StoreTransaction&)> unit) {
    std::promise<std::exception_ptr> answered;
    store.write(std::move(unit), [&answered](std::exception_ptr error) { answered.set_value(error); });
    EXPECT_FALSE(answered.get_future().get());
  }
  // A new lobby game of creator, as "createGame" writes it (its creator read first).
  std::int64_t create(Store& store, std::int64_t creator, std::int64_t at) {
    std::int64_t id = 0;
    write(store, [&](StoreTransaction& tx) {
      EXPECT_TRUE(tx.playerById(creator));
      GameRecord g;
      g.player1 = g.creator = creator;
      g.status = GameStatus::Created;
      g.createdAt = g.lastPollAt = at;
      id = tx.insertGame(g).value_or(0);
      tx.commit();
    });
    return id;
  }
  // The second player joins, as "startGame" writes it.
  static void join(Store& store, std::int64_t game, std::int64_t player) {
    write(store, [&](StoreTransaction& tx) {
      std::optional<GameRecord> g = tx.gameForUpdate(game);
      ASSERT_TRUE(g);
      g->player2 = player;
      g->status = GameStatus::Running;
      tx.updateGame(*g);
      tx.commit();
    });
  }
  std::vector<std::int64_t> lobby(Store& store, std::int64_t asker) {
    std::vector<std::int64_t> ids;
    for (const OpenGameRow& row : store.beginRead()->openGames(asker, kNow - 30'000, 50)) {
      ids.push_back(row.gameId);
    }
    return ids;
  }
  using Ids = std::vector<std::int64_t>;

  std::unique_ptr<PostgresStore> first_, second_;
  std::vector<std::int64_t> players_;
};

TEST_F(PostgresLobby, OwnWritesShowAtOnceAndAnotherInstancesOnceTheListHasReachedItsAge) {
  const std::int64_t alice = players_[0], bob = players_[1], carol = players_[2], dave = players_[3];
  const std::int64_t aliceGame = create(*first_, alice, kNow);
  EXPECT_EQ(lobby(*first_, dave), Ids{aliceGame});
  const auto read = std::chrono::steady_clock::now();
  const std::int64_t bobGame = create(*second_, bob, kNow + 1);
  const std::int64_t carolGame = create(*first_, carol, kNow + 2);
  const Ids shown = lobby(*first_, dave);
  const Ids carols = lobby(*first_, carol);
  if (std::chrono::steady_clock::now() - read < kMaxAge) {  // else the list was read again
    EXPECT_EQ(shown, (Ids{carolGame, aliceGame})) << "the list kept, with this store's own new game";
    EXPECT_EQ(carols, Ids{aliceGame}) << "no one is shown their own game";
  }
  std::this_thread::sleep_for(kMaxAge + 100ms);
  EXPECT_EQ(lobby(*first_, dave), (Ids{carolGame, bobGame, aliceGame}));
  join(*first_, aliceGame, dave);
  EXPECT_EQ(lobby(*first_, dave), (Ids{carolGame, bobGame})) << "this store's own join, at once";
  join(*second_, bobGame, alice);
  std::this_thread::sleep_for(kMaxAge + 100ms);
  EXPECT_EQ(lobby(*first_, dave), Ids{carolGame}) << "the other store's join, once the list was read again";
  // A writing unit reads the database as its batch has written it.
  write(*first_, [&](StoreTransaction& tx) {
    std::vector<std::int64_t> ids;
    for (const OpenGameRow& row : tx.openGames(dave, kNow - 30'000, 50)) ids.push_back(row.gameId);
    EXPECT_EQ(ids, Ids{carolGame});
  });
}

}  // namespace
}  // namespace velmora::server
