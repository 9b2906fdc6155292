// The executor of every game request comes from its command as the envelope decoded it: each
// command, spelled plainly, with percent-encoded letters or with JSON \u escapes, lands on the
// executor that its execution class names (a log-in on the hashing pool, never on an event
// loop; a write through the store's writer; a read on the loop). A real Service on a SQLite
// file answers; the transport's two executors are recorders.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "WireClient.h"
#include "server/core/CommandTable.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"
#include "server/wire/RequestHandler.h"
#include "support/TempDir.h"

namespace velmora::server::wire {
namespace {

using velmora::test::urlencode;

enum class Spelling { plain, percentLetters, jsonEscapes };

std::string hex2(unsigned char c) {
  char out[3];
  std::snprintf(out, sizeof out, "%02X", c);
  return out;
}

// The request target for command with the given parameters text, the name spelled as asked.
std::string target(std::string_view command, const std::string& parameters, Spelling spelling) {
  std::string name;
  for (char c : command) {
    if (spelling == Spelling::jsonEscapes) name += "\\u00" + hex2(static_cast<unsigned char>(c));
    else name += c;
  }
  const std::string before = R"({"command":")";
  const std::string after = R"(","parameters":)" + parameters + "}";
  std::string encodedName;
  if (spelling == Spelling::percentLetters) {
    for (char c : name) encodedName += "%" + hex2(static_cast<unsigned char>(c));
  } else {
    encodedName = urlencode(name);
  }
  return std::string(RequestHandler::kGamePath) + "?params=" + urlencode(before) + encodedName + urlencode(after);
}

// The jobs the handler hands to the connection's loop and to the hashing pool, run by the test.
class RecordingExecutors {
 public:
  RequestHandler::Executors executors() {
    return {[this](std::function<void()> job) { push(loop_, std::move(job)); },
            [this](std::function<void()> job) {
              push(slow_, std::move(job));
              return true;
            },
            {},
            {}};
  }
  // Waits for the next job of the queue (the writer posts from its own thread).
  std::function<void()> next(bool slow) {
    std::deque<std::function<void()>>& queue = slow ? slow_ : loop_;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue.empty(); })) return {};
    auto job = std::move(queue.front());
    queue.pop_front();
    return job;
  }
  std::size_t slowJobs() {
    std::lock_guard lock(mutex_);
    return slow_.size();
  }

 private:
  void push(std::deque<std::function<void()>>& queue, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue.push_back(std::move(job));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> loop_;
  std::deque<std::function<void()>> slow_;
};

// A real Service on a SQLite file as the server runs it, and the handler over it.
class CommandRouting : public ::testing::Test {
 protected:
  static ServiceConfig config() {
    ServiceConfig config;
    config.tokenSecret = "a test secret of enough bytes for the key";
    config.passwordOpsLimit = 1;
    config.passwordMemLimit = 8192;
    return config;
  }
  velmora::test::TempDir dir{"velmora-routing"};
  Service service{std::make_unique<SqliteStore>((dir / "velmora.db").string()), config()};
  Metrics metrics;
  Logger logger{LogLevel::warn};
  RequestHandler handler{service, metrics, logger, 8192};
};

TEST_F(CommandRouting, EveryCommandInEverySpellingLandsOnTheExecutorOfItsClass) {

  auto player = [&](const std::string& nickname) {
    CommandResponse r = service.handle({"addPlayer", {{"nickname", nickname}, {"email", nickname + "@example.org"},
                                                      {"pass", std::string(32, 'a')}}, ""});
    rapidjson::Document json;
    json.Parse(r.body.c_str());
    return std::make_pair(std::to_string(json["id_player"].GetInt64()), std::string(json["token"].GetString()));
  };
  const auto [alice, aliceToken] = player("alice");
  const auto [bob, bobToken] = player("bob");
  rapidjson::Document created;
  created.Parse(service.handle({"createGame", {{"playerId", alice}}, aliceToken}).body.c_str());
  const std::string game = std::to_string(created["id_game"].GetInt64());

  // The executor each class names, stated here apart from the table; the parameters are valid,
  // so that a write reaches the store's writer.
  struct Expected {
    Execution execution;
    std::string parameters;
    std::string token;
  };
  const std::string pass = std::string(32, 'a');
  const std::map<std::string, Expected> expected = {
      {"getDefinitions4OnlineMode", {Execution::loop, "{}", ""}},
      {"logIn", {Execution::slow, R"({"nickname":"alice","pass":")" + pass + R"("})", ""}},
      {"addPlayer", {Execution::slow, R"({"email":"c@example.org","nickname":"carol","pass":")" + pass + R"("})", ""}},
      {"getOpponents", {Execution::loop, R"({"playerId":")" + bob + R"("})", bobToken}},
      {"createGame", {Execution::write, R"({"playerId":")" + alice + R"("})", aliceToken}},
      {"startGame", {Execution::write, R"({"gameId":")" + game + R"(","playerId":")" + bob + R"("})", bobToken}},
      {"retryNewGame",
       {Execution::write, R"({"lastGameId":")" + game + R"(","playerId1":")" + alice + R"(","playerId2":")" + bob +
                              R"("})",
        aliceToken}},
      {"getGameData", {Execution::loop, R"({"gameId":")" + game + R"("})", ""}},
      {"makeMovement",
       {Execution::write, R"({"gameId":")" + game + R"(","nextPlayerId":")" + bob + R"(","playerId":")" + alice +
                              R"(","turn":"1","xPosition":"0","yPosition":"0"})",
        aliceToken}},
      {"getScore", {Execution::loop, "{}", ""}},
      {"gameOver",
       {Execution::write, R"({"gameId":")" + game + R"(","playerId1":")" + alice + R"(","playerId2":")" + bob +
                              R"(","result":"1"})",
        aliceToken}},
      {"leaveGame",
       {Execution::write, R"({"lastGameId":")" + game + R"(","playerId1":")" + alice + R"(","playerId2":")" + bob +
                              R"("})",
        aliceToken}},
      {"getInvite", {Execution::loop, R"({"gameId":")" + game + R"("})", ""}},
  };
  ASSERT_EQ(expected.size(), commandTable().size());

  for (const CommandRow& row : commandTable()) {
    const Expected& want = expected.at(std::string(row.name));
    for (Spelling spelling : {Spelling::plain, Spelling::percentLetters, Spelling::jsonEscapes}) {
      SCOPED_TRACE(std::string(row.name) + " spelling " + std::to_string(static_cast<int>(spelling)));
      HttpRequest request{boost::beast::http::verb::get, target(row.name, want.parameters, spelling), 11};
      if (!want.token.empty()) request.set(boost::beast::http::field::authorization, "Bearer " + want.token);
      RecordingExecutors recorder;
      std::optional<HttpAnswer> answer;
      RequestHandler::Dispatched dispatched =
          handler.handle(request, recorder.executors(), [&](HttpAnswer a) { answer = std::move(a); });

      EXPECT_EQ(dispatched.execution, want.execution);
      switch (want.execution) {
        case Execution::loop:
          EXPECT_TRUE(dispatched.atOnce);
          EXPECT_EQ(recorder.slowJobs(), 0u);
          break;
        case Execution::write: {
          // Checked on the loop, then answered from the writer through the connection's loop.
          EXPECT_FALSE(dispatched.atOnce);
          EXPECT_EQ(recorder.slowJobs(), 0u);
          EXPECT_FALSE(answer);
          auto job = recorder.next(false);
          ASSERT_TRUE(job);
          job();
          break;
        }
        case Execution::slow: {
          // Nothing runs on the loop: the hashing pool runs it, and its answer comes back.
          EXPECT_FALSE(dispatched.atOnce);
          EXPECT_FALSE(answer);
          auto job = recorder.next(true);
          ASSERT_TRUE(job);
          job();
          EXPECT_FALSE(answer);
          auto back = recorder.next(false);
          ASSERT_TRUE(back);
          back();
          break;
        }
      }
      ASSERT_TRUE(answer);
      // Understood as the command it spells: never the envelope's or the table's 400.
      EXPECT_NE(answer->status, 400) << answer->body;
    }
  }
}

// A log-in that finds the hashing pool's queue over its bound is answered at once: 503, an
// "error_message", Retry-After, and counted by its queue in /metrics.
TEST_F(CommandRouting, ALogInRefusedByTheHashingPoolIsAnswered503WithRetryAfterAndCounted) {
  const std::string params = R"({"nickname":"alice","pass":")" + std::string(32, 'a') + R"("})";
  HttpRequest request{boost::beast::http::verb::get, target("logIn", params, Spelling::plain), 11};
  RequestHandler::Executors full{[](std::function<void()>) { ADD_FAILURE() << "nothing comes back later"; },
                                 [](std::function<void()>) { return false; },
                                 {},
                                 {}};
  std::optional<HttpAnswer> answer;
  RequestHandler::Dispatched dispatched = handler.handle(request, full, [&](HttpAnswer a) { answer = std::move(a); });
  EXPECT_EQ(dispatched.execution, Execution::slow);
  EXPECT_TRUE(dispatched.atOnce);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  std::string wire;
  answer->serialize(wire);
  EXPECT_NE(wire.find("\r\nRetry-After: 1\r\n"), std::string::npos) << wire;
  EXPECT_NE(answer->body.find("\"error_message\":\""), std::string::npos) << answer->body;
  const std::string page = metrics.render(Gauges{}, true);
  EXPECT_NE(page.find("velmora_overloaded_total{queue=\"hashing\"} 1\n"), std::string::npos);
  EXPECT_NE(page.find("velmora_overloaded_total{queue=\"writer\"} 0\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::server::wire
