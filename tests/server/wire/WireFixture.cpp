/*
 * Starts the server binary for the tests and carries out the steps they share. A test calls
 * startServer first, which sets server and then client. After that, send, addPlayer and
 * runningGame reach the running process through its host and port. TearDown stops a server that is
 * still up and checks its exit status. runServer stands apart from the fixture's state: it runs
 * the binary once to its end and hands back status and output.
 */
#include "WireFixture.h"

#include <functional>

namespace velmora::test {

// Hashes the text once, then steps a 64-bit linear congruential generator 32 times and takes the
// top four bits of each state as one hex digit. The shift by 60 needs a 64-bit std::size_t.
std::string digestFor(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  std::size_t seed = std::hash<std::string>{}(text);
  for (int i = 0; i < 32; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kHex[(seed >> 60) & 15];
  }
  return out;
}

// The caller's flags come first and the thread count is appended after them. A test that needs
// another count overwrites args on the returned options.
ServerProcess::Options WireTest::serverOptions(std::vector<std::string> args) const {
  ServerProcess::Options options;
  options.binary = VELMORA_SERVER_BIN;
  options.dataDir = database.folder().path();
  options.db = database.location();
  options.args = std::move(args);
  options.args.insert(options.args.end(), {"--threads", "4"});
  return options;
}

// The server has to exist before the client, which takes its host and port from it.
void WireTest::startServer(std::vector<std::string> args) {
  server = std::make_unique<ServerProcess>(serverOptions(std::move(args)));
  client = std::make_unique<WireClient>(server->host(), server->port());
}

// A test that leaves its server running also checks a clean stop here; one that has already ended
// it skips this.
void WireTest::TearDown() {
  if (server && server->running()) {
    ExitStatus status = server->stop();
    EXPECT_TRUE(status.exitedWith(0)) << status.describe() << "\n" << server->log();
  }
}

HttpAnswer WireTest::send(const std::string& command, const std::map<std::string, std::string>& parameters,
                          const std::string& token) {
  // A connection of its own leaves the fixture's client alone, so a test can call this from
  // another thread.
  WireClient fresh(server->host(), server->port());
  std::optional<HttpAnswer> answer = fresh.command(command, parameters, token);
  EXPECT_TRUE(answer.has_value()) << command << ": no answer";
  // A missing answer is recorded as a failure, yet the caller still gets a default HttpAnswer to
  // go on with.
  return answer.value_or(HttpAnswer{});
}

WirePlayer WireTest::addPlayer(const std::string& nickname) {
  WirePlayer player;
  player.nickname = nickname;
  player.digest = digestFor(nickname);
  HttpAnswer answer =
      send("addPlayer", {{"nickname", nickname}, {"email", nickname + "@example.org"}, {"pass", player.digest}});
  rapidjson::Document json = answer.json();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(json.IsObject() && json.HasMember("id_player") && json["id_player"].IsInt64()) << answer.body;
  EXPECT_TRUE(json.IsObject() && json.HasMember("token") && json["token"].IsString()) << answer.body;
  // EXPECT does not end the function, so the members are tested again before they are read. On
  // failure id stays 0 and token empty.
  if (json.IsObject() && json.HasMember("id_player") && json.HasMember("token")) {
    player.id = json["id_player"].GetInt64();
    player.token = json["token"].GetString();
  }
  return player;
}

std::int64_t WireTest::runningGame(const WirePlayer& player1, const WirePlayer& player2) {
  HttpAnswer created = send("createGame", {{"playerId", std::to_string(player1.id)}}, player1.token);
  rapidjson::Document json = created.json();
  EXPECT_TRUE(created.status == 200 && json.IsObject() && json.HasMember("id_game")) << created.body;
  // An id of 0 tells the caller that no game was created.
  if (!(json.IsObject() && json.HasMember("id_game"))) return 0;
  std::int64_t gameId = json["id_game"].GetInt64();
  HttpAnswer joined =
      send("startGame", {{"gameId", std::to_string(gameId)}, {"playerId", std::to_string(player2.id)}}, player2.token);
  EXPECT_EQ(joined.status, 200) << joined.body;
  return gameId;
}

VELMORA_ON_EVERY_STORE(WireTest);

std::pair<ExitStatus, std::string> runServer(const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env,
                                             const TempDir& dir) {
  Subprocess::Options options;
  options.program = VELMORA_SERVER_BIN;
  options.args = args;
  options.env = env;
  // Settings inherited from the shell must not decide a case. Entries passed in env have to
  // survive this, as some cases set VELMORA_THREADS or VELMORA_LISTEN there.
  options.unsetEnv = {"VELMORA_LISTEN",      "VELMORA_THREADS",  "VELMORA_DB",
                      "VELMORA_SECRET_FILE", "VELMORA_TLS_CERT", "VELMORA_TLS_KEY"};
  options.outputFile = dir / "run.log";
  Subprocess child(options);
  std::optional<ExitStatus> status = child.wait(std::chrono::seconds(60));
  // A server that starts up instead of refusing would run on, so after the wait it is killed and
  // the caller sees that status.
  if (!status) status = child.kill();
  return {*status, child.output()};
}

}  // namespace velmora::test
