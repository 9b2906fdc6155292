#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/platform/HttpTransport.h"
#include "support/ScriptedHttpServer.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::CannedResponse;
using velmora::test::ScriptedHttpServer;

// What one callback received, with the tag of its request and the thread it ran on. The response
// is a copy, so it can be examined after the callback has returned.
struct Outcome {
  std::string tag;
  engine::HttpResponse response;
  std::thread::id thread;
};

// A client and a scripted server of its own; completions are collected as the main loop
// would see them, by dispatching on the test's thread.
class HttpTransportTest : public ::testing::Test {
 protected:
  ScriptedHttpServer server;
  engine::HttpTransport client;
  std::vector<Outcome> outcomes;

  std::shared_ptr<engine::HttpRequest> request(const std::string& tag,
                                               const std::string& target = "/x") {
    auto r = std::make_shared<engine::HttpRequest>();
    r->url = server.url() + target;
    // The tag is captured by value, because the reference passed to request() is gone by the time
    // the callback runs.
    r->callback = [this, tag](engine::HttpTransport* c, const engine::HttpResponse& response) {
      EXPECT_EQ(c, &client);
      outcomes.push_back({tag, response, std::this_thread::get_id()});
    };
    return r;
  }

  // Dispatches until count completions have arrived or a generous deadline passes.
  bool pumpUntil(std::size_t count, std::chrono::seconds deadline = 60s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (outcomes.size() < count && std::chrono::steady_clock::now() < end) {
      // The wait is capped at 50 ms so that the deadline is checked again, and the dispatch runs
      // even when the client is still busy, so finished exchanges are delivered while others are
      // pending.
      client.waitUntilIdle(50ms);
      client.dispatchCompletions();
    }
    return outcomes.size() >= count;
  }
};

TEST_F(HttpTransportTest, CompletionsComeInSendingOrderOnTheMainThreadOverOneConnection) {
  // Only the first answer is delayed. If the requests ran side by side, the second and third would
  // finish first and the order below would break.
  server.enqueue(CannedResponse::json(R"({"n":1})").after(300ms));
  server.enqueue(CannedResponse::json(R"({"n":2})"));
  server.enqueue(CannedResponse::json(R"({"n":3})"));
  client.send(request("first", "/a?params=1"));
  client.send(request("second", "/b"));
  client.send(request("third", "/c"));
  ASSERT_TRUE(pumpUntil(3));

  ASSERT_EQ(outcomes.size(), 3u);
  const char* tags[] = {"first", "second", "third"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes[i].tag, tags[i]);
    EXPECT_TRUE(outcomes[i].response.succeeded);
    EXPECT_EQ(outcomes[i].response.statusCode, 200);
    std::string body(outcomes[i].response.body.begin(), outcomes[i].response.body.end());
    // Index 0 expects {"n":1}, which ties each body to its own request.
    EXPECT_EQ(body, "{\"n\":" + std::to_string(i + 1) + "}");
    EXPECT_EQ(outcomes[i].thread, std::this_thread::get_id());
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/a?params=1");
  EXPECT_EQ(seen[1].target, "/b");
  EXPECT_EQ(seen[2].target, "/c");
  EXPECT_EQ(seen[0].method, "GET");
  // Kept alive: the three exchanges share one connection.
  EXPECT_EQ(seen[0].connection, seen[2].connection);
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(HttpTransportTest, AnyHttpAnswerSucceedsAndItsBodyIsKeptByteForByte) {
  // The length is given because the literal holds a zero byte: 7 characters, the zero, "tail" and
  // FF make 13. Without it the string would end after the first 7.
  const std::string withNul("{\"a\":1}\0tail\xFF", 13);
  server.enqueue(CannedResponse::json(withNul));
  server.enqueue(CannedResponse::plain(500, "internal trouble"));
  server.enqueue(CannedResponse::plain(404, ""));
  client.send(request("nul"));
  client.send(request("500"));
  client.send(request("404"));
  ASSERT_TRUE(pumpUntil(3));

  EXPECT_TRUE(outcomes[0].response.succeeded);
  EXPECT_EQ(std::string(outcomes[0].response.body.begin(), outcomes[0].response.body.end()),
            withNul);
  // succeeded says that an HTTP answer arrived, not that its status was a good one.
  EXPECT_TRUE(outcomes[1].response.succeeded);
  EXPECT_EQ(outcomes[1].response.statusCode, 500);
  EXPECT_EQ(std::string(outcomes[1].response.body.begin(), outcomes[1].response.body.end()),
            "internal trouble");
  EXPECT_TRUE(outcomes[2].response.succeeded);
  EXPECT_EQ(outcomes[2].response.statusCode, 404);
  EXPECT_TRUE(outcomes[2].response.body.empty());
}

TEST_F(HttpTransportTest, OversizedAnswerIsRefused) {
  // 16u << 20 is 16,777,216 bytes, or 16 MiB; the body is one byte longer.
  server.enqueue(CannedResponse::json(std::string((16u << 20) + 1, 'x')));
  server.enqueue(CannedResponse::json("{}"));
  client.send(request("huge"));
  client.send(request("after"));
  ASSERT_TRUE(pumpUntil(2));
  EXPECT_FALSE(outcomes[0].response.succeeded);
  // A refused answer hands over nothing, not even the part already received.
  EXPECT_TRUE(outcomes[0].response.body.empty());
  EXPECT_TRUE(outcomes[1].response.succeeded);
}

TEST_F(HttpTransportTest, HeadersTravelAsGiven) {
  auto r = request("h");
  r->headers = {"Authorization: Bearer abc-123", "X-Extra: 1"};
  client.send(r);
  ASSERT_TRUE(pumpUntil(1));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The lookup in lower case finds a header that was sent capitalised, since HTTP header names
  // ignore case.
  EXPECT_EQ(seen[0].header("authorization"), "Bearer abc-123");
  EXPECT_EQ(seen[0].header("X-Extra"), "1");
}

TEST_F(HttpTransportTest, DroppedOrBrokenTransferFailsAndTheNextRequestStillGoesThrough) {
  server.enqueue(CannedResponse::drop());      // closed without a byte
  server.enqueue(CannedResponse::truncate());  // a promised body cut short
  server.enqueue(CannedResponse::json("{}"));
  client.send(request("dropped"));
  client.send(request("broken"));
  client.send(request("after"));
  ASSERT_TRUE(pumpUntil(3));
  // Both failures look the same to the caller: status 0, no partial body and an error text.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(outcomes[i].tag);
    EXPECT_FALSE(outcomes[i].response.succeeded);
    EXPECT_EQ(outcomes[i].response.statusCode, 0);
    EXPECT_TRUE(outcomes[i].response.body.empty());
    EXPECT_FALSE(outcomes[i].response.error.empty());
  }
  EXPECT_TRUE(outcomes[2].response.succeeded);
  EXPECT_EQ(outcomes[2].response.statusCode, 200);
  // Three requests for three sends: neither failed exchange was tried again.
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(HttpTransportTest, ClosedPortIsNoAnswer) {
  // An address of its own with nobody listening: the connection is refused.
  std::string nobody = ScriptedHttpServer::nextLoopbackAddress();
  auto r = request("dead");
  // request() points at the scripted server, so the URL is replaced before sending.
  r->url = "http://" + nobody + ":8080/QuorvixServer/hola.data?params=%7B%7D";
  client.send(r);
  ASSERT_TRUE(pumpUntil(1));
  EXPECT_FALSE(outcomes[0].response.succeeded);
}

TEST_F(HttpTransportTest, SilentServerIsNoticedThroughTheReadTimeout) {
  // The first answer is held for 120 s, longer than the 60 s that pumpUntil allows, so the test
  // can pass only if the shortened timeouts end that exchange.
  client.setTimeouts(2s, 1s);
  server.enqueue(CannedResponse::json("{}").after(120s));  // cut short when the server stops
  server.enqueue(CannedResponse::json(R"({"late":"but here"})"));
  client.send(request("silent"));
  client.send(request("next"));
  ASSERT_TRUE(pumpUntil(2));
  EXPECT_FALSE(outcomes[0].response.succeeded);
  EXPECT_TRUE(outcomes[1].response.succeeded);
}

TEST_F(HttpTransportTest, PendingUntilTheExchangeEndsAndCallbacksWaitForDispatch) {
  EXPECT_FALSE(client.hasPendingExchanges());
  server.enqueue(CannedResponse::json("{}").after(200ms));
  client.send(request("one"));
  // A request counts as pending as soon as send returns; the 200 ms delay keeps the exchange open
  // long enough to see it.
  EXPECT_TRUE(client.hasPendingExchanges());
  // Idle means that the exchange is over, not that its callback has run.
  ASSERT_TRUE(client.waitUntilIdle(60s));
  EXPECT_FALSE(client.hasPendingExchanges());
  EXPECT_TRUE(outcomes.empty()) << "a callback ran outside dispatchCompletions";
  client.dispatchCompletions();
  ASSERT_EQ(outcomes.size(), 1u);
  // A second dispatch must not run the same callback again.
  client.dispatchCompletions();
  EXPECT_EQ(outcomes.size(), 1u);
}

// A loop asleep on a still screen is woken for each answer: the signal comes once per finished
// exchange, failed ones too, before the completion is dispatched, and not once it is cleared.
TEST_F(HttpTransportTest, EachFinishedExchangeSignalsTheLoopUntilTheSignalIsCleared) {
  std::atomic<int> signals{0};
  client.setAnswerSignal([&] { ++signals; });
  server.enqueue(CannedResponse::json("{}"));
  server.enqueue(CannedResponse::json("{}").after(120s));
  client.setTimeouts(2s, 1s);
  client.send(request("answered"));
  client.send(request("silent"));
  ASSERT_TRUE(client.waitUntilIdle(60s));
  EXPECT_EQ(signals.load(), 2);
  EXPECT_TRUE(outcomes.empty()) << "signalled before its callback runs on the main loop";
  client.setAnswerSignal(nullptr);
  server.enqueue(CannedResponse::json("{}"));
  client.send(request("unsignalled"));
  ASSERT_TRUE(client.waitUntilIdle(60s));
  EXPECT_EQ(signals.load(), 2);
  EXPECT_EQ(client.dispatchCompletions(), 3);
}

TEST_F(HttpTransportTest, ShutdownDropsQueuedRequestsWithoutTheirCallbacks) {
  // Holds the first request at the server, so that the other three stay queued behind it.
  server.enqueue(CannedResponse::json("{}").after(120s));
  // Each callback holds a copy of this pointer, so watch expires only when all four callbacks have
  // been destroyed.
  auto keepAlive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = keepAlive;
  for (int i = 0; i < 4; ++i) {
    auto r = request("queued" + std::to_string(i));
    auto previous = r->callback;
    r->callback = [previous, keepAlive](engine::HttpTransport* c, const engine::HttpResponse& resp) {
      previous(c, resp);
    };
    client.send(r);
  }
  // Gives up the test's own reference, without which watch could not expire.
  keepAlive.reset();
  // Waits until the server has the first request, so that shutdown meets an exchange under way and
  // not just a queue.
  ASSERT_TRUE(server.waitForRequests(1));
  client.shutdown();  // the first is on the wire, held by the server: it is aborted
  EXPECT_FALSE(client.hasPendingExchanges());
  EXPECT_TRUE(client.waitUntilIdle(0ms));
  client.dispatchCompletions();
  EXPECT_TRUE(outcomes.empty());
  EXPECT_TRUE(watch.expired()) << "a dropped request was not released";
  // Still one: the three queued requests never reached the server.
  EXPECT_EQ(server.requestCount(), 1u);

  // Sending after shutdown leaves nothing pending.
  client.send(request("after shutdown"));
  EXPECT_FALSE(client.hasPendingExchanges());
  client.shutdown();  // a second call is harmless
}

}  // namespace
