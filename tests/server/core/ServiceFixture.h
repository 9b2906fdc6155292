#pragma once
// A Service over a real database, run once on each store (a SQLite file in a temporary folder,
// a fresh database on the test program's PostgreSQL server), with a clock the test moves by
// hand, and short ways to register players, create, join and play games.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/core/store/postgres/PostgresStore.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "support/TestDatabase.h"

namespace velmora::server::test {

struct TestPlayer {
  std::int64_t id = 0;
  std::string token;
  std::string nickname;
  std::string idText() const { return std::to_string(id); }
};

// The lowest argon2id cost keeps registration fast in tests; the rules do not depend on it.
inline ServiceConfig testConfig() {
  ServiceConfig config;
  config.tokenSecret = "a test secret of enough bytes for the key";
  config.passwordOpsLimit = 1;
  config.passwordMemLimit = 8192;
  return config;
}

class ServiceFixture : public ::testing::TestWithParam<velmora::test::StoreKind> {
 protected:
  // The service's store runs as the server runs it by default: on SQLite with the poll cache,
  // which keeps the file for this one store. sharedFile: the test opens several stores on the
  // file at once (a fleet of servers on one SQLite file), so every store runs without the cache.
  explicit ServiceFixture(bool sharedFile = false) : database_(GetParam()), sharedFile_(sharedFile) {
    nowMs_ = 1'800'000'000'000;
    auto store = openStore();
    store_ = store.get();
    service_ = std::make_unique<Service>(std::move(store), testConfig(), clock());
  }

  // A store on the test's database, as a server would open it (another one, beside the
  // service's own, only with sharedFile on SQLite).
  std::unique_ptr<Store> openStore() const {
    if (database_.kind() == velmora::test::StoreKind::Sqlite) {
      SqliteStoreOptions options;
      options.viewCache = !sharedFile_;
      return std::make_unique<SqliteStore>(database_.location(), options);
    }
    PostgresStore::Options options;
    options.uri = database_.location();
    return std::make_unique<PostgresStore>(options);
  }

  Clock clock() {
    return [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs_.load()));
    };
  }
  void advanceMs(std::int64_t ms) { nowMs_ += ms; }
  // The abandonment window with the default definitions: 15 ticks of 1 s, plus 1 s.
  static constexpr std::int64_t kWindowMs = 16'000;

  // The service started again with another configuration on the same database, as a server
  // restarted with other settings.
  void restart(ServiceConfig config) {
    service_.reset();
    auto store = openStore();
    store_ = store.get();
    service_ = std::make_unique<Service>(std::move(store), std::move(config), clock());
  }

  Service& service() { return *service_; }
  Store& store() { return *store_; }  // owned by the service
  velmora::test::StoreKind storeKind() const { return database_.kind(); }
  // The database file's path or the PostgreSQL database's URI.
  const std::string& databaseLocation() const { return database_.location(); }
  // The service's store when it is the SQLite one, for tests of SQLite's own statistics.
  SqliteStore& sqliteStore() { return dynamic_cast<SqliteStore&>(*store_); }

  // source: the client's address (see CommandRequest::source); none by default, which the
  // per-address bounds leave alone.
  CommandResponse call(const std::string& command,
                       const std::map<std::string, std::string>& parameters = {},
                       const std::string& token = "", const std::string& source = "") {
    return service_->handle(CommandRequest{command, parameters, token, source});
  }

  static rapidjson::Document parse(const CommandResponse& response) {
    rapidjson::Document doc;
    doc.Parse(response.body.c_str());
    EXPECT_FALSE(doc.HasParseError()) << response.body;
    EXPECT_TRUE(doc.IsObject()) << response.body;
    return doc;
  }

  // The "error_message" of a 200 refusal, or "" when the answer is not one.
  static std::string refusal(const CommandResponse& response) {
    if (response.status != 200) return "status " + std::to_string(response.status);
    auto doc = parse(response);
    if (!doc.IsObject() || !doc.HasMember("error_message")) return "";
    return doc["error_message"].GetString();
  }

  static std::string digestOf(const std::string& seed) {
    std::string digest(32, '0');
    for (std::size_t i = 0; i < seed.size() && i < 32; ++i)
      digest[i] = "0123456789abcdef"[seed[i] % 16];
    return digest;
  }

  TestPlayer registerPlayer(const std::string& nickname) {
    auto r = call("addPlayer", {{"nickname", nickname},
                                {"email", nickname + "@example.org"},
                                {"pass", digestOf(nickname)}});
    EXPECT_EQ(r.status, 200) << r.body;
    auto doc = parse(r);
    EXPECT_TRUE(doc.HasMember("id_player") && doc["id_player"].IsInt64()) << r.body;
    EXPECT_TRUE(doc.HasMember("token") && doc["token"].IsString()) << r.body;
    if (!doc.HasMember("id_player") || !doc.HasMember("token")) return {};
    return {doc["id_player"].GetInt64(), doc["token"].GetString(), nickname};
  }

  std::int64_t createGame(const TestPlayer& creator) {
    auto r = call("createGame", {{"playerId", creator.idText()}}, creator.token);
    EXPECT_EQ(r.status, 200) << r.body;
    auto doc = parse(r);
    EXPECT_TRUE(doc.HasMember("id_game")) << r.body;
    return doc.HasMember("id_game") ? doc["id_game"].GetInt64() : 0;
  }

  CommandResponse join(const TestPlayer& joiner, std::int64_t gameId) {
    return call("startGame", {{"gameId", std::to_string(gameId)}, {"playerId", joiner.idText()}},
                joiner.token);
  }

  // A running game between x (player 1) and o (player 2) whose join x's device has seen (its
  // poll), so that x is to move.
  std::int64_t startedGame(const TestPlayer& x, const TestPlayer& o) {
    std::int64_t id = createGame(x);
    auto r = join(o, id);
    EXPECT_EQ(r.status, 200) << r.body;
    pollAs(x, id);
    return id;
  }

  CommandResponse move(const TestPlayer& mover, const TestPlayer& next, std::int64_t gameId,
                       int column, int row, int turn) {
    return call("makeMovement",
                {{"gameId", std::to_string(gameId)},
                 {"xPosition", std::to_string(column)},
                 {"yPosition", std::to_string(row)},
                 {"playerId", mover.idText()},
                 {"nextPlayerId", next.idText()},
                 {"turn", std::to_string(turn)}},
                mover.token);
  }

  rapidjson::Document poll(std::int64_t gameId) {
    auto r = call("getGameData", {{"gameId", std::to_string(gameId)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r);
  }

  // A poll from asker's device, which names it with its token.
  rapidjson::Document pollAs(const TestPlayer& asker, std::int64_t gameId) {
    auto r = call("getGameData", {{"gameId", std::to_string(gameId)}}, asker.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r);
  }

  std::vector<std::string> scores() {
    auto doc = parse(call("getScore"));
    std::vector<std::string> rows;
    for (const auto& row : doc["scores"].GetArray()) rows.emplace_back(row["score"].GetString());
    return rows;
  }

  CommandResponse retry(const TestPlayer& asker, std::int64_t lastGameId, const TestPlayer& p1,
                        const TestPlayer& p2) {
    return call("retryNewGame",
                {{"lastGameId", std::to_string(lastGameId)},
                 {"playerId1", p1.idText()},
                 {"playerId2", p2.idText()}},
                asker.token);
  }

  CommandResponse leave(const TestPlayer& leaver, std::int64_t gameId, const TestPlayer& p1,
                        const TestPlayer& p2) {
    return call("leaveGame",
                {{"lastGameId", std::to_string(gameId)},
                 {"playerId1", p1.idText()},
                 {"playerId2", p2.idText()}},
                leaver.token);
  }

  // Plays X (0,0) O (1,0) X (0,1) O (1,1) X (0,2): player 1 wins with the left column.
  void playToXWin(const TestPlayer& x, const TestPlayer& o, std::int64_t gameId) {
    const int cells[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};
    for (int i = 0; i < 5; ++i) {
      const TestPlayer& mover = i % 2 == 0 ? x : o;
      const TestPlayer& next = i % 2 == 0 ? o : x;
      auto r = move(mover, next, gameId, cells[i][0], cells[i][1], i + 1);
      ASSERT_EQ(refusal(r), "") << "move " << i + 1 << ": " << r.body;
    }
  }

 private:
  velmora::test::TestDatabase database_;
  bool sharedFile_ = false;
  std::atomic<std::int64_t> nowMs_{0};
  Store* store_ = nullptr;
  std::unique_ptr<Service> service_;
};

// The fixture with the two players that most games here are played between.
class TwoPlayersFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    alice = registerPlayer("alice");
    bob = registerPlayer("bob");
  }
  TestPlayer alice, bob;
};

}  // namespace velmora::server::test
