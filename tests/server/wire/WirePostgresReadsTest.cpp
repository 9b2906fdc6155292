// A server on PostgreSQL with one event-loop thread: a read that waits on the database (the
// score table, behind a lock another session holds) runs on the store's readers, so the loop
// goes on answering, and so do the other reads, the first poll of a game among them. The same
// holds for the metrics page, which runs on a thread of its own.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <string>

#include "WireFixture.h"

namespace velmora::test {
namespace {

class PostgresReadsTest : public WireTest {};

// A session of another program that holds a lock on a table until it is released.
class TableLock {
 public:
  TableLock(const std::string& uri, const std::string& table) : c_(PQconnectdb(uri.c_str())) {
    run("BEGIN");
    run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
  }
  ~TableLock() { release(); }
  void release() {
    if (c_ == nullptr) return;
    run("COMMIT");
    PQfinish(c_);
    c_ = nullptr;
  }

 private:
  void run(const std::string& sql) {
    PGresult* r = PQexec(c_, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c_);
    PQclear(r);
  }
  PGconn* c_;
};

TEST_P(PostgresReadsTest, AReadThatWaitsOnTheDatabaseHoldsUpNoOtherAnswerOfTheLoop) {
  ServerProcess::Options options = serverOptions();
  options.args = {"--threads", "1"};
  server = std::make_unique<ServerProcess>(options);
  client = std::make_unique<WireClient>(server->host(), server->port());
  WirePlayer alice = addPlayer("alice");
  WirePlayer bob = addPlayer("bob");
  const std::string game = std::to_string(runningGame(alice, bob));

  TableLock lock(database.location(), "players");
  std::future<HttpAnswer> score = std::async(std::launch::async, [this] { return send("getScore", {}); });
  // The score table waits for the lock; meanwhile the loop answers a command from memory and
  // the first poll of the game, which reads the database on another reader.
  EXPECT_EQ(score.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the score table did not wait for the lock, so this shows nothing";
  auto answered = std::async(std::launch::async, [this, &game] {
    HttpAnswer definitions = send("getDefinitions4OnlineMode", {});
    HttpAnswer poll = send("getGameData", {{"gameId", game}});
    return std::make_pair(definitions, poll);
  });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the loop waited with the read\n" << server->log();
  auto [definitions, poll] = answered.get();
  EXPECT_EQ(definitions.status, 200) << definitions.body;
  EXPECT_EQ(poll.status, 200) << poll.body;
  EXPECT_NE(poll.body.find("\"status\":\"running\""), std::string::npos) << poll.body;
  EXPECT_EQ(score.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  lock.release();
  HttpAnswer scores = score.get();
  EXPECT_EQ(scores.status, 200) << scores.body;
  EXPECT_NE(scores.body.find("\"scores\""), std::string::npos) << scores.body;
}

// The metrics page counts the games and the players; a lock on the players' table holds that
// up, and neither the loop's other answers nor the health checks wait with it.
TEST_P(PostgresReadsTest, AMetricsPageThatWaitsOnTheDatabaseHoldsUpNeitherTheLoopNorTheHealthCheck) {
  ServerProcess::Options options = serverOptions();
  options.args = {"--threads", "1"};
  server = std::make_unique<ServerProcess>(options);
  client = std::make_unique<WireClient>(server->host(), server->port());

  TableLock lock(database.location(), "players");
  std::future<std::optional<HttpAnswer>> metrics = std::async(std::launch::async, [this] {
    WireClient scraper(server->host(), server->port());
    return scraper.get("/metrics");
  });
  EXPECT_EQ(metrics.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the metrics page did not wait for the lock, so this shows nothing";
  auto answered = std::async(std::launch::async, [this] {
    HttpAnswer definitions = send("getDefinitions4OnlineMode", {});
    WireClient checker(server->host(), server->port());
    std::optional<HttpAnswer> health = checker.get("/healthz");
    return std::make_pair(definitions, health);
  });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the loop or the health check waited with the metrics page\n" << server->log();
  auto [definitions, health] = answered.get();
  EXPECT_EQ(definitions.status, 200) << definitions.body;
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;

  lock.release();
  std::optional<HttpAnswer> page = metrics.get();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200) << page->body;
  EXPECT_NE(page->body.find("velmora_players"), std::string::npos) << page->body;
}

INSTANTIATE_TEST_SUITE_P(Stores, PostgresReadsTest, ::testing::Values(StoreKind::Postgres), storeKindName);

}  // namespace
}  // namespace velmora::test
