// The PostgreSQL store on a real server: migrations when several instances start at once, a
// schema newer than the build, passwords kept out of every message, a database that goes
// away and comes back, and a pool whose connections are all busy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/core/PostgresStore.h"
#include "support/PostgresServer.h"

namespace velmora::server {
namespace {

using velmora::test::PostgresServer;

// Drives PostgresStore against real servers: optionsFor() builds the settings, constructing a
// store connects and migrates, and addPlayer() puts in a row that later reads must find. Most
// tests take a fresh database on the shared server, so they do not see each other's data. Failures
// are told apart by type: a store that cannot be opened throws StoreError, and one that has no
// usable connection for a call throws StoreUnavailable.
PostgresStore::Options optionsFor(const std::string& uri, std::size_t poolSize = 4) {
  PostgresStore::Options options;
  options.uri = uri;
  options.poolSize = poolSize;
  return options;
}

// Inserts and commits in one write transaction, so other stores can see the row as soon as this
// returns. Gives 0 when the insert yields no id, which is why callers check for a non-zero result.
std::int64_t addPlayer(Store& store, const std::string& nickname) {
  auto tx = store.begin(Store::Mode::Write);
  PlayerRecord p;
  p.nickname = nickname;
  p.nicknameKey = nickname;
  p.email = nickname + "@example.org";
  p.passwordHash = "$argon2id$placeholder";
  auto id = tx->insertPlayer(p);
  tx->commit();
  return id.value_or(0);
}

TEST(PostgresStore, InstancesStartingTogetherMigrateOnceAndAllServe) {
  const std::string uri = PostgresServer::shared().createDatabase();
  // Both vectors get their full size before the threads start: each thread writes only its own
  // element, so no lock is needed and nothing is moved meanwhile.
  std::vector<std::unique_ptr<PostgresStore>> stores(6);
  std::vector<std::string> failures(stores.size());
  std::vector<std::thread> starting;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    starting.emplace_back([&, i] {
      // An exception that left the thread's function would end the whole test program, so its text
      // is kept and checked after the join.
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
  // Every store must find the row written through the first one, which shows that all six work on
  // the same migrated database.
  for (auto& store : stores) {
    EXPECT_TRUE(store->ping());
    EXPECT_EQ(store->begin(Store::Mode::Read)->playerById(alice)->nickname, "alice");
  }
  // One row with the current version, whoever migrated.
  PostgresServer::execute(uri,
                          "DO $$ BEGIN IF (SELECT COUNT(*) FROM schema_version) <> 1 OR "
                          "(SELECT MAX(version) FROM schema_version) <> " +
                              std::to_string(PostgresStore::currentSchemaVersion()) +
                              " THEN RAISE EXCEPTION 'schema_version is wrong'; END IF; END $$");
}

TEST(PostgresStore, ADatabaseWithANewerSchemaIsRefusedAndLeftAlone) {
  PostgresServer& pg = PostgresServer::shared();
  const std::string uri = pg.createDatabase();
  { PostgresStore first(optionsFor(uri)); }
  // The first store has created the schema and is closed again, so one above the current version
  // stands for a database migrated by a later build.
  const int newer = PostgresStore::currentSchemaVersion() + 1;
  pg.execute(uri, "UPDATE schema_version SET version = " + std::to_string(newer));
  // Caught by hand rather than with EXPECT_THROW because the message matters too: it must name the
  // version that was found.
  try {
    PostgresStore store(optionsFor(uri));
    FAIL() << "a newer schema was accepted";
  } catch (const StoreError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("schema version " + std::to_string(newer)), std::string::npos) << text;
    EXPECT_NE(text.find("newer than this server's"), std::string::npos) << text;
  }
  // Untouched: still the newer version.
  pg.execute(uri, "DO $$ BEGIN IF (SELECT version FROM schema_version) <> " +
                      std::to_string(newer) + " THEN RAISE EXCEPTION 'changed'; END IF; END $$");
}

TEST(PostgresStore, APasswordInTheUriNeverReachesAMessage) {
  const std::string secret = "s3cr3t-Pa55word";
  // The password sits in the user part or in a query parameter, and the failure comes from a
  // missing socket folder, a refused port or a URI that cannot be parsed, so different error paths
  // are covered.
  const std::vector<std::string> uris = {
      "postgresql://velmora:" + secret + "@/velmora?host=/nonexistent-folder-for-velmora",
      "postgres:///velmora?host=/nonexistent-folder-for-velmora&user=velmora&password=" + secret,
      "postgresql://velmora:" + secret + "@127.0.0.1:1/velmora",
      "postgresql://velmora:" + secret + "@[::1/velmora%zz",  // does not parse
  };
  for (const std::string& uri : uris) {
    EXPECT_EQ(PostgresStore::redacted(uri).find(secret), std::string::npos)
        << PostgresStore::redacted(uri);
    try {
      PostgresStore store(optionsFor(uri));
      ADD_FAILURE() << "connected to " << uri;
    } catch (const StoreError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
  // Only the password and its colon go; user, host, port and database stay, so the message still
  // tells which server was meant.
  EXPECT_EQ(PostgresStore::redacted("postgresql://velmora:" + secret + "@db.example.org:5433/game"),
            "postgresql://velmora@db.example.org:5433/game");
}

TEST(PostgresStore, AStoppedDatabaseIsReportedAtOnceAndServedAgainWhenItReturns) {
  // A server of its own: stopping the shared one would break the other tests that use it.
  PostgresServer pg;
  const std::string uri = pg.createDatabase();
  PostgresStore store(optionsFor(uri));
  const std::int64_t alice = addPlayer(store, "alice");
  pg.stop();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.ping());
  EXPECT_THROW(store.begin(Store::Mode::Write), StoreUnavailable);
  // The new database has no game 1, yet the call must throw: an outage must not look like a game
  // that does not exist.
  EXPECT_THROW(store.gameView(1), StoreUnavailable);
  // The limit is for the three failed calls together, not for each.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "failures must come at once";
  pg.start();
  // The pooled connections died with the server; the store reconnects by itself.
  EXPECT_TRUE(store.ping());
  EXPECT_EQ(store.begin(Store::Mode::Read)->playerById(alice)->nickname, "alice");
  // A write as well as a read, so the store is shown to be fully back.
  EXPECT_NE(addPlayer(store, "bob"), 0);
}

TEST(PostgresStore, WhenEveryConnectionIsBusyACallerIsAnsweredUnavailableInsteadOfWaitingLong) {
  PostgresStore::Options options = optionsFor(PostgresServer::shared().createDatabase(), 1);
  options.acquireTimeout = std::chrono::milliseconds(200);
  PostgresStore store(options);
  // With a pool of one, this open transaction holds the only connection.
  auto held = store.begin(Store::Mode::Write);
  EXPECT_EQ(store.poolStats()->inUse, 1);
  // Waits for the 200 ms of acquireTimeout at most, then throws instead of blocking until the
  // holder is done.
  EXPECT_THROW(store.begin(Store::Mode::Read), StoreUnavailable);
  // Destroying the transaction without a commit is enough to give its connection back; the ping
  // below needs it.
  held.reset();
  EXPECT_EQ(store.poolStats()->inUse, 0);
  EXPECT_TRUE(store.ping());
}

}  // namespace
}  // namespace velmora::server
