// Several instances on one database, as a fleet runs them: each a Service of its own over a
// store of its own, sharing the token secret and the clock, with requests going to any of them.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "ServiceFixture.h"

namespace velmora::server::test {
namespace {

class ServiceFleetTest : public ServiceFixture {
 protected:
  ServiceFleetTest() : ServiceFixture(true) {}
  // Another instance: the same database, secret and clock.
  std::unique_ptr<Service> instance() {
    return std::make_unique<Service>(openStore(), testConfig(), clock());
  }
  static CommandResponse on(Service& instance, const std::string& command,
                            std::map<std::string, std::string> parameters,
                            const std::string& token = "") {
    return instance.handle({command, std::move(parameters), token});
  }
};

TEST_P(ServiceFleetTest, AnyInstanceAcceptsATokenAndPlaysOnAGameAnotherStarted) {
  auto second = instance();
  TestPlayer alice = registerPlayer("alice");
  TestPlayer bob = registerPlayer("bob");
  const std::int64_t id = createGame(alice);
  auto joined = on(*second, "startGame",
                   {{"gameId", std::to_string(id)}, {"playerId", bob.idText()}}, bob.token);
  ASSERT_EQ(refusal(joined), "");
  auto moved = on(*second, "makeMovement",
                  {{"gameId", std::to_string(id)},
                   {"xPosition", "0"},
                   {"yPosition", "0"},
                   {"playerId", alice.idText()},
                   {"nextPlayerId", bob.idText()},
                   {"turn", "1"}},
                  alice.token);
  ASSERT_EQ(refusal(moved), "");
  EXPECT_EQ(poll(id)["currentturn"].GetInt(), 2) << "the first instance sees the second's move";
}

TEST_P(ServiceFleetTest, FailedLogInsAreCountedAcrossInstances) {
  auto second = instance();
  registerPlayer("alice");
  for (int i = 0; i < 10; ++i) {
    advanceMs(1000);
    Service& target = i % 2 ? *second : service();
    EXPECT_EQ(refusal(on(target, "logIn", {{"nickname", "alice"}, {"pass", digestOf("guess")}})),
              "The nickname or the password is not correct.");
  }
  const std::string locked =
      "Too many failed log-ins for this nickname: wait a minute and try again.";
  EXPECT_EQ(refusal(on(*second, "logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}})),
            locked);
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}})), locked);
}

TEST_P(ServiceFleetTest, MaintenanceOnEveryInstanceAtOnceEndsEachLateGameOnceAndCountsItOnce) {
  std::vector<std::unique_ptr<Service>> fleet;
  for (int i = 0; i < 3; ++i) fleet.push_back(instance());
  std::vector<std::int64_t> games;
  for (int i = 0; i < 4; ++i) {
    TestPlayer x = registerPlayer("xplayer" + std::to_string(i));
    TestPlayer o = registerPlayer("oplayer" + std::to_string(i));
    games.push_back(startedGame(x, o));
    // Both have moved, so that the forfeit counts.
    ASSERT_EQ(refusal(move(x, o, games.back(), 0, 0, 1)), "");
    ASSERT_EQ(refusal(move(o, x, games.back(), 1, 1, 2)), "");
  }
  const std::int64_t lobby = createGame(registerPlayer("waiting"));
  advanceMs(10 * 60'000 + 1);  // every game is late, and the lobby game stale
  std::barrier start(static_cast<std::ptrdiff_t>(fleet.size()));
  std::vector<std::thread> threads;
  for (auto& instance : fleet) {
    threads.emplace_back([&start, &instance] {
      start.arrive_and_wait();
      instance->maintain();
    });
  }
  for (auto& t : threads) t.join();
  service().maintain();
  for (std::int64_t id : games) EXPECT_STREQ(poll(id)["status"].GetString(), "cancelled");
  EXPECT_STREQ(poll(lobby)["status"].GetString(), "cancelled");
  // X was to move in every game: each X lost once, each O won once, whoever ran the rules.
  auto rows = scores();
  ASSERT_EQ(rows.size(), 8u);
  for (const std::string& row : rows) {
    const bool x = row.find(". xplayer") != std::string::npos;
    EXPECT_NE(row.find(x ? "0 W / 1 L / 0 D" : "1 W / 0 L / 0 D"), std::string::npos) << row;
  }
}

VELMORA_ON_EVERY_STORE(ServiceFleetTest);

}  // namespace
}  // namespace velmora::server::test
