// The PostgreSQL store on a real server: migrations when several instances start at once, a
// schema newer than the build, passwords kept out of every message, a database that goes
// away and comes back, and a pool whose connections are all busy.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/store/postgres/PostgresStore.h"
#include "server/core/Service.h"
#include "support/PostgresServer.h"
#include "../StoreSeed.h"

namespace velmora::server {
namespace {

using velmora::test::PostgresServer;

// Sets the URI and pool size and leaves every other option at its default; a test that needs more,
// such as a short acquire timeout, changes the returned copy.
PostgresStore::Options optionsFor(const std::string& uri, std::size_t poolSize = 4) {
  PostgresStore::Options options;
  options.uri = uri;
  options.poolSize = poolSize;
  return options;
}

using test::addPlayer;

TEST(PostgresStore, InstancesStartingTogetherMigrateOnceAndAllServe) {
  const std::string uri = PostgresServer::shared().createDatabase();
  std::vector<std::unique_ptr<PostgresStore>> stores(6);
  std::vector<std::string> failures(stores.size());
  std::vector<std::thread> starting;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    starting.emplace_back([&, i] {
      try {
        stores[i] = std::make_unique<PostgresStore>(optionsFor(uri));
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (auto& t : starting) t.join();
  for (std::size_t i = 0; i < stores.size(); ++i) ASSERT_EQ(failures[i], "") << "instance " << i;
  const std::int64_t alice = addPlayer(*stores[0], "alice");
  ASSERT_NE(alice, 0);
  for (auto& store : stores) {
    EXPECT_TRUE(store->ping());
    EXPECT_EQ(store->beginRead()->playerById(alice)->nickname, "alice");
  }
  // One row with the current version, whoever migrated.
  PostgresServer::execute(uri,
                          "DO $$ BEGIN IF (SELECT COUNT(*) FROM schema_version) <> 1 OR "
                          "(SELECT MAX(version) FROM schema_version) <> " +
                              std::to_string(PostgresStore::currentSchemaVersion()) +
                              " THEN RAISE EXCEPTION 'schema_version is wrong'; END IF; END $$");
}

// Uses up one store to create the current schema, raises the recorded version by one, and expects
// the next store's constructor to throw. The version is read again afterwards to show that the
// refused start did not write its own number over it.
TEST(PostgresStore, ADatabaseWithANewerSchemaIsRefusedAndLeftAlone) {
  PostgresServer& pg = PostgresServer::shared();
  const std::string uri = pg.createDatabase();
  { PostgresStore first(optionsFor(uri)); }
  const int newer = PostgresStore::currentSchemaVersion() + 1;
  pg.execute(uri, "UPDATE schema_version SET version = " + std::to_string(newer));
  try {
    PostgresStore store(optionsFor(uri));
    FAIL() << "a newer schema was accepted";
  } catch (const StoreError& e) {
    const std::string text = e.what();
    // The message has to name the version found in the database, not only say that it does not
    // fit, so that an operator can tell which build is needed.
    EXPECT_NE(text.find("schema version " + std::to_string(newer)), std::string::npos) << text;
    EXPECT_NE(text.find("newer than this server's"), std::string::npos) << text;
  }
  // Untouched: still the newer version.
  pg.execute(uri, "DO $$ BEGIN IF (SELECT version FROM schema_version) <> " +
                      std::to_string(newer) + " THEN RAISE EXCEPTION 'changed'; END IF; END $$");
}

// A database left by version 2 (the deadline index, no room kept on the pages, a lease in every
// game's row) is brought up to date in place when a newer server starts, its players and games
// kept.
TEST(PostgresStore, ADatabaseOfThePreviousVersionIsUpgradedInPlaceWithItsRows) {
  PostgresServer& pg = PostgresServer::shared();
  const std::string uri = pg.createDatabase();
  std::int64_t alice = 0;
  {
    PostgresStore first(optionsFor(uri));
    alice = addPlayer(first, "alice");
  }
  pg.execute(uri,
             "CREATE INDEX games_deadline ON games (deadline) WHERE deadline > 0; "
             "ALTER TABLE games RESET (fillfactor); "
             "DROP TABLE view_holders, view_revocations; "
             "ALTER TABLE games ADD COLUMN lease_until BIGINT NOT NULL DEFAULT 0; "
             "DROP TABLE game_sources, pair_results; "
             "DROP INDEX login_failures_key_source, login_failures_source; "
             "ALTER TABLE login_failures DROP COLUMN source; "
             "CREATE INDEX login_failures_key ON login_failures (nickname_key, at); "
             "INSERT INTO login_failures (nickname_key, at) VALUES ('alice', 7); "
             "INSERT INTO games (player1, creator, status, created_at, deadline) VALUES (" +
                 std::to_string(alice) + ", " + std::to_string(alice) + ", 1, 5, 99); "
                 "UPDATE schema_version SET version = 2");
  PostgresStore store(optionsFor(uri));
  pg.execute(uri,
             "DO $$ BEGIN "
             "IF EXISTS (SELECT 1 FROM pg_indexes WHERE indexname = 'games_deadline') "
             "THEN RAISE EXCEPTION 'the deadline index is still there'; END IF; "
             "IF NOT (SELECT 'fillfactor=70' = ANY(reloptions) FROM pg_class WHERE relname = 'games') "
             "THEN RAISE EXCEPTION 'the games keep no room on their pages'; END IF; "
             "IF to_regclass('view_holders') IS NULL OR EXISTS (SELECT 1 FROM information_schema.columns "
             "WHERE table_name = 'games' AND column_name = 'lease_until') "
             "THEN RAISE EXCEPTION 'the games still keep a lease each'; END IF; "
             "IF to_regclass('game_sources') IS NULL OR to_regclass('pair_results') IS NULL OR "
             "(SELECT source FROM login_failures WHERE nickname_key = 'alice') <> '' "
             "THEN RAISE EXCEPTION 'the failures, games and results keep no source'; END IF; "
             "IF (SELECT version FROM schema_version) <> " +
                 std::to_string(PostgresStore::currentSchemaVersion()) +
                 " THEN RAISE EXCEPTION 'the version was not raised'; END IF; END $$");
  EXPECT_EQ(store.beginRead()->playerById(alice)->nickname, "alice");
  auto tx = store.beginRead();
  ASSERT_EQ(tx->gamesPastDeadline(100).size(), 1u);
  EXPECT_EQ(tx->game(tx->gamesPastDeadline(100)[0])->deadline, 99);
}

TEST(PostgresStore, APasswordInTheUriNeverReachesAMessage) {
  const std::string secret = "s3cr3t-Pa55word";
  // Four ways for a password to reach an error text: in the user part with a missing socket
  // folder, as a query parameter, in the user part with a TCP port that refuses, and in a URI that
  // libpq cannot parse. The last matters because libpq's parse errors quote the URI itself.
  const std::vector<std::string> uris = {
      "postgresql://velmora:" + secret + "@/velmora?host=/nonexistent-folder-for-velmora",
      "postgres:///velmora?host=/nonexistent-folder-for-velmora&user=velmora&password=" + secret,
      "postgresql://velmora:" + secret + "@127.0.0.1:1/velmora",
      "postgresql://velmora:" + secret + "@[::1/velmora%zz",  // does not parse
  };
  for (const std::string& uri : uris) {
    // Checked apart from the exception below, since redacted() must also cope with the URI that
    // does not parse.
    EXPECT_EQ(PostgresStore::redacted(uri).find(secret), std::string::npos)
        << PostgresStore::redacted(uri);
    try {
      PostgresStore store(optionsFor(uri));
      ADD_FAILURE() << "connected to " << uri;
    } catch (const StoreError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
  // Only the password and its colon go; user, host, port and database name stay, so the text still
  // tells which database is meant.
  EXPECT_EQ(PostgresStore::redacted("postgresql://velmora:" + secret + "@db.example.org:5433/game"),
            "postgresql://velmora@db.example.org:5433/game");
}

TEST(PostgresStore, AStoppedDatabaseIsReportedAtOnceAndServedAgainWhenItReturns) {
  PostgresServer pg;
  const std::string uri = pg.createDatabase();
  PostgresStore store(optionsFor(uri));
  const std::int64_t alice = addPlayer(store, "alice");
  pg.stop();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.ping());
  EXPECT_THROW(writeAndWait(store, [&](StoreTransaction& tx) { tx.playerById(alice); }), StoreUnavailable);
  EXPECT_THROW(store.gameView(1), StoreUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "failures must come at once";
  pg.start();
  // The pooled connections died with the server; the store reconnects by itself.
  EXPECT_TRUE(store.ping());
  EXPECT_EQ(store.beginRead()->playerById(alice)->nickname, "alice");
  EXPECT_NE(addPlayer(store, "bob"), 0);
}

TEST(PostgresStore, WhenEveryConnectionIsBusyACallerIsAnsweredUnavailableInsteadOfWaitingLong) {
  PostgresStore::Options options = optionsFor(PostgresServer::shared().createDatabase(), 1);
  options.acquireTimeout = std::chrono::milliseconds(200);
  PostgresStore store(options);
  auto held = store.beginRead();
  held->playerById(1);  // a reading unit holds its connection from its first statement on
  EXPECT_EQ(store.poolStats()->inUse, 1);
  EXPECT_THROW(store.beginRead()->playerById(1), StoreUnavailable);
  // The health check needs none of the pool's connections: a busy instance is still healthy.
  EXPECT_TRUE(store.ping());
  held.reset();
  EXPECT_EQ(store.poolStats()->inUse, 0);
  EXPECT_TRUE(store.ping());
}

// Every statement a round of play sends, in the plan PostgreSQL keeps for a prepared statement
// (the generic plan), reaches its rows through an index on tables of many rows: no statement's
// cost grows with the number of players, games, moves or failed log-ins. The server logs each
// plan (auto_explain) and the test reads them.
TEST(PostgresStore, EveryStatementOfARoundOfPlayUsesAnIndexOnTablesOfManyRows) {
  // The whole server log is read at the end, so this server is not shared: plans or messages
  // caused by other tests would mix with those counted here.
  PostgresServer pg;
  const std::string uri = pg.createDatabase();
  { PostgresStore migrate(optionsFor(uri)); }
  // Fills the tables before the service starts: 10,000 players, 40,000 games, 90,000 moves and
  // 20,000 failed log-ins. On small tables the planner would rightly prefer a full scan, and
  // without ANALYZE it would not have current statistics to choose by.
  PostgresServer::execute(uri, R"sql(
SET session_replication_role = replica;  -- no reference checks while seeding
INSERT INTO players (nickname, nickname_key, email, pass_hash, wins, losses, draws, created_at)
  SELECT 'p' || g, 'p' || g, 'p' || g || '@example.org', 'h', g % 7, g % 5, g % 3, 0
  FROM generate_series(1, 10000) g;
INSERT INTO games (player1, player2, creator, status, result, created_at, started_at, last_poll_at, ended_at)
  SELECT 1 + g % 10000, 1 + (g + 1) % 10000, 1 + g % 10000, 2, 1, g, g, g, g FROM generate_series(1, 30000) g;
INSERT INTO games (player1, creator, status, created_at, last_poll_at)
  SELECT 1 + g % 10000, 1 + g % 10000, 3, g, g FROM generate_series(1, 10000) g;
INSERT INTO moves (game_id, turn, player_id, column_index, row_index, at)
  SELECT g, t, 1, t % 3, t / 3, 0 FROM generate_series(1, 30000) g, generate_series(1, 3) t;
INSERT INTO login_failures (nickname_key, at) SELECT 'p' || (g % 10000), g FROM generate_series(1, 20000) g;
ANALYZE;
)sql");
  // Only connections opened with this URI load auto_explain, so the migration and seeding above
  // leave no plans in the log. A minimum duration of 0 logs every statement, and the forced
  // generic plan stops PostgreSQL from planning for the actual parameter values. The leading "&"
  // requires that the URI already has a query part.
  const std::string explained = uri +
                                "&options=-c%20session_preload_libraries%3Dauto_explain%20-c%"
                                "20auto_explain.log_min_duration%3D0"
                                "%20-c%20plan_cache_mode%3Dforce_generic_plan";
  ServiceConfig config;
  config.tokenSecret = "a test secret of enough bytes for the key";
  config.passwordOpsLimit = 1;
  config.passwordMemLimit = 8192;
  std::int64_t nowMs = 1'800'000'000'000;
  // The clock reads nowMs by reference, so raising the variable moves the service's time without
  // sleeping. nowMs is declared first and so outlives the service.
  Service service(std::make_unique<PostgresStore>(optionsFor(explained)), config, [&nowMs] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs));
  });
  auto call = [&](const std::string& command, std::map<std::string, std::string> parameters,
                  const std::string& token = "") {
    // Checks the status alone: the log-in with the wrong digest below is expected to come back
    // with 200 as well.
    CommandResponse r = service.handle({command, std::move(parameters), token});
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.body;
  };
  // Takes a value out of the JSON text, quoted or not, up to the next comma, quote or brace: from
  // "id_game":17 it returns 17. A missing name gives an empty string.
  auto member = [](const std::string& body, const std::string& name) {
    std::smatch m;
    std::regex_search(body, m, std::regex("\"" + name + "\":\"?([^,\"}]+)"));
    return m.size() > 1 ? m[1].str() : std::string();
  };
  const std::string digest(32, 'b');
  const std::string alice =
      call("addPlayer", {{"nickname", "alice"}, {"email", "a@example.org"}, {"pass", digest}});
  const std::string bob =
      call("addPlayer", {{"nickname", "bob"}, {"email", "b@example.org"}, {"pass", digest}});
  const std::string a = member(alice, "id_player"), aToken = member(alice, "token");
  const std::string b = member(bob, "id_player"), bToken = member(bob, "token");
  // The wrong digest comes first so that the statements for failed log-ins are among those
  // planned.
  call("logIn", {{"nickname", "alice"}, {"pass", std::string(32, 'c')}});
  call("logIn", {{"nickname", "alice"}, {"pass", digest}});
  const std::string game = member(call("createGame", {{"playerId", a}}, aToken), "id_game");
  call("getOpponents", {{"playerId", b}}, bToken);
  nowMs += 1500;
  call("getGameData", {{"gameId", game}}, aToken);  // keeps the lobby game alive: a write
  call("startGame", {{"gameId", game}, {"playerId", b}}, bToken);
  // Pairs of x and y position, in order of play. Turns 1, 3 and 5 give Alice (0,0), (0,1) and
  // (0,2), a full line, so the match is won on turn 5; Bob's (1,0) and (1,1) lie between.
  const int cells[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};
  for (int turn = 1; turn <= 5; ++turn) {
    const bool x = turn % 2 == 1;
    call("makeMovement",
         {{"gameId", game},
          {"xPosition", std::to_string(cells[turn - 1][0])},
          {"yPosition", std::to_string(cells[turn - 1][1])},
          {"playerId", x ? a : b},
          {"nextPlayerId", x ? b : a},
          {"turn", std::to_string(turn)}},
         x ? aToken : bToken);
    call("getGameData", {{"gameId", game}});
  }
  call("gameOver", {{"gameId", game}, {"playerId1", a}, {"playerId2", b}, {"result", "1"}}, aToken);
  // Both players ask for the rematch, Bob first, and the id comes from his answer.
  const std::string rematch = member(
      call("retryNewGame", {{"lastGameId", game}, {"playerId1", a}, {"playerId2", b}}, bToken),
      "id_game");
  call("retryNewGame", {{"lastGameId", game}, {"playerId1", a}, {"playerId2", b}}, aToken);
  // The rematch names the players the other way round, Bob first, though it is Alice who leaves.
  call("leaveGame", {{"lastGameId", rematch}, {"playerId1", b}, {"playerId2", a}}, aToken);
  call("getScore", {});
  // Puts the clock 61 seconds on, so the timed rules run at a later time than the last command.
  nowMs += 61'000;
  service.maintain();

  // Each logged plan: "Query Text: ..." followed by its plan lines.
  const std::string log = pg.log();
  int plans = 0;
  std::size_t at = 0;
  // Cuts the log into plans: each runs from its "Query Text: " to the next " LOG: " entry, or to
  // the end of the log for the last one.
  while ((at = log.find("Query Text: ", at)) != std::string::npos) {
    std::size_t end = log.find(" LOG: ", at);
    const std::string plan =
        log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    ++plans;
    // Only the four seeded tables count; a sequential scan of a small one such as schema_version
    // is no failure.
    static const std::regex fullScan("Seq Scan on (players|games|moves|login_failures)\\b");
    EXPECT_FALSE(std::regex_search(plan, fullScan)) << plan;
    // Steps over the 12 characters of "Query Text: ", without which find() would return the same
    // place for ever.
    at += 12;
  }
  // Without this the test would pass on a log with no plans in it, for instance if auto_explain
  // had not been loaded.
  EXPECT_GT(plans, 20) << log;
}

}  // namespace
}  // namespace velmora::server
