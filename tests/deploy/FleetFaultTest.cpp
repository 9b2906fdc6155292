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

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

struct Player {
  std::int64_t id = 0;
  std::string token;
  std::string idText() const { return std::to_string(id); }
};

// Game commands sent over a fresh connection each, as separate clients would.
class Commands {
 public:
  Commands(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

  std::optional<HttpAnswer> send(const std::string& command,
                                 const std::map<std::string, std::string>& parameters,
                                 const std::string& token = "") const {
    WireClient client(host_, port_);
    return client.command(command, parameters, token);
  }

  // The answer's JSON, asserting a 200 without an "error_message".
  rapidjson::Document ok(const std::string& command,
                         const std::map<std::string, std::string>& parameters,
                         const std::string& token = "") const {
    std::optional<HttpAnswer> answer = send(command, parameters, token);
    EXPECT_TRUE(answer) << command << ": no answer";
    if (!answer) return rapidjson::Document();
    rapidjson::Document json = answer->json();
    EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
    EXPECT_TRUE(json.IsObject() && !json.HasMember("error_message"))
        << command << ": " << answer->body;
    return json;
  }

  Player addPlayer(const std::string& nickname) const {
    rapidjson::Document json = ok("addPlayer", {{"nickname", nickname},
                                                {"email", nickname + "@example.org"},
                                                {"pass", std::string(32, 'a')}});
    if (!json.IsObject() || !json.HasMember("id_player")) return {};
    return {json["id_player"].GetInt64(), json["token"].GetString()};
  }

  std::int64_t runningGame(const Player& x, const Player& o) const {
    rapidjson::Document created = ok("createGame", {{"playerId", x.idText()}}, x.token);
    if (!created.IsObject() || !created.HasMember("id_game")) return 0;
    const std::int64_t id = created["id_game"].GetInt64();
    ok("startGame", {{"gameId", std::to_string(id)}, {"playerId", o.idText()}}, o.token);
    return id;
  }

  std::map<std::string, std::string> move(const Player& mover, const Player& next,
                                          std::int64_t game, int column, int row, int turn) const {
    return {{"gameId", std::to_string(game)},   {"xPosition", std::to_string(column)},
            {"yPosition", std::to_string(row)}, {"playerId", mover.idText()},
            {"nextPlayerId", next.idText()},    {"turn", std::to_string(turn)}};
  }

  rapidjson::Document poll(std::int64_t game) const {
    return ok("getGameData", {{"gameId", std::to_string(game)}});
  }

 private:
  std::string host_;
  std::uint16_t port_;
};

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

int currentTurn(const rapidjson::Document& poll) {
  return poll.IsObject() && poll.HasMember("currentturn") && poll["currentturn"].IsInt()
             ? poll["currentturn"].GetInt()
             : -1;
}

std::string statusOf(const rapidjson::Document& poll) {
  return poll.IsObject() && poll.HasMember("status") && poll["status"].IsString()
             ? poll["status"].GetString()
             : "";
}

std::size_t movesOf(const rapidjson::Document& poll) {
  return poll.IsObject() && poll.HasMember("movements") && poll["movements"].IsArray()
             ? poll["movements"].Size()
             : 0;
}

// X (0,0) O (1,0) X (0,1) O (1,1) X (0,2): X wins with the left column.
constexpr int kCells[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};

TEST(FleetFaults, AnInstanceKilledMidMatchLeavesTheMatchToTheOthers) {
  FleetProcess fleet(fleetOptions());
  ASSERT_EQ(fleet.instances().size(), 3u) << fleet.output();
  Commands front(fleet.host(), fleet.port());
  const Player x = front.addPlayer("alice");
  const Player o = front.addPlayer("bob");
  const std::int64_t game = front.runningGame(x, o);
  ASSERT_NE(game, 0);
  for (int turn = 1; turn <= 5; ++turn) {
    if (turn == 3) {
      // Between two requests, as a crash would: nothing of this instance's is in flight.
      ASSERT_EQ(::kill(fleet.instances()[0].pid, SIGKILL), 0);
      ASSERT_TRUE(waitUntilRefused(fleet.instances()[0].port));
      // Round robin sends some of these to the dead instance at once, before the front has
      // noticed: the refused connection goes to another instance.
      for (int i = 0; i < 12; ++i) EXPECT_EQ(currentTurn(front.poll(game)), 3);
    }
    const Player& mover = turn % 2 == 1 ? x : o;
    const Player& next = turn % 2 == 1 ? o : x;
    front.ok("makeMovement",
             front.move(mover, next, game, kCells[turn - 1][0], kCells[turn - 1][1], turn),
             mover.token);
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
  const auto outageEnd = std::chrono::steady_clock::now() + 10s;
  int rounds = 0;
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
      ASSERT_TRUE(answer) << command << " got no answer";
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s) << command << " waited";
      EXPECT_EQ(answer->status, 503) << command << ": " << answer->body;
      rapidjson::Document json = answer->json();
      EXPECT_TRUE(json.IsObject() && json.HasMember("error_message") &&
                  json["error_message"].IsString())
          << answer->body;
    }
    EXPECT_EQ(httpGetStatus(fleet.host(), fleet.port(), "/healthz"), 503);
    for (const auto& instance : fleet.instances())
      EXPECT_EQ(httpGetStatus("127.0.0.1", instance.port, "/healthz"), 503);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GE(rounds, 5);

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
  rapidjson::Document after = front.poll(game);
  ASSERT_EQ(movesOf(after), 2u) << "the two acknowledged moves, and no other";
  EXPECT_EQ(currentTurn(after), 3);
  for (int turn = 3; turn <= 5; ++turn) {
    const Player& mover = turn % 2 == 1 ? x : o;
    const Player& next = turn % 2 == 1 ? o : x;
    front.ok("makeMovement",
             front.move(mover, next, game, kCells[turn - 1][0], kCells[turn - 1][1], turn),
             mover.token);
  }
  EXPECT_EQ(statusOf(front.poll(game)), "finished");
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
