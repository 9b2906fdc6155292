// Overload answered, not queued for ever: a write that would wait in the SQLite writer's queue
// longer than its bound is answered at once with 503, an "error_message" and a Retry-After,
// named by its queue, while the units already queued are still run and answered; once the
// writer has caught up, writes are taken again.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ServiceFixture.h"
#include "store/StoreSeed.h"
#include "support/TempDir.h"

namespace velmora::server::test {
namespace {

TEST(ServiceOverload, AWritePastTheWritersBoundIsRefusedAtOnceAndTheQueuedOnesStillLand) {
  velmora::test::TempDir dir("velmora-overload");
  SqliteStoreOptions options;
  options.viewCache = true;
  options.queueWait = std::chrono::milliseconds(50);
  auto owned = std::make_unique<SqliteStore>((dir / "velmora.db").string(), options);
  SqliteStore& store = *owned;
  Service service(std::move(owned), testConfig());
  CommandResponse registered = service.handle(
      {"addPlayer", {{"nickname", "alice"}, {"email", "a@example.org"}, {"pass", std::string(32, 'a')}}, ""});
  rapidjson::Document json;
  json.Parse(registered.body.c_str());
  const std::string alice = std::to_string(json["id_player"].GetInt64());
  const CommandRequest create{"createGame", {{"playerId", alice}}, json["token"].GetString()};

  std::mutex mutex;
  std::condition_variable told;
  std::optional<CommandResponse> queued;
  {
    HeldWriter holder(store);  // the writer waits while this unit is held
    Service::Started started = service.start(create);
    ASSERT_FALSE(started.answer);
    service.finish(std::move(started.write), [&](CommandResponse r) {
      std::lock_guard lock(mutex);
      queued = std::move(r);
      told.notify_all();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the queued unit waits past the bound

    CommandResponse refused = service.handle(create);  // answered without waiting for the writer
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.outcome, Outcome::unavailable);
    EXPECT_EQ(refused.overloadedQueue, "writer");
    EXPECT_GE(refused.retryAfterSeconds, 1);
    rapidjson::Document body;
    body.Parse(refused.body.c_str());
    ASSERT_TRUE(body.IsObject() && body.HasMember("error_message"));
    EXPECT_STRNE(body["error_message"].GetString(), "");
    const Gauges gauges = service.gauges();  // what /metrics shows the operator meanwhile
    EXPECT_GT(gauges.writerWaitSeconds, 0.05);
    holder.release();
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return queued.has_value(); }));
  }
  EXPECT_EQ(queued->status, 200) << queued->body;
  EXPECT_EQ(service.handle(create).status, 200);  // caught up: taken again
  EXPECT_EQ(store.writeStats().refused, 1u);
  EXPECT_EQ(service.gauges().writerWaitSeconds, 0.0);
}

}  // namespace
}  // namespace velmora::server::test
