// Getting a match going through the service: the lobby, joining, and rematches.
#include <barrier>
#include <thread>

#include "ServiceFixture.h"
#include "server/core/Service.h"

namespace velmora::server::test {
namespace {

// Takes players from the lobby into a game and on to a rematch, through the same commands a device
// sends, on each kind of store. Alice and bob play, and carol is the outsider who looks at the
// lobby or tries to get in. Time moves only through advanceMs(), so deadlines are tested to the
// millisecond, and rules that need no request are run with maintain(). finishedGame() leaves alice
// one win and bob one loss, the base for the scores expected after a rematch.
class ServiceMatchTest : public ServiceFixture {
 protected:
  void SetUp() override {
    alice = registerPlayer("alice");
    bob = registerPlayer("bob");
    carol = registerPlayer("carol");
  }

  rapidjson::Document lobby(const TestPlayer& asker) {
    auto r = call("getOpponents", {{"playerId", asker.idText()}}, asker.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r);
  }

  // A game alice (X) won against bob (O).
  std::int64_t finishedGame() {
    std::int64_t id = startedGame(alice, bob);
    playToXWin(alice, bob, id);
    return id;
  }

  // For rematch answers: 0 when granted, 1 when the rematch is off, 2 when the last game is
  // unknown or still being played.
  static int code(const rapidjson::Document& doc) { return doc["errorCode"].GetInt(); }

  TestPlayer alice, bob, carol;
};

TEST_P(ServiceMatchTest, TheLobbyListsOthersOpenGamesWhileTheirCreatorsPoll) {
  std::int64_t first = createGame(alice);
  advanceMs(1000);
  std::int64_t second = createGame(bob);
  auto doc = lobby(carol);
  ASSERT_EQ(doc["opponents"].Size(), 2u);
  EXPECT_EQ(doc["opponents"][0]["id_game"].GetInt64(), second) << "newest first";
  EXPECT_STREQ(doc["opponents"][1]["score1"].GetString(), "alice  (0 W / 0 L / 0 D)");
  EXPECT_EQ(doc["opponents"][1]["id_game"].GetInt64(), first);
  EXPECT_EQ(lobby(alice)["opponents"].Size(), 1u) << "one's own game is not offered";

  advanceMs(20'000);
  poll(first);  // alice's device is still waiting
  advanceMs(15'000);
  doc = lobby(carol);
  ASSERT_EQ(doc["opponents"].Size(), 1u) << "bob's game was not polled for 30 s";
  EXPECT_EQ(doc["opponents"][0]["id_game"].GetInt64(), first);
  poll(second);
  EXPECT_EQ(lobby(carol)["opponents"].Size(), 2u) << "a poll brings it back";
}

TEST_P(ServiceMatchTest, CreatingAGameWithdrawsTheCreatorsOtherOpenGame) {
  std::int64_t first = createGame(alice);
  std::int64_t second = createGame(alice);
  EXPECT_STREQ(poll(first)["status"].GetString(), "cancelled");
  auto doc = lobby(bob);
  ASSERT_EQ(doc["opponents"].Size(), 1u);
  EXPECT_EQ(doc["opponents"][0]["id_game"].GetInt64(), second);
}

TEST_P(ServiceMatchTest, AStaleLobbyGameIsCancelledWithoutAResult) {
  std::int64_t id = createGame(alice);
  advanceMs(11 * 60 * 1000);
  service().maintain();
  EXPECT_STREQ(poll(id)["status"].GetString(), "cancelled");
  // The players are registered, so an empty list also shows that those without a result are not
  // ranked.
  EXPECT_TRUE(scores().empty());
}

TEST_P(ServiceMatchTest, JoiningIsRefusedWithAConflictUnlessTheGameIsOpen) {
  std::int64_t id = createGame(alice);
  EXPECT_EQ(join(alice, id).status, 409) << "the creator";
  EXPECT_EQ(join(bob, 999).status, 409) << "no such game";
  ASSERT_EQ(join(bob, id).status, 200);
  auto second = join(carol, id);
  EXPECT_EQ(second.status, 409) << "a second joiner";
  EXPECT_EQ(second.outcome, Outcome::conflict);
  EXPECT_EQ(join(bob, id).status, 409) << "joining twice";
  EXPECT_EQ(poll(id)["players"][1]["2"].GetInt64(), bob.id);
}

TEST_P(ServiceMatchTest, TwoJoinersRacingNeverBothJoin) {
  // Repeated because one round may happen to run the two joins one after the other.
  for (int round = 0; round < 8; ++round) {
    std::int64_t id = createGame(alice);
    std::barrier start(2);
    // Each thread writes its own slot, and the slots are read only after both joins.
    int statuses[2] = {0, 0};
    auto go = [&](int i) {
      start.arrive_and_wait();
      statuses[i] = join(i == 0 ? bob : carol, id).status;
    };
    std::thread a(go, 0), b(go, 1);
    a.join();
    b.join();
    EXPECT_EQ((statuses[0] == 200) + (statuses[1] == 200), 1) << statuses[0] << " " << statuses[1];
    // The loser must get the ordinary conflict, not a server error from the clash in the database.
    EXPECT_EQ((statuses[0] == 409) + (statuses[1] == 409), 1);
    auto doc = poll(id);
    std::int64_t joined = doc["players"][1]["2"].GetInt64();
    EXPECT_EQ(joined, statuses[0] == 200 ? bob.id : carol.id);
    // Ends the running game before the next round. Both player ids are 0, so the token alone tells
    // who is leaving.
    ASSERT_EQ(call("leaveGame",
                   {{"lastGameId", std::to_string(id)}, {"playerId1", "0"}, {"playerId2", "0"}},
                   alice.token)
                  .status,
              200);
  }
}

TEST_P(ServiceMatchTest, RematchAskedFirstByTheFormerO) {
  std::int64_t last = finishedGame();
  auto first = parse(retry(bob, last, alice, bob));
  ASSERT_EQ(code(first), 0) << first["errorMessage"].GetString();
  std::int64_t rematch = first["id_game"].GetInt64();
  EXPECT_EQ(first["isInitiator"].GetInt(), 1) << "bob plays X in the rematch";
  // These two ids keep the order of the finished game; the seats of the rematch are swapped, as
  // the poll below shows.
  EXPECT_EQ(first["pPlayerId1"].GetInt64(), alice.id);
  EXPECT_EQ(first["pPlayerId2"].GetInt64(), bob.id);
  {
    auto doc = poll(rematch);
    EXPECT_STREQ(doc["status"].GetString(), "created");
    // Nobody is to move until the second player has come.
    EXPECT_EQ(doc["currentplayer"].GetInt64(), 0);
    EXPECT_EQ(doc["players"][0]["1"].GetInt64(), bob.id);
    EXPECT_EQ(doc["players"][1]["2"].GetInt64(), alice.id);
  }
  EXPECT_EQ(lobby(carol)["opponents"].Size(), 0u) << "a rematch is not open to others";
  EXPECT_EQ(join(carol, rematch).status, 409);

  // Exactly 2 x 16,000 = 32,000 ms is still in time; RematchRefusals shows that one millisecond
  // more is too late.
  advanceMs(2 * kWindowMs);  // bob's device waits twice a move's time for alice
  auto second = parse(retry(alice, last, alice, bob));
  ASSERT_EQ(code(second), 0) << second["errorMessage"].GetString();
  EXPECT_EQ(second["id_game"].GetInt64(), rematch);
  EXPECT_EQ(second["isInitiator"].GetInt(), 0);
  auto doc = poll(rematch);
  EXPECT_STREQ(doc["status"].GetString(), "running");
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
  EXPECT_EQ(doc["currentturn"].GetInt(), 1);

  auto again = parse(retry(bob, last, alice, bob));
  EXPECT_EQ(again["id_game"].GetInt64(), rematch) << "asking again repeats the answer";
  // The clock has not moved since alice joined, so this is exactly 16,000 ms after it, the last
  // moment at which the move counts.
  advanceMs(kWindowMs);
  EXPECT_EQ(refusal(move(bob, alice, rematch, 1, 1, 1)), "")
      << "bob's first move is due a window after the join";
}

TEST_P(ServiceMatchTest, RematchAskedFirstByTheFormerXGivesTheNewXOneWindowFromTheRequest) {
  std::int64_t last = finishedGame();
  auto first = parse(retry(alice, last, alice, bob));
  ASSERT_EQ(code(first), 0);
  std::int64_t rematch = first["id_game"].GetInt64();
  EXPECT_EQ(first["isInitiator"].GetInt(), 0) << "alice plays O in the rematch";
  advanceMs(kWindowMs - 2000);
  auto second = parse(retry(bob, last, alice, bob));
  ASSERT_EQ(code(second), 0);
  EXPECT_EQ(second["isInitiator"].GetInt(), 1);
  EXPECT_EQ(second["pPlayerId1"].GetInt64(), alice.id);
  // alice's device has counted down since her answer: bob must move within that window.
  advanceMs(2001);
  EXPECT_EQ(refusal(move(bob, alice, rematch, 1, 1, 1)), "Time is up: the move came too late.");
  EXPECT_EQ(scores(), (std::vector<std::string>{"1. alice  1 W / 0 L / 0 D", "2. bob  0 W / 1 L / 0 D"}))
      << "the rematch ended before either had moved: only the first game counts";
}

TEST_P(ServiceMatchTest, TwoRematchRequestsAtOnceMakeOneGame) {
  for (int round = 0; round < 6; ++round) {
    std::int64_t last = finishedGame();
    std::barrier start(2);
    CommandResponse answers[2];
    // The barrier lets both requests go together, so either may be the one that creates the game
    // and the other must find it.
    auto go = [&](int i) {
      start.arrive_and_wait();
      answers[i] = retry(i == 0 ? alice : bob, last, alice, bob);
    };
    std::thread a(go, 0), b(go, 1);
    a.join();
    b.join();
    auto da = parse(answers[0]);
    auto db = parse(answers[1]);
    ASSERT_EQ(code(da), 0) << answers[0].body;
    ASSERT_EQ(code(db), 0) << answers[1].body;
    EXPECT_EQ(da["id_game"].GetInt64(), db["id_game"].GetInt64());
    // Seats follow from the finished game, not from who asked first: alice was X there, so she is
    // O now in every round.
    EXPECT_EQ(da["isInitiator"].GetInt(), 0);
    EXPECT_EQ(db["isInitiator"].GetInt(), 1);
    EXPECT_STREQ(poll(da["id_game"].GetInt64())["status"].GetString(), "running");
    // Bob is player 1 in the rematch, so his id comes first. Leaving ends the game before the next
    // round begins.
    ASSERT_EQ(leave(alice, da["id_game"].GetInt64(), bob, alice).status, 200);
  }
}

// Each case finishes a game, runs its "before" step, and then lets alice ask for the rematch. The
// step alone decides the refusal, so a new rule can be covered by adding a row.
TEST_P(ServiceMatchTest, RematchRefusals) {
  struct Case {
    const char* what;
    std::function<void(std::int64_t last)> before;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"the opponent left the finished game",
       [&](std::int64_t last) { leave(bob, last, alice, bob); }, 1,
       "Your opponent has left the game."},
      {"the opponent started another game",
       [&](std::int64_t) {
         // Puts bob's new game later on the clock than the end of the finished one.
         advanceMs(1);
         createGame(bob);
       },
       1, "Your opponent has started another game."},
      {"asked too long after the end", [&](std::int64_t) { advanceMs(2 * kWindowMs + 1); }, 1,
       "It is too late for a rematch of that game."},
      {"the partner came after the initiator's wait",
       [&](std::int64_t last) {
         // ASSERT_EQ returns only from this lambda; the case itself would go on to alice's
         // request.
         ASSERT_EQ(code(parse(retry(bob, last, alice, bob))), 0);
         advanceMs(2 * kWindowMs + 1);
       },
       1, "Your opponent stopped waiting for the rematch."},
      {"the initiator left the rematch",
       [&](std::int64_t last) {
         auto doc = parse(retry(bob, last, alice, bob));
         // Bob asked first and has X in the rematch, so the ids are in the new order.
         leave(bob, doc["id_game"].GetInt64(), bob, alice);
       },
       1, "Your opponent has left the game."},
  };
  for (const auto& c : cases) {
    // The cases share one database, so this keeps a case's game apart in time from those the case
    // before left behind.
    advanceMs(1000);
    std::int64_t last = finishedGame();
    c.before(last);
    auto doc = parse(retry(alice, last, alice, bob));
    EXPECT_EQ(code(doc), c.code) << c.what;
    EXPECT_STREQ(doc["errorMessage"].GetString(), c.message) << c.what;
  }

  std::int64_t running = startedGame(alice, bob);
  EXPECT_EQ(code(parse(retry(alice, running, alice, bob))), 2) << "a game still being played";
  EXPECT_EQ(code(parse(retry(alice, 424242, alice, bob))), 2) << "no such game";
  // Carol's own token with the ids of alice and bob: refused by status, unlike the refusals above,
  // which come as an errorCode in the body.
  EXPECT_EQ(retry(carol, running, alice, bob).status, 403) << "not a player of that game";
}

TEST_P(ServiceMatchTest, APartnerWhoNeverComesEndsTheRematchWithoutAResult) {
  std::int64_t last = finishedGame();  // alice 1 W, bob 1 L
  auto doc = parse(retry(bob, last, alice, bob));
  std::int64_t rematch = doc["id_game"].GetInt64();
  advanceMs(2 * kWindowMs + 1);
  service().maintain();
  EXPECT_STREQ(poll(rematch)["status"].GetString(), "cancelled");
  EXPECT_STREQ(parse(retry(bob, last, alice, bob))["errorMessage"].GetString(),
               "Your opponent did not come for the rematch.");
  EXPECT_EQ(scores(), (std::vector<std::string>{"1. alice  1 W / 0 L / 0 D", "2. bob  0 W / 1 L / 0 D"}))
      << "nobody moved in the rematch: only the first game counts";
}

TEST_P(ServiceMatchTest, LeavingAnOpenGameCancelsItWithoutAResult) {
  std::int64_t id = createGame(alice);
  // Bob is named as player 2 though he never joined; the creator may still leave, and no result is
  // counted for either.
  ASSERT_EQ(leave(alice, id, alice, bob).status, 200);
  EXPECT_STREQ(poll(id)["status"].GetString(), "cancelled");
  EXPECT_EQ(join(bob, id).status, 409);
  EXPECT_TRUE(scores().empty());
}

// --- a join held until the creator's device has seen it ----------------------------------

// How long the joined game waits for its creator's device.
constexpr std::int64_t kHoldMs = 120'000;

TEST_P(ServiceMatchTest, AGameOutOfTheLobbyCanStillBeJoinedThroughItsLinkForTwoMinutes) {
  struct Case {
    const char* what;
    std::int64_t away;  // since the creator's device last polled
    int status;
  };
  const Case cases[] = {
      {"past the lobby's liveness", 31'000, 200},
      {"at the end of the two minutes", kHoldMs, 200},
      {"past the two minutes", kHoldMs + 1, 409},
  };
  for (const Case& c : cases) {
    std::int64_t id = createGame(alice);
    advanceMs(c.away);
    EXPECT_EQ(lobby(carol)["opponents"].Size(), 0u) << c.what << ": the lobby lists only games polled lately";
    EXPECT_EQ(join(bob, id).status, c.status) << c.what;
    ASSERT_EQ(leave(alice, id, alice, bob).status, 200);
  }
  EXPECT_TRUE(scores().empty());
}

TEST_P(ServiceMatchTest, AJoinWaitsForTheCreatorsDeviceAndItsClocksStartWhenItComesBack) {
  std::int64_t id = createGame(alice);
  advanceMs(40'000);  // alice's page is in the background, handing the link on
  ASSERT_EQ(join(bob, id).status, 200);

  // Held: both players are in, nobody is to move, and only alice's own poll releases it.
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "bob's poll" : "a poll without a token");
    auto doc = named ? pollAs(bob, id) : poll(id);
    EXPECT_STREQ(doc["status"].GetString(), "running");
    EXPECT_EQ(doc["currentplayer"].GetInt64(), 0);
    EXPECT_EQ(doc["currentturn"].GetInt(), 1);
    EXPECT_EQ(doc["players"][0]["1"].GetInt64(), alice.id);
    EXPECT_EQ(doc["players"][1]["2"].GetInt64(), bob.id);
  }
  EXPECT_EQ(join(carol, id).status, 409) << "a held game is full";
  EXPECT_EQ(refusal(move(bob, alice, id, 1, 1, 1)), "It is not your turn.");
  advanceMs(kHoldMs - 1000);  // many move windows, but within the hold
  service().maintain();
  EXPECT_STREQ(pollAs(bob, id)["status"].GetString(), "running");

  auto back = pollAs(alice, id);
  EXPECT_STREQ(back["status"].GetString(), "running");
  EXPECT_EQ(back["currentplayer"].GetInt64(), alice.id) << "alice's device sees the join: her move";
  EXPECT_EQ(pollAs(bob, id)["currentplayer"].GetInt64(), alice.id);
  advanceMs(kWindowMs);
  playToXWin(alice, bob, id);
  EXPECT_EQ(scores(), (std::vector<std::string>{"1. alice  1 W / 0 L / 0 D", "2. bob  0 W / 1 L / 0 D"}))
      << "the time away changed nobody's record: only the result counts";
}

TEST_P(ServiceMatchTest, AfterTheReleaseTheFirstMoveIsDueAMoveWindowLater) {
  std::int64_t id = createGame(alice);
  ASSERT_EQ(join(bob, id).status, 200);
  advanceMs(60'000);
  pollAs(alice, id);
  advanceMs(kWindowMs + 1);
  EXPECT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "Time is up: the move came too late.");
  EXPECT_TRUE(scores().empty()) << "nobody moved";
}

TEST_P(ServiceMatchTest, TheCreatorsMoveReleasesTheHoldToo) {
  std::int64_t id = createGame(alice);
  ASSERT_EQ(join(bob, id).status, 200);
  ASSERT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "");
  auto doc = pollAs(bob, id);
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
  EXPECT_EQ(doc["movements"].Size(), 1u);
}

TEST_P(ServiceMatchTest, ACreatorWhoNeverComesBackCostsTheJoinerNothing) {
  struct Case {
    const char* what;
    std::function<void(std::int64_t id)> end;
  };
  const Case cases[] = {
      {"the hold runs out, the timed rules end it", [&](std::int64_t) {
         advanceMs(kHoldMs + 1);
         service().maintain();
       }},
      {"the hold runs out, the joiner's poll ends it", [&](std::int64_t id) {
         advanceMs(kHoldMs + 1);
         pollAs(bob, id);
       }},
      {"the creator's device comes back too late", [&](std::int64_t id) {
         advanceMs(kHoldMs + 1);
         EXPECT_STREQ(pollAs(alice, id)["status"].GetString(), "cancelled");
       }},
      {"the joiner gives up and leaves", [&](std::int64_t id) { ASSERT_EQ(leave(bob, id, alice, bob).status, 200); }},
      {"the creator leaves from elsewhere", [&](std::int64_t id) { ASSERT_EQ(leave(alice, id, alice, bob).status, 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    advanceMs(1000);
    std::int64_t id = createGame(alice);
    ASSERT_EQ(join(bob, id).status, 200);
    c.end(id);
    auto doc = pollAs(bob, id);
    EXPECT_STREQ(doc["status"].GetString(), "cancelled");
    EXPECT_EQ(doc["currentturn"].GetInt(), 1) << "no move recorded: the devices name no winner";
    EXPECT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "That game is not being played.");
    EXPECT_TRUE(scores().empty()) << "neither record changed";
  }
}

TEST_P(ServiceMatchTest, AnInviteSaysWhoseGameItIsAndWhetherItCanBeJoined) {
  auto invite = [&](std::int64_t id) { return call("getInvite", {{"gameId", std::to_string(id)}}); };
  std::int64_t open = createGame(alice);
  auto doc = parse(invite(open));
  EXPECT_STREQ(doc["nickname"].GetString(), "alice");
  EXPECT_STREQ(doc["status"].GetString(), "open");

  std::int64_t full = createGame(carol);
  ASSERT_EQ(join(bob, full).status, 200);
  EXPECT_STREQ(parse(invite(full))["status"].GetString(), "full") << "held for carol's device";
  pollAs(carol, full);
  doc = parse(invite(full));
  EXPECT_STREQ(doc["status"].GetString(), "full");
  EXPECT_STREQ(doc["nickname"].GetString(), "carol");

  ASSERT_EQ(leave(carol, full, carol, bob).status, 200);
  EXPECT_STREQ(parse(invite(full))["status"].GetString(), "ended") << "cancelled";
  advanceMs(kHoldMs + 1);
  EXPECT_STREQ(parse(invite(open))["status"].GetString(), "ended") << "its creator has been gone too long";
  EXPECT_EQ(refusal(invite(424242)), "That game does not exist.");
}

VELMORA_ON_EVERY_STORE(ServiceMatchTest);

}  // namespace
}  // namespace velmora::server::test
