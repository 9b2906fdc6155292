#pragma once
// A real velmora-server on a free loopback port for each test, on each store (a SQLite file, a
// fresh database on the test program's PostgreSQL server), a client connected to it, and the
// few steps most tests need (register a player, start a game between two players).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "WireClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

namespace velmora::test {

struct WirePlayer {
  std::int64_t id = 0;
  std::string token;
  std::string nickname;
  std::string digest;
};

class WireTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  WireTest() : database(GetParam()) {}
  ServerProcess::Options serverOptions(std::vector<std::string> args = {}) const;
  void startServer(std::vector<std::string> args = {});
  void TearDown() override;

  // Registers a player (asserting success) with a digest derived from the nickname.
  WirePlayer addPlayer(const std::string& nickname);
  // player1 creates a game and player2 joins it; returns the game id (asserting success).
  std::int64_t runningGame(const WirePlayer& player1, const WirePlayer& player2);
  // The answer to a command on a fresh connection, asserting that one came.
  HttpAnswer send(const std::string& command, const std::map<std::string, std::string>& parameters,
                  const std::string& token = "");

  TestDatabase database;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<WireClient> client;
};

std::string digestFor(const std::string& text);  // 32 lower-case hex digits, stable per text

// Runs the server binary with args to its end (60 s at most) without the developer's own
// VELMORA_ settings; returns its status and output. For the start-up refusals.
std::pair<ExitStatus, std::string> runServer(const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env,
                                             const TempDir& dir);

}  // namespace velmora::test
