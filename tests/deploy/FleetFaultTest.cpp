// A fleet under the faults it must survive, with the real processes: scripts/fleet's front and
// instances on a real PostgreSQL. An instance killed in the middle of a match, the database
// stopped for ten seconds and started again, and an instance that meets a database migrated by
// a newer server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "deploy/FleetLoad.h"
#include "server/wire/WireClient.h"
#include "support/FleetProcess.h"
#include "support/PostgresServer.h"
#include "support/ServerProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// A front address of its own for each test: a loopback address picked from the process id, and
// a port that was free on it a moment ago.
std::string freshFrontAddress() {
  static int calls = 0;
  const int pid = static_cast<int>(::getpid());
  const std::string host = "127.2." + std::to_string(1 + pid % 250) + "." +
                           std::to_string(1 + (pid / 250 + calls++) % 250);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on " + host);
  }
  ::close(fd);
  return host + ":" + std::to_string(ntohs(address.sin_port));
}

FleetProcess::Options fleetOptions(const std::string& db = "") {
  FleetProcess::Options options;
  options.script = std::filesystem::path(VELMORA_SOURCE_ROOT) / "scripts/fleet";
  options.serverBinary = VELMORA_SERVER_BIN;
  options.listen = freshFrontAddress();
  options.db = db;
  // A long move window: the database's outage must not make anyone forfeit.
  options.serverFlags = {"--threads", "2", "--opponent-timer-limit", "120"};
  return options;
}

// True once the instance's port refuses connections. A killed process shows as a zombie
// before its last thread is gone, and until then its listening socket still completes
// handshakes that it will never answer: a request the front sent there in that moment reached
// the instance, and is (rightly) never replayed.
bool waitUntilRefused(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool refused =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    ::close(fd);
    if (refused) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string instanceLog(const FleetProcess& fleet, std::size_t index) {
  return readFile(fleet.dataDir() / "logs" / ("instance-" + std::to_string(index + 1) + ".log"));
}

// Polls a game through the front and returns the instance that answered all of them: its
// owner. Fails the test when the polls were spread.
std::optional<std::size_t> ownerOf(const FleetProcess& fleet, const Commands& front,
                                   std::int64_t game) {
  std::vector<int> before;
  for (std::size_t i = 0; i < fleet.instances().size(); ++i)
    before.push_back(loggedRequests(instanceLog(fleet, i), "getGameData", game));
  for (int i = 0; i < 4; ++i) front.poll(game);
  std::optional<std::size_t> owner;
  for (std::size_t i = 0; i < fleet.instances().size(); ++i) {
    const int polls = loggedRequests(instanceLog(fleet, i), "getGameData", game) - before[i];
    if (polls == 0) continue;
    EXPECT_FALSE(owner) << "game " << game << " was answered by two instances";
    EXPECT_EQ(polls, 4) << "game " << game << " was answered by several instances";
    owner = i;
  }
  EXPECT_TRUE(owner) << "no instance logged the polls of game " << game;
  return owner;
}

TEST(FleetFaults, AnOwnerKilledBetweenTwoRequestsLeavesItsMatchToTheNextInstance) {
  FleetProcess fleet(fleetOptions());
  ASSERT_EQ(fleet.instances().size(), 3u) << fleet.output();
  Commands front(fleet.host(), fleet.port());
  const Player x = front.addPlayer("alice");
  const Player o = front.addPlayer("bob");
  const std::int64_t game = front.runningGame(x, o);
  ASSERT_NE(game, 0);
  const std::optional<std::size_t> owner = ownerOf(fleet, front, game);
  ASSERT_TRUE(owner);
  const FleetProcess::Instance victim = fleet.instances()[*owner];
  for (int turn = 1; turn <= 5; ++turn) {
    if (turn == 3) {
      // Between two requests, as a crash would: nothing of this instance's is in flight.
      ASSERT_EQ(::kill(victim.pid, SIGKILL), 0);
      ASSERT_TRUE(waitUntilRefused(victim.port));
      // The hash sends these to the dead owner at once, before the front has noticed: the
      // refused connection goes to the next instance on the ring.
      for (int i = 0; i < 12; ++i) EXPECT_EQ(currentTurnOf(front.pollThroughFailover(game)), 3);
    }
    const Player& mover = turn % 2 == 1 ? x : o;
    const Player& next = turn % 2 == 1 ? o : x;
    front.moveThroughFailover(mover, next, game, kMatchCells[turn - 1][0], kMatchCells[turn - 1][1],
                              turn);
  }
  rapidjson::Document end = front.poll(game);
  EXPECT_EQ(statusOf(end), "finished");
  EXPECT_EQ(movesOf(end), 5u);
  if (::testing::Test::HasFailure()) std::cout << readFile(fleet.dataDir() / "logs" / "front.log");
  front.ok("gameOver",
           {{"gameId", std::to_string(game)},
            {"playerId1", x.idText()},
            {"playerId2", o.idText()},
            {"result", "1"}},
           x.token);
  EXPECT_TRUE(fleet.stop().exitedWith(0)) << fleet.output();
}

// The owner of a game dies with SIGKILL while its match and five others are being played,
// with the waiting player's polls held by their owners until their games change; the next
// instance on the ring answers the game, and when the owner comes back on its port it takes
// the game back. The other instances' games never move, no poll (held or not) shows a game
// older than a move acknowledged before it was sent, and the games hold exactly the moves that
// were sent.
TEST(FleetFaults, AnOwnerKilledMidMatchHandsItsGamesOnAndTakesThemBackWhenItReturns) {
  PostgresServer::Options durable;
  durable.durable = true;
  PostgresServer pg(durable);
  const std::string uri = pg.createDatabase();
  FleetProcess fleet(fleetOptions(uri));
  ASSERT_EQ(fleet.instances().size(), 3u) << fleet.output();
  Commands front(fleet.host(), fleet.port());
  MatchLoad::Options loadOptions;
  loadOptions.games = 6;
  loadOptions.pollAsPlayer = true;
  MatchLoad load(front, loadOptions);
  load.prepare();
  std::map<std::int64_t, std::size_t> owners;
  for (std::int64_t game : load.games()) {
    std::optional<std::size_t> owner = ownerOf(fleet, front, game);
    ASSERT_TRUE(owner);
    owners[game] = *owner;
  }
  const std::int64_t victimGame = load.games().front();
  const std::size_t victimIndex = owners[victimGame];
  const FleetProcess::Instance victim = fleet.instances()[victimIndex];
  auto pollsOn = [&](std::size_t instance, std::int64_t game) {
    return loggedRequests(instanceLog(fleet, instance), "getGameData", game);
  };

  load.start();
  const auto started = std::chrono::steady_clock::now();
  while (load.acknowledgedMoves(victimGame) < 2) {
    ASSERT_LT(std::chrono::steady_clock::now() - started, 30s) << "the match does not go on";
    std::this_thread::sleep_for(10ms);
  }
  std::vector<int> beforeKill;
  for (std::size_t i = 0; i < fleet.instances().size(); ++i) beforeKill.push_back(pollsOn(i, victimGame));
  ASSERT_EQ(::kill(victim.pid, SIGKILL), 0);
  ASSERT_TRUE(waitUntilRefused(victim.port));
  std::this_thread::sleep_for(2s);
  // One other instance, the next on the ring, answered the game meanwhile.
  int successors = 0;
  for (std::size_t i = 0; i < fleet.instances().size(); ++i)
    if (i != victimIndex && pollsOn(i, victimGame) > beforeKill[i]) ++successors;
  EXPECT_EQ(successors, 1) << "the dead owner's game went to " << successors << " instances";

  // The owner comes back on its port, on the fleet's database and secret.
  TempDir returnDir("velmora-returned");
  std::filesystem::copy_file(fleet.dataDir() / "fleet.secret", returnDir / "velmora.db.secret");
  ServerProcess::Options again;
  again.binary = VELMORA_SERVER_BIN;
  again.listen = "127.0.0.1:" + std::to_string(victim.port);
  again.dataDir = returnDir.path();
  again.db = uri;
  again.args = fleetOptions().serverFlags;
  ServerProcess returned(again);
  const auto back = std::chrono::steady_clock::now();
  while (loggedRequests(returned.log(), "getGameData", victimGame) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - back, 10s) << "the owner did not get its game back";
    std::this_thread::sleep_for(50ms);
  }
  load.stop();

  for (const std::string& stale : load.staleAnswers()) ADD_FAILURE() << stale;
  for (const std::string& fault : load.finalStateFaults()) ADD_FAILURE() << fault;
  EXPECT_LT(load.longestGap(victimGame), 5s) << "the dead owner's game went unanswered";
  // The polls were held: most waited for the next move instead of answering at once.
  int held = 0;
  for (const MatchLoad::Poll& poll : load.polls()) held += poll.answeredOk && poll.answered - poll.sent > 300ms;
  EXPECT_GT(held, 10) << "no poll was held";
  for (const auto& [game, owner] : owners) {
    if (owner == victimIndex) continue;
    for (std::size_t i = 0; i < fleet.instances().size(); ++i) {
      if (i == owner) continue;
      EXPECT_EQ(pollsOn(i, game), 0) << "game " << game << " left its owner";
    }
    EXPECT_EQ(loggedRequests(returned.log(), "getGameData", game), 0)
        << "game " << game << " went to the returned instance";
  }
  if (::testing::Test::HasFailure()) std::cout << readFile(fleet.dataDir() / "logs" / "front.log");
  returned.stop();
  EXPECT_TRUE(fleet.stop().exitedWith(0)) << fleet.output();
}

TEST(FleetFaults,
     ADatabaseStoppedForTenSecondsIsReportedAtOnceAndServedAgainWithNoAcknowledgedMoveLost) {
  PostgresServer::Options durable;
  durable.durable = true;
  PostgresServer pg(durable);
  FleetProcess fleet(fleetOptions(pg.createDatabase()));
  Commands front(fleet.host(), fleet.port());
  const Player x = front.addPlayer("alice");
  const Player o = front.addPlayer("bob");
  const std::int64_t game = front.runningGame(x, o);
  ASSERT_NE(game, 0);
  front.ok("makeMovement", front.move(x, o, game, 0, 0, 1), x.token);
  front.ok("makeMovement", front.move(o, x, game, 1, 0, 2), o.token);

  pg.stop();
  const auto stopped = std::chrono::steady_clock::now();
  const auto outageEnd = stopped + 10s;
  int rounds = 0;
  int sentDuringOutage = 0;
  int cutShort = 0;
  while (std::chrono::steady_clock::now() < outageEnd) {
    ++rounds;
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>> requests = {
        {"getGameData", {{"gameId", std::to_string(game)}}},
        {"makeMovement", front.move(x, o, game, 0, 1, 3)},
        {"getScore", {}},
    };
    for (const auto& [command, parameters] : requests) {
      const auto sent = std::chrono::steady_clock::now();
      std::optional<HttpAnswer> answer = front.send(command, parameters, x.token);
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s) << command << " waited";
      ++sentDuringOutage;
      if (!answer) {
        // The front cut the request short: the health check took its instance out of the
        // rotation while it held the request (on-marked-down shutdown-sessions). The client
        // reads the closed connection as a failed request and tries again.
        ++cutShort;
        continue;
      }
      if (command == "getGameData" && answer->status == 200) {
        // The owner's view in memory, valid for what is left of its lease (1.5 s at most, less
        // its margin): the game as last acknowledged, since nothing can be committed meanwhile.
        EXPECT_LT(sent - stopped, 1500ms) << "a view was answered from memory past its lease";
        rapidjson::Document view = answer->json();
        EXPECT_EQ(movesOf(view), 2u) << answer->body;
        EXPECT_EQ(currentTurnOf(view), 3) << answer->body;
        continue;
      }
      // 503 from the instance (or from the front once every instance is out of the rotation),
      // or 502 from the front when a health check took the instance out while it held this
      // request: both tell the client to try again in a moment.
      EXPECT_TRUE(answer->status == 503 || answer->status == 502) << command << ": " << answer->body;
      rapidjson::Document json = answer->json();
      EXPECT_TRUE(json.IsObject() && json.HasMember("error_message") &&
                  json["error_message"].IsString())
          << answer->body;
    }
    const std::optional<int> frontHealth = httpGetStatus(fleet.host(), fleet.port(), "/healthz");
    EXPECT_TRUE(frontHealth == 503 || frontHealth == 502) << frontHealth.value_or(0);
    for (const auto& instance : fleet.instances())
      EXPECT_EQ(httpGetStatus("127.0.0.1", instance.port, "/healthz"), 503);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GE(rounds, 5);
  // Only the moment the instances leave the rotation cuts requests short: the rest are answered.
  EXPECT_LE(cutShort, 3) << "of " << sentDuringOutage << " requests sent during the outage";

  pg.start();
  // Every instance serves again on its own, without a restart.
  const auto back = std::chrono::steady_clock::now();
  for (const auto& instance : fleet.instances()) {
    Commands direct("127.0.0.1", instance.port);
    std::optional<HttpAnswer> answer;
    while (!(answer = direct.send("getGameData", {{"gameId", std::to_string(game)}})) ||
           answer->status != 200) {
      ASSERT_LT(std::chrono::steady_clock::now() - back, 2s)
          << "instance on port " << instance.port << " still answers "
          << (answer ? answer->body : "nothing");
      std::this_thread::sleep_for(50ms);
    }
  }
  // Each instance counted the failures it met.
  for (const auto& instance : fleet.instances()) {
    WireClient direct("127.0.0.1", instance.port);
    std::optional<HttpAnswer> metrics = direct.get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->body.find("velmora_store_errors_total 0\n"), std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("velmora_store_errors_total "), std::string::npos)
        << metrics->body;
  }
  // The front takes each instance back at its first good health check.
  std::optional<HttpAnswer> served;
  while (!(served = front.send("getGameData", {{"gameId", std::to_string(game)}})) ||
         served->status != 200) {
    ASSERT_LT(std::chrono::steady_clock::now() - back, 4s)
        << "the front still answers " << (served ? served->body : "nothing");
    std::this_thread::sleep_for(50ms);
  }
  rapidjson::Document after = front.poll(game);
  ASSERT_EQ(movesOf(after), 2u) << "the two acknowledged moves, and no other";
  EXPECT_EQ(currentTurnOf(after), 3);
  for (int turn = 3; turn <= 5; ++turn) {
    const Player& mover = turn % 2 == 1 ? x : o;
    const Player& next = turn % 2 == 1 ? o : x;
    front.ok("makeMovement",
             front.move(mover, next, game, kMatchCells[turn - 1][0], kMatchCells[turn - 1][1], turn),
             mover.token);
  }
  EXPECT_EQ(statusOf(front.poll(game)), "finished");
  EXPECT_TRUE(fleet.stop().exitedWith(0)) << fleet.output();
}

// Sixteen clients with twelve matches each, played through the front while the owner of one
// game is killed with SIGKILL and, a moment later, the database is stopped for ten seconds and
// started again. Afterwards every game holds exactly the moves that were sent (so every
// acknowledged move is there, and nothing that was never sent), and no poll answered during
// the run showed a game older than a move acknowledged before the poll was sent.
TEST(FleetFaults, SixteenClientsPlayThroughAKilledOwnerAndATenSecondDatabaseOutage) {
  PostgresServer::Options durable;
  durable.durable = true;
  PostgresServer pg(durable);
  FleetProcess fleet(fleetOptions(pg.createDatabase()));
  ASSERT_EQ(fleet.instances().size(), 3u) << fleet.output();
  Commands front(fleet.host(), fleet.port());
  MatchLoad::Options loadOptions;
  loadOptions.games = 16 * 12;
  loadOptions.moveInterval = 1500ms;
  loadOptions.pollInterval = 500ms;
  MatchLoad load(front, loadOptions);
  load.prepare();
  const std::optional<std::size_t> owner = ownerOf(fleet, front, load.games().front());
  ASSERT_TRUE(owner);

  load.start();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(::kill(fleet.instances()[*owner].pid, SIGKILL), 0);
  std::this_thread::sleep_for(1s);
  pg.stop();
  std::this_thread::sleep_for(10s);
  pg.start();
  load.stop(std::chrono::seconds(180));

  const std::vector<MatchLoad::Poll> polls = load.polls();
  EXPECT_TRUE(std::any_of(polls.begin(), polls.end(), [](const auto& poll) { return !poll.answeredOk; }))
      << "the outage was never seen by the load";
  for (const std::string& stale : load.staleAnswers()) ADD_FAILURE() << stale;
  for (const std::string& fault : load.finalStateFaults()) ADD_FAILURE() << fault;
  if (::testing::Test::HasFailure()) std::cout << readFile(fleet.dataDir() / "logs" / "front.log");
  EXPECT_TRUE(fleet.stop().exitedWith(0)) << fleet.output();
}

TEST(FleetFaults, AnInstanceRefusesToStartOnADatabaseMigratedByANewerServer) {
  PostgresServer pg;
  const std::string uri = pg.createDatabase();
  TempDir dir("velmora-newer");
  auto run = [&](std::chrono::seconds limit) {
    Subprocess::Options options;
    options.program = VELMORA_SERVER_BIN;
    options.args = {"--listen", "127.0.0.1:0",   "--db",
                    uri,        "--secret-file", (dir / "secret").string()};
    options.outputFile = dir / "server.log";
    Subprocess server(options);
    std::optional<ExitStatus> status = server.wait(limit);
    if (!status) {
      server.signal(SIGTERM);
      status = server.wait(30s);
    }
    return std::make_pair(*status, server.output());
  };
  auto [first, firstLog] = run(2s);  // migrates, serves, and is stopped
  ASSERT_NE(firstLog.find("listening on"), std::string::npos) << firstLog;
  PostgresServer::execute(uri, "UPDATE schema_version SET version = version + 1");
  auto [refused, log] = run(30s);
  EXPECT_TRUE(refused.exitedWith(1)) << refused.describe() << "\n" << log;
  EXPECT_NE(log.find("newer than this server's"), std::string::npos) << log;
  EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora::test
