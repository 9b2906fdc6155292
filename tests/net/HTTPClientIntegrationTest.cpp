/*
 * Sends requests through a headless engine to a scripted server and checks both ends: the request
 * as the server recorded it, and the completion as the main loop hands it to the callback. The
 * fixture points the engine at its own server; a test queues answers, sends, and runs frames until
 * its log or flag shows the result. Completions arrive in those frames, so checks on callbacks
 * come after pumpUntil. Callbacks write into locals of the test body, which therefore waits for
 * its completions before it returns.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/HttpTransport.h"
#include "net/HTTPClient.h"
#include "net/JsonAnswer.h"
#include "net/ScreenRequests.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using velmora::test::CannedResponse;
using velmora::test::ScriptedHttpServer;

// A fresh engine pointed at a scripted server of the test's own (--server ADDRESS).
class HTTPClientWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Options options;
    options.headless = true;
    options.profileDir = profile.path();
    // The address goes in without a port, since the client adds 8080 itself and refuses a server
    // value that names one.
    options.extra["server"] = server.address();
    engine::resetEngine(options);
  }
  void TearDown() override {
    // The token is set through static methods rather than on a sender, so a test that set one must
    // not leave it to the next.
    HTTPClient::clearSessionToken();
    engine::shutdownEngine();
  }

  // Frames of the main loop (which delivers the completions) until done or a deadline.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds deadline = 60s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done() && std::chrono::steady_clock::now() < end) {
      // Gives the transport up to 50 ms to finish its work; the step after it then runs the
      // callbacks on this thread, so they can write to the test's locals without a lock.
      engine::http().waitUntilIdle(50ms);
      engine::sceneManager().step(1.0f / 60);
    }
    // Asked once more, because the last frame may have met the condition just as the deadline
    // passed.
    return done();
  }

  // Callers may drop the returned sender, since the request holds it until its completion. The log
  // is kept as a bare pointer and must outlive that completion.
  std::shared_ptr<HTTPClient> send(const DataProtocol& protocol, std::vector<std::string>* log) {
    auto sender = HTTPClient::create();
    std::string tag = protocol.command;
    // The tag is captured by value because the protocol is often a temporary, as in send(move(),
    // &log), and is gone when the answer comes.
    sender->responseCallback = [log, tag](engine::HttpTransport*, const engine::HttpResponse& r) {
      log->push_back(tag + ":" + std::to_string(r.statusCode));
    };
    std::string json = sender->createJson(protocol);
    sender->sendRequest(json.c_str());
    return sender;
  }

  velmora::test::TempDir profile{"velmora-net-wire"};
  ScriptedHttpServer server;
};

// The nickname holds a blank, a non-ASCII letter, a plus, a slash and quotation marks, so it needs
// both JSON escaping and percent-encoding.
DataProtocol move() {
  DataProtocol p;
  p.command = "makeMovement";
  p.parameters = {
      {"id_game", "12"}, {"xPosition", "2"}, {"yPosition", "0"}, {"nickname", "ana é+/ \"x\""}};
  return p;
}

TEST_F(HTTPClientWireTest, RequestTravelsAsTheEncodedJsonInParams) {
  std::vector<std::string> log;
  auto sender = HTTPClient::create();
  std::string json = sender->createJson(move());
  send(move(), &log);
  ASSERT_TRUE(server.waitForRequests(1));
  auto seen = server.requests();
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/QuorvixServer/hola.data");
  EXPECT_EQ(seen[0].target, "/QuorvixServer/hola.data?params=" + urlencode(json));
  EXPECT_EQ(seen[0].params, json);
  EXPECT_EQ(seen[0].header("Host"), server.address() + ":8080");
  EXPECT_FALSE(seen[0].header("Authorization").has_value());
  ASSERT_TRUE(pumpUntil([&] { return log.size() == 1; }));
}

TEST_F(HTTPClientWireTest, SessionTokenRidesInTheHeaderOnceSetAndNeverInTheLog) {
  std::vector<std::string> log;
  const std::string token = "Qk3-x_y.z~9+/AbC==";
  CaptureStderr();
  // No frame runs between the four sends, so each header below shows the token as it stood when
  // sendRequest was called, not when the answer was handled.
  send(move(), &log);
  HTTPClient::setSessionToken(token);
  EXPECT_TRUE(HTTPClient::hasSessionToken());
  send(move(), &log);
  HTTPClient::setSessionToken("bad\r\nX-Injected: 1");  // refused, and the old one dropped
  EXPECT_FALSE(HTTPClient::hasSessionToken());
  send(move(), &log);
  HTTPClient::setSessionToken(token);
  HTTPClient::clearSessionToken();
  send(move(), &log);
  ASSERT_TRUE(pumpUntil([&] { return log.size() == 4; }));
  std::string stderrText = GetCapturedStderr();

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + token);
  EXPECT_FALSE(seen[2].header("Authorization"));
  EXPECT_FALSE(seen[2].header("X-Injected"));
  EXPECT_FALSE(seen[3].header("Authorization"));
  // The text and URL are the same with or without a token.
  EXPECT_EQ(seen[0].target, seen[1].target);
  EXPECT_EQ(stderrText.find(token), std::string::npos);
  // The first characters are searched for as well, so a shortened token in the log would also be
  // noticed.
  EXPECT_EQ(stderrText.find("Qk3"), std::string::npos);
}

// The first answer is held back for 300 ms and still has to be logged before the fourth. The two
// ignored requests get a 500 and a 200, so dropping does not depend on the status.
TEST_F(HTTPClientWireTest, CompletionsInSendingOrderAndIgnoredOnesDropped) {
  server.enqueue(CannedResponse::json("{}").after(300ms));
  server.enqueue(CannedResponse::plain(500, "no"));
  server.enqueue(CannedResponse::json("{}"));
  server.enqueue(CannedResponse::json("{}"));
  std::vector<std::string> log;
  DataProtocol a, b, c, d;
  a.command = "first";
  b.command = "second";
  c.command = "third";
  d.command = "fourth";
  send(a, &log);
  auto ignoredAt500 = send(b, &log);
  auto ignoredAt200 = send(c, &log);
  send(d, &log);
  // The flags are set after sending but before the first frame, so they take effect on requests
  // that are already out.
  ignoredAt500->ignoreResponse = true;
  ignoredAt200->ignoreResponse = true;
  ASSERT_TRUE(pumpUntil([&] { return log.size() == 2 && !engine::http().hasPendingExchanges(); }));
  // One more frame, in which a completion that should have been dropped would still show up in the
  // log.
  engine::sceneManager().step(1.0f / 60);
  EXPECT_EQ(log, (std::vector<std::string>{"first:200", "fourth:200"}));
}

TEST_F(HTTPClientWireTest, ScreenRequestsDropWhatWasOutWhenTheScreenLeavesOrGoes) {
  server.enqueue(CannedResponse::json("{}").after(200ms));
  std::vector<std::string> log;
  auto logAs = [&log](std::string tag) {
    return [&log, tag](engine::HttpTransport*, const engine::HttpResponse& r) {
      log.push_back(tag + ":" + std::to_string(r.statusCode));
    };
  };
  DataProtocol protocol;
  protocol.command = "getOpponents";
  ScreenRequests requests;
  requests.send(protocol, logAs("beforeLeaving"));
  requests.ignoreAll();                             // the screen leaves...
  requests.send(protocol, logAs("afterLeaving"));  // ...and a later request is answered
  {
    ScreenRequests gone;  // a screen destroyed with its request out
    gone.send(protocol, logAs("screenGone"));
  }
  ASSERT_TRUE(pumpUntil([&] { return !engine::http().hasPendingExchanges(); }));
  engine::sceneManager().step(1.0f / 60);
  EXPECT_EQ(log, (std::vector<std::string>{"afterLeaving:200"}));
  // Dropping concerns the answer alone: the three requests still reached the server.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HTTPClientWireTest, SenderLivesUntilItsLastCompletion) {
  // The JSON is 15 bytes, the NUL one and the junk four, hence the length of 20; without it the
  // string would end at the NUL.
  server.enqueue(CannedResponse::json(std::string("{\"id_player\":7}\0junk", 20)).after(200ms));
  std::optional<int> id;
  std::weak_ptr<HTTPClient> watch;
  {
    auto sender = HTTPClient::create();
    watch = sender;
    // The callback captures the id but not the sender, as a shared pointer held inside its own
    // callback would keep the sender alive for good.
    sender->responseCallback = [&id](engine::HttpTransport*, const engine::HttpResponse& r) {
      rapidjson::Document document;
      if (r.succeeded && r.statusCode == 200 && net::parseBody(r, &document)) {
        id = net::getInt(document, "id_player");
      }
    };
    std::string json = sender->createJson(move());
    sender->sendRequest(json.c_str());
  }
  EXPECT_FALSE(watch.expired()) << "the request must hold its sender";
  ASSERT_TRUE(pumpUntil([&] { return id.has_value(); }));
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(watch.expired()) << "the sender outlived its last completion";
}

TEST_F(HTTPClientWireTest, ServerThatIsNotThereGivesNoAnswer) {
  // Stopped after SetUp, so the engine still has the address but finds no listener. The failure
  // must arrive as an ordinary completion, or a waiting screen would not hear of it.
  server.stop();
  bool done = false;
  auto sender = HTTPClient::create();
  sender->responseCallback = [&done](engine::HttpTransport*, const engine::HttpResponse& r) {
    EXPECT_FALSE(r.succeeded);
    done = true;
  };
  std::string json = sender->createJson(move());
  sender->sendRequest(json.c_str());
  ASSERT_TRUE(pumpUntil([&] { return done; }));
}

}  // namespace
