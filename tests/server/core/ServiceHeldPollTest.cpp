// Polls held until their game changes, on both stores: what holds a poll, what answers it and
// with what. The holds' clock is the test's, so nothing ends a hold unless the test says so.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/core/PollHolds.h"
#include "server/core/ServiceFixture.h"

namespace velmora::server::test {
namespace {

using namespace std::chrono_literals;

class ServiceHeldPollTest : public TwoPlayersFixture {
 protected:
  static constexpr std::int64_t kHoldMs = 3000;

  ServiceConfig holdConfig() {
    ServiceConfig config = testConfig();
    config.pollHold = std::chrono::milliseconds(kHoldMs);
    config.holdClock = [this] { return holdNow_.load(); };
    return config;
  }
  void SetUp() override {
    restart(holdConfig());
    TwoPlayersFixture::SetUp();
  }

  // A poll's answer, which may come later from another thread.
  struct Pending {
    std::mutex mutex;
    std::condition_variable came;
    std::optional<CommandResponse> answer;
    bool answered() {
      std::lock_guard lock(mutex);
      return answer.has_value();
    }
  };
  std::shared_ptr<Pending> pollBy(const TestPlayer* asker, std::int64_t gameId) {
    auto pending = std::make_shared<Pending>();
    Service::Started started =
        service().start(CommandRequest{"getGameData", {{"gameId", std::to_string(gameId)}}, asker ? asker->token : ""});
    if (started.answer) {
      pending->answer = std::move(*started.answer);
      return pending;
    }
    service().finish(std::move(started.write), [pending](CommandResponse response) {
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(response);
      pending->came.notify_all();
    });
    return pending;
  }
  std::shared_ptr<Pending> pollBy(const TestPlayer& asker, std::int64_t gameId) { return pollBy(&asker, gameId); }

  std::int64_t held() { return service().gauges().heldPolls; }

  // Its answer, waited for in real time (on PostgreSQL a read runs on the store's readers),
  // doing meanwhile what the holds' thread does: a poll resumed on a reader may be held again
  // until a time already past.
  CommandResponse answerOf(const std::shared_ptr<Pending>& pending) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::unique_lock lock(pending->mutex);
    while (!pending->answer && std::chrono::steady_clock::now() < end) {
      lock.unlock();
      runHolds();
      lock.lock();
      pending->came.wait_for(lock, 1ms, [&] { return pending->answer.has_value(); });
    }
    EXPECT_TRUE(pending->answer.has_value()) << "no answer";
    return pending->answer.value_or(CommandResponse{});
  }
  // Held: not answered, and counted among the held polls (reached from a reader on PostgreSQL).
  bool isHeld(const std::shared_ptr<Pending>& pending, std::int64_t count = 1) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!pending->answered() && held() < count && std::chrono::steady_clock::now() < end) {
      runHolds();  // a keep-alive mark's commit wakes the hold, which is then held again
      std::this_thread::sleep_for(1ms);
    }
    return !pending->answered() && held() >= count;
  }
  // A poll answered at once: the device has its answer from now on, and its next poll of an
  // unchanged game is held.
  std::string settle(const TestPlayer& asker, std::int64_t gameId) {
    auto pending = pollBy(asker, gameId);
    EXPECT_FALSE(isHeld(pending)) << "the device had this state already";
    return answerOf(pending).body;
  }
  // Ends the holds that are due, as the holds' thread does in a server.
  void runHolds() { service().runHeldPolls(); }
  void advanceHoldMs(std::int64_t ms) { holdNow_ += ms; }

  static int movesIn(const rapidjson::Document& doc) { return static_cast<int>(doc["movements"].Size()); }

 private:
  std::atomic<std::int64_t> holdNow_{5'000'000};
};

TEST_P(ServiceHeldPollTest, TheOpponentsMoveAnswersAHeldPollWithTheMove) {
  const std::int64_t game = startedGame(alice, bob);
  // Bob's device last had the state its join made; alice's device has since seen the join and
  // started the game, which bob's first poll shows at once. The next waits for alice's move.
  settle(bob, game);
  auto waiting = pollBy(bob, game);
  ASSERT_TRUE(isHeld(waiting));
  runHolds();
  EXPECT_FALSE(waiting->answered()) << "nothing changed and its time has not run out";

  ASSERT_EQ(refusal(move(alice, bob, game, 1, 1, 1)), "");
  runHolds();
  auto doc = parse(answerOf(waiting));
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
  ASSERT_EQ(movesIn(doc), 1);
  EXPECT_EQ(held(), 0);
}

TEST_P(ServiceHeldPollTest, APollHeldPastItsLimitAnswersTheSameState) {
  const std::int64_t game = startedGame(alice, bob);
  const std::string before = settle(bob, game);
  auto waiting = pollBy(bob, game);
  ASSERT_TRUE(isHeld(waiting));
  advanceHoldMs(kHoldMs - 1);
  runHolds();
  EXPECT_FALSE(waiting->answered());
  advanceHoldMs(1);
  runHolds();
  EXPECT_EQ(answerOf(waiting).body, before);
  // And it is the device's state still: the next poll is held again.
  EXPECT_TRUE(isHeld(pollBy(bob, game)));
}

// Each way a game changes for the waiting device wakes its held poll, whose answer shows it.
TEST_P(ServiceHeldPollTest, EveryChangeOfTheGameWakesItsHeldPoll) {
  struct Case {
    const char* name;
    // Sets a game up, holds the waiting player's poll, changes the game; the answer's check.
    std::function<std::int64_t(const TestPlayer& x, const TestPlayer& o, const TestPlayer*& waiter)> setUp;
    std::function<void(const TestPlayer& x, const TestPlayer& o, std::int64_t game)> change;
    std::function<void(const rapidjson::Document& doc, const TestPlayer& x, const TestPlayer& o)> check;
    // The waiter's own creation, join or move made the state its device has; else its first
    // poll is answered at once, and only the next is held.
    bool knownWithoutPoll = true;
  };
  const std::vector<Case> cases = {
      {"a join",
       [&](const TestPlayer& x, const TestPlayer&, const TestPlayer*& waiter) {
         waiter = &x;  // the creator waits, polling, for somebody to join
         return createGame(x);
       },
       [&](const TestPlayer&, const TestPlayer& o, std::int64_t game) { ASSERT_EQ(join(o, game).status, 200); },
       [](const rapidjson::Document& doc, const TestPlayer& x, const TestPlayer& o) {
         EXPECT_STREQ(doc["status"].GetString(), "running");
         EXPECT_EQ(doc["players"][1]["2"].GetInt64(), o.id);
         EXPECT_EQ(doc["currentplayer"].GetInt64(), x.id);
       }},
      {"the last move",
       [&](const TestPlayer& x, const TestPlayer& o, const TestPlayer*& waiter) {
         const std::int64_t game = startedGame(x, o);
         const int cells[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(refusal(move(i % 2 == 0 ? x : o, i % 2 == 0 ? o : x, game, cells[i][0], cells[i][1], i + 1)), "");
         }
         waiter = &o;  // its own move was the last: its device has that state, and waits
         return game;
       },
       [&](const TestPlayer& x, const TestPlayer& o, std::int64_t game) {
         ASSERT_EQ(refusal(move(x, o, game, 0, 2, 5)), "");
       },
       [](const rapidjson::Document& doc, const TestPlayer&, const TestPlayer& o) {
         EXPECT_STREQ(doc["status"].GetString(), "finished");
         EXPECT_EQ(doc["currentplayer"].GetInt64(), o.id);
         EXPECT_EQ(doc["movements"].Size(), 5u);
       }},
      {"a forfeit by leaving",
       [&](const TestPlayer& x, const TestPlayer& o, const TestPlayer*& waiter) {
         waiter = &o;
         return startedGame(x, o);
       },
       [&](const TestPlayer& x, const TestPlayer& o, std::int64_t game) {
         ASSERT_EQ(leave(x, game, x, o).status, 200);
       },
       [](const rapidjson::Document& doc, const TestPlayer&, const TestPlayer&) {
         EXPECT_STREQ(doc["status"].GetString(), "cancelled");
       },
       false},
      {"the abandonment verdict on a silent player",
       [&](const TestPlayer& x, const TestPlayer& o, const TestPlayer*& waiter) {
         waiter = &o;
         return startedGame(x, o);
       },
       [&](const TestPlayer&, const TestPlayer&, std::int64_t) {
         advanceMs(kWindowMs + 1);
         service().maintain();
       },
       [](const rapidjson::Document& doc, const TestPlayer&, const TestPlayer&) {
         EXPECT_STREQ(doc["status"].GetString(), "cancelled");
       },
       false},
      {"the expiry of a rematch its partner never came to",
       [&](const TestPlayer& x, const TestPlayer& o, const TestPlayer*& waiter) {
         const std::int64_t finished = startedGame(x, o);
         playToXWin(x, o, finished);
         auto doc = parse(retry(o, finished, x, o));
         EXPECT_EQ(doc["errorCode"].GetInt(), 0);
         waiter = &o;  // the first to ask waits for the other
         return doc["id_game"].GetInt64();
       },
       [&](const TestPlayer&, const TestPlayer&, std::int64_t) {
         advanceMs(2 * kWindowMs + 1);
         service().maintain();
       },
       [](const rapidjson::Document& doc, const TestPlayer&, const TestPlayer&) {
         EXPECT_STREQ(doc["status"].GetString(), "cancelled");
       },
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const TestPlayer x = registerPlayer("cross" + std::to_string(round));
    const TestPlayer o = registerPlayer("nought" + std::to_string(round));
    const TestPlayer* waiter = nullptr;
    const std::int64_t game = c.setUp(x, o, waiter);
    ASSERT_NE(waiter, nullptr);
    if (!c.knownWithoutPoll) settle(*waiter, game);
    auto waiting = pollBy(*waiter, game);
    ASSERT_TRUE(isHeld(waiting));
    c.change(x, o, game);
    runHolds();
    const CommandResponse answer = answerOf(waiting);
    ASSERT_EQ(answer.status, 200) << answer.body;
    c.check(parse(answer), x, o);
    EXPECT_EQ(held(), 0);
  }
}

TEST_P(ServiceHeldPollTest, PollsThatMustNotWaitAreAnsweredAtOnce) {
  const std::int64_t game = startedGame(alice, bob);
  const TestPlayer carol = registerPlayer("carol");
  // Without a token (or with a stranger's), nobody's device is known.
  for (const TestPlayer* asker : {static_cast<const TestPlayer*>(nullptr), &carol}) {
    SCOPED_TRACE(asker ? "a stranger's token" : "no token");
    answerOf(pollBy(asker, game));
    auto again = pollBy(asker, game);
    EXPECT_EQ(answerOf(again).status, 200);
  }
  // The first poll after the opponent's move answers at once, and shows it.
  ASSERT_EQ(refusal(move(alice, bob, game, 2, 2, 1)), "");
  auto doc = parse(answerOf(pollBy(bob, game)));
  EXPECT_EQ(movesIn(doc), 1);
  // A game that has ended answers at once, however often it is asked.
  ASSERT_EQ(leave(bob, game, alice, bob).status, 200);
  for (int i = 0; i < 2; ++i) EXPECT_STREQ(parse(answerOf(pollBy(alice, game)))["status"].GetString(), "cancelled");
  EXPECT_EQ(held(), 0);
}

TEST_P(ServiceHeldPollTest, PastTheBoundAPollIsAnsweredAtOnce) {
  ServiceConfig config = holdConfig();
  config.maxHeldPolls = 1;
  restart(config);
  const TestPlayer carol = registerPlayer("carol");
  const TestPlayer dave = registerPlayer("dave");
  const std::int64_t first = startedGame(alice, bob);
  const std::int64_t second = startedGame(carol, dave);
  settle(bob, first);
  settle(dave, second);
  auto held1 = pollBy(bob, first);
  ASSERT_TRUE(isHeld(held1));
  EXPECT_EQ(answerOf(pollBy(dave, second)).status, 200);
  EXPECT_EQ(held(), 1);
}

TEST_P(ServiceHeldPollTest, AStopAnswersEveryHeldPollAndHoldsNoMore) {
  const std::int64_t game = startedGame(alice, bob);
  const std::string state = settle(bob, game);  // alice's device has it: its poll started the game
  auto bobs = pollBy(bob, game);
  auto alices = pollBy(alice, game);
  ASSERT_TRUE(isHeld(bobs, 2));
  service().releaseHeldPolls();
  runHolds();
  EXPECT_EQ(answerOf(bobs).body, state);
  EXPECT_EQ(answerOf(alices).body, state);
  EXPECT_EQ(answerOf(pollBy(bob, game)).body, state) << "answered at once from now on";
}

TEST_P(ServiceHeldPollTest, AClosedConnectionDropsItsHold) {
  const std::int64_t game = startedGame(alice, bob);
  settle(bob, game);
  auto ticket = std::make_shared<HoldTicket>();
  auto pending = std::make_shared<Pending>();
  Service::Started started = service().start(CommandRequest{"getGameData", {{"gameId", std::to_string(game)}}, bob.token});
  ASSERT_FALSE(started.answer);
  service().finish(
      std::move(started.write),
      [pending](CommandResponse response) {
        std::lock_guard lock(pending->mutex);
        pending->answer = std::move(response);
        pending->came.notify_all();
      },
      ticket);
  ASSERT_TRUE(isHeld(pending));
  service().dropHeldPoll(ticket);
  runHolds();
  EXPECT_EQ(answerOf(pending).status, 200);
  EXPECT_EQ(held(), 0);
}

TEST_P(ServiceHeldPollTest, ALobbyGamesCreatorIsHeldForHalfTheLivenessAtMost) {
  ServiceConfig config = holdConfig();
  config.lobbyLiveness = std::chrono::seconds(4);
  restart(config);
  const std::int64_t game = createGame(alice);
  auto waiting = pollBy(alice, game);  // its device has the state its creation made
  ASSERT_TRUE(isHeld(waiting));
  advanceHoldMs(2000);
  runHolds();
  EXPECT_EQ(answerOf(waiting).status, 200);
  // A held poll keeps it listed for the others, as any poll does.
  advanceMs(3000);
  auto later = pollBy(alice, game);
  ASSERT_TRUE(isHeld(later));
  advanceMs(3000);
  auto listed = parse(call("getOpponents", {{"playerId", bob.idText()}}, bob.token));
  ASSERT_TRUE(listed.HasMember("opponents")) << "no list";
  bool found = false;
  for (const auto& row : listed["opponents"].GetArray()) found = found || row["id_game"].GetInt64() == game;
  EXPECT_TRUE(found);
  advanceHoldMs(2000);
  runHolds();
  EXPECT_EQ(answerOf(later).status, 200);
}

VELMORA_ON_EVERY_STORE(ServiceHeldPollTest);

// On PostgreSQL another instance's write of the game takes the view from the instance that
// holds the poll: the poll is woken and answered from the database, never with the state
// before that write once the write is committed.
class PostgresHeldPollTest : public ServiceHeldPollTest {};

TEST_P(PostgresHeldPollTest, AnotherInstancesMoveWakesTheHeldPollThroughTheLostView) {
  const std::int64_t game = startedGame(alice, bob);
  settle(bob, game);
  auto waiting = pollBy(bob, game);
  ASSERT_TRUE(isHeld(waiting));
  Service other(openStore(), testConfig(), clock());
  ASSERT_EQ(refusal(other.handle(CommandRequest{"makeMovement",
                                                {{"gameId", std::to_string(game)},
                                                 {"xPosition", "0"},
                                                 {"yPosition", "0"},
                                                 {"playerId", alice.idText()},
                                                 {"nextPlayerId", bob.idText()},
                                                 {"turn", "1"}},
                                                alice.token})),
            "");
  // The write committed after this instance let its view go, which woke the poll.
  runHolds();
  auto doc = parse(answerOf(waiting));
  EXPECT_EQ(movesIn(doc), 1);
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
}

INSTANTIATE_TEST_SUITE_P(Stores, PostgresHeldPollTest, ::testing::Values(velmora::test::StoreKind::Postgres),
                         velmora::test::storeKindName);

}  // namespace
}  // namespace velmora::server::test
