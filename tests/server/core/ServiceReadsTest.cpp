// A read the store answers later, on a thread of its own (as PostgreSQL's readers do for a
// view not kept in memory): start() hands it on unanswered, and the reply comes whichever of
// the read's end and finish() comes first, once, with the poll's own answer or the read's
// failure; a held poll resumed reads the same way. (A read answered at once is answered by
// start() itself: every other test.)

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceFixture.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "store/StoreSeed.h"
#include "support/ForwardingStore.h"
#include "support/TempDir.h"

namespace velmora::server::test {
namespace {

// A real SQLite store whose poll reads are held back until the test lets them end: the view is
// read, and then handed over on a thread of the test's (or fails, when told to).
class LateReads final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  void readView(std::int64_t id, ViewDone& done) override {
    std::lock_guard lock(mutex_);
    held_.push_back([this, id, kept = done.keep()](bool fail) {
      if (fail) {
        (*kept)(std::nullopt, std::make_exception_ptr(StoreBusy("database pool")));
      } else {
        (*kept)(store_.gameView(id), nullptr);
      }
    });
  }

  // Ends the reads held back so far, on a thread of their own, and waits until they have ended.
  void endReads(bool fail) {
    std::vector<std::function<void(bool)>> reads;
    {
      std::lock_guard lock(mutex_);
      reads.swap(held_);
    }
    std::thread([&] {
      for (auto& read : reads) read(fail);
    }).join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void(bool)>> held_;
};

TEST(ServiceReads, AReadAnsweredLaterRepliesOnceWhicheverOfItsEndAndFinishComesFirst) {
  struct Case {
    const char* name;
    bool endBeforeFinish;  // the read ends between start() and finish()
    bool fail;
    int status;
  };
  const Case cases[] = {
      {"finish first", false, false, 200},
      {"read first", true, false, 200},
      {"failed, finish first", false, true, 503},
      {"failed, read first", true, true, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::test::TempDir dir("velmora-late-reads");
    SqliteStore sqlite((dir / "velmora.db").string());
    const std::int64_t alice = addPlayer(sqlite, "alice");
    std::int64_t game = 0;
    writeAndWait(sqlite, [&](StoreTransaction& tx) {
      GameRecord g;
      g.player1 = g.creator = alice;
      game = tx.insertGame(g).value();
      tx.commit();
    });
    auto late = std::make_unique<LateReads>(sqlite);
    LateReads& reads = *late;
    Service service(std::move(late), testConfig());

    Service::Started started = service.start({"getGameData", {{"gameId", std::to_string(game)}}, ""});
    ASSERT_FALSE(started.answer) << "answered before the read ended";
    if (c.endBeforeFinish) reads.endReads(c.fail);
    std::promise<CommandResponse> replied;
    int replies = 0;
    service.finish(std::move(started.write), [&](CommandResponse r) {
      if (++replies == 1) replied.set_value(std::move(r));
    });
    if (!c.endBeforeFinish) reads.endReads(c.fail);
    std::future<CommandResponse> answer = replied.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const CommandResponse response = answer.get();
    EXPECT_EQ(response.status, c.status) << response.body;
    if (!c.fail) {
      EXPECT_NE(response.body.find("\"status\":\"created\""), std::string::npos) << response.body;
    }
    EXPECT_EQ(replies, 1);
  }
}

// A held poll that its hold's end resumes reads its game anew through the same asynchronous
// read: its answer waits for that read, and is the read's (or its failure), once.
TEST(ServiceReads, AHeldPollResumedWaitsForItsReadAnsweredLater) {
  struct Case {
    const char* name;
    bool fail;
    int status;
  };
  const Case cases[] = {{"read", false, 200}, {"failed read", true, 503}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::test::TempDir dir("velmora-late-held");
    SqliteStore sqlite((dir / "velmora.db").string());
    auto late = std::make_unique<LateReads>(sqlite);
    LateReads& reads = *late;
    std::atomic<std::int64_t> holdNow{1'000'000};
    ServiceConfig config = testConfig();
    config.pollHold = std::chrono::milliseconds(3000);
    config.holdClock = [&holdNow] { return holdNow.load(); };
    Service service(std::move(late), config);

    const CommandResponse added = service.handle(
        {"addPlayer", {{"nickname", "alice"}, {"email", "alice@example.org"}, {"pass", std::string(32, 'a')}}, ""});
    ASSERT_EQ(added.status, 200) << added.body;
    rapidjson::Document player;
    player.Parse(added.body.c_str());
    const std::string token = player["token"].GetString();
    const std::string alice = std::to_string(player["id_player"].GetInt64());
    const CommandResponse created = service.handle({"createGame", {{"playerId", alice}}, token});
    ASSERT_EQ(created.status, 200) << created.body;
    rapidjson::Document game;
    game.Parse(created.body.c_str());
    const std::string gameId = std::to_string(game["id_game"].GetInt64());

    // Polls until one is held: the device has the game's state, which has not changed since.
    std::mutex mutex;
    std::optional<CommandResponse> answer;
    int replies = 0;
    for (int poll = 0; poll < 3 && service.gauges().heldPolls == 0; ++poll) {
      {
        std::lock_guard lock(mutex);
        answer.reset();
        replies = 0;
      }
      Service::Started started = service.start({"getGameData", {{"gameId", gameId}}, token});
      ASSERT_FALSE(started.answer) << "answered before the read ended";
      service.finish(std::move(started.write), [&](CommandResponse r) {
        std::lock_guard lock(mutex);
        ++replies;
        answer = std::move(r);
      });
      reads.endReads(false);
    }
    ASSERT_EQ(service.gauges().heldPolls, 1);
    {
      std::lock_guard lock(mutex);
      ASSERT_FALSE(answer) << "a held poll was answered";
    }

    holdNow += 60'000;
    service.runHeldPolls();  // the hold ends: the poll reads anew, and that read is held back
    EXPECT_EQ(service.gauges().heldPolls, 0);
    {
      std::lock_guard lock(mutex);
      EXPECT_FALSE(answer) << "answered before its new read ended";
    }
    reads.endReads(c.fail);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(answer) << "the resumed poll's read ended unanswered";
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (!c.fail) {
      EXPECT_NE(answer->body.find("\"status\":\"created\""), std::string::npos) << answer->body;
    }
    EXPECT_EQ(replies, 1);
  }
}

}  // namespace
}  // namespace velmora::server::test
