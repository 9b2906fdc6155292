// The bounds that keep one client from locking players out, guessing their passwords, filling
// the lobby or farming the score table, through the service on each store, with the client's
// address as the wire hands it and the clock moved by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "server/core/Limits.h"

namespace velmora::server::test {
namespace {

constexpr const char* kHome = "198.51.100.7";
constexpr const char* kGuesser = "203.0.113.9";
constexpr const char* kWrong = "The nickname or the password is not correct.";
constexpr const char* kNicknameLocked = "Too many failed log-ins for this nickname: wait a minute and try again.";
constexpr const char* kSourceLocked = "Too many log-ins from your network: wait a few minutes and try again.";

class ServiceAbuseTest : public TwoPlayersFixture {
 protected:
  CommandResponse logIn(const std::string& nickname, const std::string& digest, const std::string& source) {
    return call("logIn", {{"nickname", nickname}, {"pass", digest}}, "", source);
  }
  CommandResponse addPlayer(const std::string& nickname, const std::string& source) {
    return call("addPlayer", {{"nickname", nickname}, {"email", nickname + "@example.org"}, {"pass", digestOf(nickname)}},
                "", source);
  }
  CommandResponse create(const TestPlayer& creator, const std::string& source) {
    return call("createGame", {{"playerId", creator.idText()}}, creator.token, source);
  }
  std::vector<std::int64_t> lobbyOf(const TestPlayer& asker) {
    auto doc = parse(call("getOpponents", {{"playerId", asker.idText()}}, asker.token));
    std::vector<std::int64_t> ids;
    for (const auto& row : doc["opponents"].GetArray()) ids.push_back(row["id_game"].GetInt64());
    return ids;
  }
  // A game between x and o that x wins with the left column.
  void playWin(const TestPlayer& x, const TestPlayer& o) { playToXWin(x, o, startedGame(x, o)); }
};

TEST_P(ServiceAbuseTest, GuessesFromAnotherAddressNeverRefuseThePlayersOwnRightPassword) {
  for (int i = 0; i < 12; ++i) logIn("alice", digestOf("guess" + std::to_string(i)), kGuesser);
  EXPECT_EQ(refusal(logIn("alice", digestOf("guess"), kGuesser)), kNicknameLocked)
      << "the guessing address is refused for that nickname";
  EXPECT_EQ(refusal(logIn("alice", digestOf("alice"), kGuesser)), kNicknameLocked)
      << "even with the right password: it learns nothing more";
  EXPECT_EQ(refusal(logIn("alice", digestOf("alice"), kHome)), "") << "alice from her own address";
  EXPECT_EQ(refusal(logIn("bob", digestOf("wrong"), kGuesser)), kWrong) << "another nickname is tried as usual";
  advanceMs(limits::kLoginFailureWindowMs + 1);
  EXPECT_EQ(refusal(logIn("alice", digestOf("alice"), kGuesser)), "") << "once the minute has passed";
}

TEST_P(ServiceAbuseTest, GuessesAcrossManyNicknamesStopAtTheAddressBoundForTenMinutes) {
  for (int i = 0; i < limits::kLoginFailuresPerSource; ++i) {
    ASSERT_EQ(refusal(logIn("victim" + std::to_string(i), digestOf("guess"), kGuesser)), kWrong) << i;
  }
  EXPECT_EQ(refusal(logIn("alice", digestOf("alice"), kGuesser)), kSourceLocked)
      << "refused before the password is checked";
  EXPECT_EQ(refusal(logIn("alice", digestOf("alice"), kHome)), "") << "other addresses log in as usual";
  // A success of its own does not wipe the address's failures with other nicknames.
  EXPECT_EQ(refusal(logIn("bob", digestOf("bob"), kGuesser)), kSourceLocked);
  advanceMs(limits::kSourceFailureWindowMs);
  EXPECT_EQ(refusal(logIn("bob", digestOf("bob"), kGuesser)), kSourceLocked);
  advanceMs(1);
  EXPECT_EQ(refusal(logIn("bob", digestOf("bob"), kGuesser)), "");
}

TEST_P(ServiceAbuseTest, LogInsAndRegistrationsPerAddressAreBoundedInTheirWindow) {
  struct Case {
    const char* what;
    std::function<CommandResponse(int)> send;
    int limit;
    std::int64_t windowMs;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"right log-ins", [&](int) { return logIn("alice", digestOf("alice"), kGuesser); }, limits::kLoginsPerSource,
       limits::kLoginRateWindowMs, kSourceLocked},
      {"registrations", [&](int i) { return addPlayer("new" + std::to_string(i), kGuesser); },
       limits::kRegistrationsPerSource, limits::kRegistrationWindowMs,
       "Too many registrations from your network: wait an hour and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.limit; ++i) ASSERT_EQ(refusal(c.send(i)), "") << i;
    EXPECT_EQ(refusal(c.send(c.limit)), c.refusal);
    EXPECT_EQ(refusal(addPlayer("elsewhere" + std::string(c.what).substr(0, 3), kHome)), "")
        << "another address is not bounded by this one";
    advanceMs(c.windowMs);
    EXPECT_EQ(refusal(c.send(c.limit + 1)), "") << "a new window";
  }
  // Without an address (the rules called without a transport) or from this host, nothing is
  // bounded.
  for (int i = 0; i <= limits::kRegistrationsPerSource; ++i) {
    ASSERT_EQ(refusal(addPlayer("local" + std::to_string(i), i % 2 == 0 ? "" : "127.0.0.1")), "") << i;
  }
}

TEST_P(ServiceAbuseTest, SixtyGamesFromOneAddressLeaveANewGameFromAnotherListed) {
  std::vector<TestPlayer> socks;
  for (int i = 0; i < 60; ++i) socks.push_back(registerPlayer("sock" + std::to_string(i)));
  int created = 0;
  for (const TestPlayer& sock : socks) {
    CommandResponse r = create(sock, kGuesser);
    if (refusal(r).empty()) {
      ++created;
    } else {
      EXPECT_EQ(refusal(r), "Too many open games from your network: join one of them or try again in a moment.");
    }
    advanceMs(10);
  }
  EXPECT_EQ(created, limits::kOpenGamesPerSource);
  // A sock creating anew takes its own game's place.
  EXPECT_EQ(refusal(create(socks[0], kGuesser)), "");
  advanceMs(10);
  const std::int64_t real = parse(create(alice, kHome))["id_game"].GetInt64();
  std::vector<std::int64_t> listed = lobbyOf(bob);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), real) << "the newest game first";
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(limits::kOpenGamesPerSource + 1));
  // Once the sock's games are joined, its address may open others.
  ASSERT_EQ(join(bob, listed[1]).status, 200);
  EXPECT_EQ(refusal(create(socks[59], kGuesser)), "");
}

TEST_P(ServiceAbuseTest, AGameEndedBeforeBothPlayersMovedChangesNoRecord) {
  struct Case {
    const char* what;
    int movesBefore;  // made by X then O before the end
    std::function<void(std::int64_t game)> end;
  };
  const std::vector<Case> cases = {
      {"O leaves before any move", 0, [&](std::int64_t g) { ASSERT_EQ(leave(bob, g, alice, bob).status, 200); }},
      {"X leaves after its first move", 1, [&](std::int64_t g) { ASSERT_EQ(leave(alice, g, alice, bob).status, 200); }},
      {"O never makes its first move", 1,
       [&](std::int64_t) {
         advanceMs(kWindowMs + 1);
         service().maintain();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t game = startedGame(alice, bob);
    if (c.movesBefore > 0) {
      ASSERT_EQ(refusal(move(alice, bob, game, 0, 0, 1)), "");
    }
    c.end(game);
    EXPECT_STREQ(poll(game)["status"].GetString(), "cancelled");
    EXPECT_EQ(scores(), std::vector<std::string>{});
    advanceMs(1000);
  }
  // Once both have moved, leaving forfeits as before.
  const std::int64_t game = startedGame(alice, bob);
  ASSERT_EQ(refusal(move(alice, bob, game, 0, 0, 1)), "");
  ASSERT_EQ(refusal(move(bob, alice, game, 1, 1, 2)), "");
  ASSERT_EQ(leave(bob, game, alice, bob).status, 200);
  EXPECT_EQ(scores(), (std::vector<std::string>{"1. alice  1 W / 0 L / 0 D", "2. bob  0 W / 1 L / 0 D"}));
}

TEST_P(ServiceAbuseTest, QuickWinsBetweenOnePairStopCountingForADay) {
  TestPlayer carol = registerPlayer("carol");
  for (int i = 0; i < limits::kResultsPerPair + 5; ++i) {
    playWin(alice, bob);
    advanceMs(1000);
  }
  const std::string capped = std::to_string(limits::kResultsPerPair);
  EXPECT_EQ(scores(), (std::vector<std::string>{"1. alice  " + capped + " W / 0 L / 0 D",
                                                "2. bob  0 W / " + capped + " L / 0 D"}));
  // Another pair counts on its own; so do either order of the same pair, as one pair.
  playWin(carol, alice);
  playWin(bob, alice);
  EXPECT_EQ(scores()[0], "1. alice  " + capped + " W / 1 L / 0 D") << "carol's win counts, bob's does not";
  // A day after the first of them, results count again.
  advanceMs(limits::kPairWindowMs);
  service().maintain();
  playWin(bob, alice);
  EXPECT_EQ(scores()[0], "1. alice  " + capped + " W / 2 L / 0 D");
}

VELMORA_ON_EVERY_STORE(ServiceAbuseTest);

}  // namespace
}  // namespace velmora::server::test
