// The server as an operator runs it: flags and their environment fallbacks, the default data
// folder, a crash right after an acknowledged move, and a clean stop with a request in flight.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "WireFixture.h"

namespace velmora::test {
namespace {

TEST(WireConfig, BadFlagAndEnvironmentValuesExitWith2AndNameTheCulprit) {
  TempDir dir;
  const std::string db = (dir / "velmora.db").string();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string named;  // what the message must mention
  };
  const std::vector<Case> cases = {
      {{"--threads", "0"}, {}, "--threads"},
      {{"--threads", "many"}, {}, "--threads"},
      {{"--listen", "localhost"}, {}, "--listen"},
      {{"--listen", "127.0.0.1:70000"}, {}, "--listen"},
      {{"--listen", "example.org:8080"}, {}, "--listen"},
      {{"--my-timer-limit", "-3"}, {}, "--my-timer-limit"},
      {{"--opponent-timer-limit", "1.5"}, {}, "--opponent-timer-limit"},
      {{"--delay-4-my-timer", "fast"}, {}, "--delay-4-my-timer"},
      {{"--delay-load-opponent-list", "0"}, {}, "--delay-load-opponent-list"},
      {{"--token-lifetime", "10x"}, {}, "--token-lifetime"},
      {{"--lobby-liveness", "-30"}, {}, "--lobby-liveness"},
      {{"--log-level", "loud"}, {}, "--log-level"},
      {{"--no-such-flag"}, {}, "--no-such-flag"},
      {{"stray"}, {}, "stray"},
      {{"--db"}, {}, "--db"},
      {{"--db", "postgresql:///velmora?host=/nowhere"}, {}, "--secret-file"},
      {{"--db-pool-size", "0"}, {}, "--db-pool-size"},
      {{"--db-view-lease", "1800"}, {}, "--db-view-lease"},
      {{"--db-writers", "0"}, {}, "--db-writers"},
      {{"--poll-hold", "4001"}, {}, "--poll-hold"},
      {{"--poll-hold", "-1"}, {}, "--poll-hold"},
      {{}, {{"VELMORA_POLL_HOLD", "3s"}}, "VELMORA_POLL_HOLD"},
      {{}, {{"VELMORA_DB_VIEW_LEASE", "1.5s"}}, "VELMORA_DB_VIEW_LEASE"},
      {{}, {{"VELMORA_THREADS", "zero"}}, "VELMORA_THREADS"},
      {{}, {{"VELMORA_LISTEN", "nowhere"}}, "VELMORA_LISTEN"},
      {{"--trusted-proxy", "front.example.org"}, {}, "--trusted-proxy"},
      {{"--trusted-proxy", "10.0.0.2,"}, {}, "--trusted-proxy"},
      {{}, {{"VELMORA_TRUSTED_PROXY", "10.0.0.0/8"}}, "VELMORA_TRUSTED_PROXY"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [status, output] = runServer(args, c.env, dir);
    EXPECT_TRUE(status.exitedWith(2)) << c.named << ": " << status.describe() << "\n" << output;
    EXPECT_NE(output.find(c.named), std::string::npos) << output;
    EXPECT_EQ(output.find("listening"), std::string::npos) << output;
  }
}

// A folder that does not exist and a path that is a plain file are both refused. The status is 1
// here, where a value that cannot be read as its flag's type gives 2.
TEST(WireConfig, AWebRootThatIsNoFolderStopsTheStartWith1) {
  TempDir dir;
  dir.write("file.txt", "x");
  for (const std::filesystem::path& root : {dir / "missing", dir / "file.txt"}) {
    auto [status, output] = runServer({"--db", (dir / "velmora.db").string(), "--web-root", root.string()}, {}, dir);
    EXPECT_TRUE(status.exitedWith(1)) << status.describe() << "\n" << output;
    EXPECT_NE(output.find(root.string()), std::string::npos) << output;
    EXPECT_EQ(output.find("listening"), std::string::npos) << output;
  }
}

TEST(WireConfig, HelpListsEveryFlagWithItsEnvironmentVariable) {
  TempDir dir;
  auto [status, output] = runServer({"--help"}, {}, dir);
  EXPECT_TRUE(status.exitedWith(0)) << status.describe();
  for (const std::string flag :
       {"listen", "threads", "db", "secret-file", "delay-load-opponent-list", "delay-state-waiting-opponent",
        "delay-4-my-timer", "delay-4-opponent-timer", "my-timer-limit", "opponent-timer-limit", "lobby-liveness",
        "token-lifetime", "read-timeout", "shutdown-grace", "log-level", "quiet", "web-root", "db-pool-size",
        "trusted-proxy", "poll-hold"}) {
    std::string variable = "VELMORA_";
    for (char c : flag) variable += c == '-' ? '_' : static_cast<char>(std::toupper(c));
    EXPECT_NE(output.find("--" + flag), std::string::npos) << flag << "\n" << output;
    EXPECT_NE(output.find(variable), std::string::npos) << variable << "\n" << output;
  }
}

TEST(WireConfig, EnvironmentFallbackAppliesAndAFlagWinsOverIt) {
  // Starts a server with the given flags and environment, reads two settings back through
  // getDefinitions4OnlineMode, and stops it again. The settings are thus checked as a client sees
  // them.
  auto limits = [](const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    ServerProcess::Options options;
    options.binary = VELMORA_SERVER_BIN;
    options.args = args;
    options.env = env;
    ServerProcess server(options);
    WireClient client(server.host(), server.port());
    std::optional<HttpAnswer> answer = client.command("getDefinitions4OnlineMode", {});
    EXPECT_TRUE(answer);
    rapidjson::Document json = answer ? answer->json() : rapidjson::Document();
    std::pair<int, double> result{json["my_timer_limit"].GetInt(), json["delay_state_waiting_opponent"].GetDouble()};
    EXPECT_TRUE(server.stop().exitedWith(0));
    return result;
  };
  const std::map<std::string, std::string> env = {{"VELMORA_MY_TIMER_LIMIT", "7"},
                                                  {"VELMORA_DELAY_STATE_WAITING_OPPONENT", "0.25"}};
  // Without flags both values come from the environment: 7 and 0.25.
  EXPECT_EQ(limits({}, env), (std::pair<int, double>{7, 0.25}));
  // The flag replaces 7 with 9, while the delay, which has no flag here, stays at 0.25 from the
  // environment. This also covers the form that joins flag and value with an equals sign.
  EXPECT_EQ(limits({"--my-timer-limit=9"}, env), (std::pair<int, double>{9, 0.25}));
}

// Uses Subprocess directly because runServer waits for the program to end, while this server has
// to stay up until its files have been looked at.
TEST(WireConfig, DefaultDatabaseAndSecretLiveUnderTheDataHome) {
  TempDir dir;
  Subprocess::Options options;
  options.program = VELMORA_SERVER_BIN;
  // Port 0 lets the system pick a free port, so parallel runs do not collide.
  options.args = {"--listen", "127.0.0.1:0", "--threads", "2"};
  options.env = {{"XDG_DATA_HOME", (dir / "data").string()}};
  // With any of these set, the server would not fall back to its defaults, which are what is
  // tested.
  options.unsetEnv = {"VELMORA_DB", "VELMORA_SECRET_FILE", "VELMORA_LISTEN"};
  options.outputFile = dir / "server.log";
  Subprocess server(options);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The wait ends at the first of three events: the server reports that it listens, it exits
  // early, or 60 seconds pass. The assertion after the loop tells the first from the other two.
  while (server.output().find("listening on") == std::string::npos && server.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(server.output().find("listening on"), std::string::npos) << server.output();
  std::filesystem::path folder = dir / "data" / "velmora-server";
  EXPECT_TRUE(std::filesystem::exists(folder / "velmora.db"));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "velmora.db.secret").c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode. What is left must be read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder must be 0700: full access for the owner, none for anyone else.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  server.signal(SIGTERM);
  std::optional<ExitStatus> status = server.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exitedWith(0)) << status->describe();
}

// The database holds password hashes and e-mail addresses: its files are the server's user's
// alone, in a folder that exists already and under a loose umask, and one left readable by
// others (by an older server) is closed to them at the next start.
TEST(WireConfig, TheDatabaseFilesAreReadableByTheirOwnerOnly) {
  TempDir dir;
  const std::filesystem::path folder = dir / "shared";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  const mode_t inherited = ::umask(022);
  auto mode = [](const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : 0u;
  };
  for (int start = 0; start < 2; ++start) {
    ServerProcess::Options options;
    options.binary = VELMORA_SERVER_BIN;
    options.dataDir = folder;
    {
      ServerProcess server(options);
      WireClient client(server.host(), server.port());
      std::optional<HttpAnswer> answer = client.command(
          "addPlayer", {{"nickname", "owner" + std::to_string(start)}, {"email", "o@example.org"}, {"pass", digestFor("o")}});
      ASSERT_TRUE(answer && answer->status == 200);
      for (const char* name : {"velmora.db", "velmora.db-wal", "velmora.db-shm", "velmora.db.secret"}) {
        EXPECT_EQ(mode(folder / name), 0600u) << name << " after start " << start;
      }
      EXPECT_TRUE(server.stop().exitedWith(0)) << server.log();
    }
    // As an older server under a loose umask left it.
    std::filesystem::permissions(folder / "velmora.db", std::filesystem::perms(0644));
  }
  ::umask(inherited);
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0755))
      << "a folder the server did not make is the operator's";
}

// SIGKILL cannot be caught, so the server gets no chance to write anything after the answer. The
// move survives only if it was stored before the 200 went out.
TEST_P(WireTest, AMoveAnswered200SurvivesKill9) {
  startServer();
  WirePlayer alice = addPlayer("alice");
  WirePlayer bob = addPlayer("bob");
  std::int64_t gameId = runningGame(alice, bob);
  const std::string game = std::to_string(gameId);
  HttpAnswer moved = send("makeMovement", {{"gameId", game}, {"xPosition", "2"}, {"yPosition", "1"},
                                           {"playerId", std::to_string(alice.id)},
                                           {"nextPlayerId", std::to_string(bob.id)}, {"turn", "1"}},
                          alice.token);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_TRUE(server->kill().killedBy(SIGKILL));

  server->restart();
  HttpAnswer data = send("getGameData", {{"gameId", game}});
  rapidjson::Document json = data.json();
  ASSERT_TRUE(json.IsObject() && json["movements"].IsArray()) << data.body;
  ASSERT_EQ(json["movements"].Size(), 1u) << data.body;
  // An entry of movements is an object with a single member, whose value is a pair: first the
  // player, then the position. The member's name is not checked.
  const rapidjson::Value& move = json["movements"][0].MemberBegin()->value;
  EXPECT_EQ(std::string(move[0]["player"].GetString()), std::to_string(alice.id));
  EXPECT_EQ(move[1]["position"][0].GetInt(), 2);
  EXPECT_EQ(move[1]["position"][1].GetInt(), 1);
  // One stored move has passed the turn to bob, which shows that the restarted server rebuilt the
  // game's state and not just its list of moves.
  EXPECT_EQ(json["currentplayer"].GetInt64(), bob.id);
  // The tokens issued before the crash still hold: the secret file was kept.
  HttpAnswer next = send("makeMovement", {{"gameId", game}, {"xPosition", "0"}, {"yPosition", "0"},
                                          {"playerId", std::to_string(bob.id)},
                                          {"nextPlayerId", std::to_string(alice.id)}, {"turn", "2"}},
                         bob.token);
  EXPECT_EQ(next.status, 200) << next.body;
  // The status alone would not prove the move was taken, since a move the rules refuse is also
  // answered with 200 and carries error_message.
  EXPECT_FALSE(next.json().HasMember("error_message")) << next.body;
}

TEST_P(WireTest, SigtermStopsAcceptingFinishesTheRequestInFlightAndExits0) {
  startServer({"--shutdown-grace", "120"});  // far longer than the steps below take
  // The connection has been accepted (it was answered) and the next request is half sent.
  WireClient inFlight(server->host(), server->port());
  ASSERT_TRUE(inFlight.get("/healthz"));
  std::string request = "GET " + gameTarget(requestJson("getScore", {})) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // The first 20 bytes end inside the request target, so the server holds a request it cannot
  // answer yet.
  ASSERT_TRUE(inFlight.sendRaw(request.substr(0, 20)));
  // Only a request the server has begun to receive is in flight: wait until it has the bytes.
  ASSERT_TRUE(inFlight.waitUntilAcknowledged(std::chrono::seconds(60)));
  // An idle keep-alive connection is simply closed.
  WireClient idle(server->host(), server->port());
  ASSERT_TRUE(idle.get("/healthz"));

  server->signal(SIGTERM);
  // The wait is at most 60 seconds and the grace period is 120, so the close cannot come from the
  // grace period running out.
  EXPECT_TRUE(idle.waitForClose(std::chrono::seconds(60)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool refused = false;
  // The signal takes effect at some moment after it is sent, so an early attempt may still get
  // through. New connections are tried until one is refused.
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    WireClient late(server->host(), server->port());
    refused = !late.connect();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused) << "the server still accepts connections after SIGTERM";
  EXPECT_TRUE(server->running()) << "the server ended with a request in flight";

  // With the rest of the bytes the request is complete, and it must get a normal answer even
  // though shutdown has begun.
  ASSERT_TRUE(inFlight.sendRaw(request.substr(20)));
  std::optional<HttpAnswer> answer = inFlight.readAnswer();
  ASSERT_TRUE(answer) << server->log();
  EXPECT_EQ(answer->status, 200);
  // The header tells the client not to send another request on this connection.
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(answer->json().HasMember("scores")) << answer->body;

  std::optional<ExitStatus> status = server->process().wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << server->log();
  EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << server->log();
  // The log line shows that the process closed its store on the way out and did not merely end
  // with status 0.
  EXPECT_NE(server->log().find("store closed"), std::string::npos) << server->log();
}

}  // namespace
}  // namespace velmora::test
