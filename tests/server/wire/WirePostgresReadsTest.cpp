// A server on PostgreSQL with one event-loop thread: a read that waits on the database (the
// score table, behind a lock another session holds) runs on the store's readers, so the loop
// goes on answering, and so do the other reads, the first poll of a game among them.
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

INSTANTIATE_TEST_SUITE_P(Stores, PostgresReadsTest, ::testing::Values(StoreKind::Postgres), storeKindName);

}  // namespace
}  // namespace velmora::test
