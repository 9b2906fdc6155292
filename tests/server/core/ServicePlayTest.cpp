// Playing a game through the service: whole games, refused moves, races and time limits.
#include <barrier>
#include <thread>

#include "ServiceFixture.h"
#include "server/core/Service.h"

namespace velmora::server::test {
namespace {

using ServicePlayTest = TwoPlayersFixture;

TEST_P(ServicePlayTest, AWholeGameToAWinAnswersEveryPollAsTheClientsReadIt) {
  std::int64_t id = createGame(alice);
  {
    auto doc = poll(id);
    EXPECT_STREQ(doc["status"].GetString(), "created");
    EXPECT_EQ(doc["currentplayer"].GetInt64(), 0) << "nobody moves before someone joins";
    EXPECT_EQ(doc["players"][1]["2"].GetInt64(), 0);
  }
  ASSERT_EQ(join(bob, id).status, 200);
  {
    // alice's device sees the join with her first poll since it.
    auto doc = pollAs(alice, id);
    EXPECT_STREQ(doc["status"].GetString(), "running");
    EXPECT_EQ(doc["currentplayer"].GetInt64(), alice.id) << "player 1 moves first";
    EXPECT_EQ(doc["currentturn"].GetInt(), 1);
  }
  ASSERT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "");
  {
    // The exact text, member order and JSON types the devices parse.
    auto r = call("getGameData", {{"gameId", std::to_string(id)}});
    std::string expected = "{\"players\":[{\"1\":" + alice.idText() + "},{\"2\":" + bob.idText() +
                           "}],\"status\":\"running\",\"currentplayer\":" + bob.idText() +
                           ",\"currentturn\":2,\"movements\":[{\"1\":[{\"player\":\"" +
                           alice.idText() + "\"},{\"position\":[0,0]}]}]}";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.gameId, id);
  }
  const int rest[4][2] = {{1, 0}, {0, 1}, {1, 1}, {0, 2}};
  for (int i = 0; i < 4; ++i) {
    const TestPlayer& mover = i % 2 == 0 ? bob : alice;
    const TestPlayer& next = i % 2 == 0 ? alice : bob;
    ASSERT_EQ(refusal(move(mover, next, id, rest[i][0], rest[i][1], i + 2)), "")
        << "turn " << i + 2;
  }
  auto doc = poll(id);
  EXPECT_STREQ(doc["status"].GetString(), "finished");
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id)
      << "the loser's device must be told to apply the last move";
  EXPECT_EQ(doc["currentturn"].GetInt(), 6);
  ASSERT_EQ(doc["movements"].Size(), 5u);
  EXPECT_STREQ(doc["movements"][4]["5"][0]["player"].GetString(), alice.idText().c_str());
  EXPECT_EQ(doc["movements"][4]["5"][1]["position"][1].GetInt(), 2);
  EXPECT_EQ(scores(),
            (std::vector<std::string>{"1. alice  1 W / 0 L / 0 D", "2. bob  0 W / 1 L / 0 D"}));
  EXPECT_EQ(refusal(move(bob, alice, id, 2, 2, 6)), "That game is over.");
}

TEST_P(ServicePlayTest, NineMovesWithoutALineEndInADraw) {
  std::int64_t id = startedGame(alice, bob);
  // Alice takes the even indexes and bob the odd ones. The rows end as X O X, X O O and O X X,
  // which leaves no row, column or diagonal with three alike, so the game has to run to the ninth
  // move.
  const int cells[9][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 2}};
  for (int i = 0; i < 9; ++i) {
    const TestPlayer& mover = i % 2 == 0 ? alice : bob;
    const TestPlayer& next = i % 2 == 0 ? bob : alice;
    ASSERT_EQ(refusal(move(mover, next, id, cells[i][0], cells[i][1], i + 1)), "")
        << "turn " << i + 1;
  }
  auto doc = poll(id);
  EXPECT_STREQ(doc["status"].GetString(), "finished");
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
  EXPECT_EQ(doc["currentturn"].GetInt(), 10);
  // Wins and losses are equal, so the nickname decides the order and alice is listed first.
  EXPECT_EQ(scores(),
            (std::vector<std::string>{"1. alice  0 W / 0 L / 1 D", "2. bob  0 W / 0 L / 1 D"}));
}

TEST_P(ServicePlayTest, ARefusedMoveChangesNothing) {
  TestPlayer carol = registerPlayer("carol");
  std::int64_t id = startedGame(alice, bob);
  ASSERT_EQ(refusal(move(alice, bob, id, 1, 1, 1)), "");  // bob to move at turn 2
  struct Case {
    const char* what;
    const TestPlayer* mover;
    const TestPlayer* next;
    int column, row, turn;
    const char* message;
  };
  // Each row breaks one rule and keeps the other values right for bob's turn 2, so the expected
  // message shows which check answered. Column 3 is the first one past the board, whose indexes
  // run from 0 to 2.
  const Case cases[] = {
      {"out of turn", &alice, &bob, 0, 0, 2, "It is not your turn."},
      {"taken cell", &bob, &alice, 1, 1, 2, "That cell is already taken."},
      {"column outside", &bob, &alice, 3, 0, 2, "That cell is outside the board."},
      {"row far outside", &bob, &alice, 0, 99999, 2, "That cell is outside the board."},
      {"a turn already played", &bob, &alice, 0, 0, 1, "That turn has already been played."},
      {"a turn to come", &bob, &alice, 0, 0, 3, "That turn has not come yet."},
      {"not a player", &carol, &alice, 0, 0, 2, "You are not a player of this game."},
      {"wrong next player", &bob, &carol, 0, 0, 2, "The next player must be your opponent."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(move(*c.mover, *c.next, id, c.column, c.row, c.turn)), c.message) << c.what;
  }
  // The move itself would be valid for bob at turn 2, but it carries alice's token. It is answered
  // with status 403, before the rules of the game come into it.
  auto stolen = call("makeMovement",
                     {{"gameId", std::to_string(id)},
                      {"xPosition", "0"},
                      {"yPosition", "0"},
                      {"playerId", bob.idText()},
                      {"nextPlayerId", alice.idText()},
                      {"turn", "2"}},
                     alice.token);
  EXPECT_EQ(stolen.status, 403) << "a move for another player";

  auto doc = poll(id);
  EXPECT_EQ(doc["currentturn"].GetInt(), 2);
  EXPECT_EQ(doc["currentplayer"].GetInt64(), bob.id);
  EXPECT_EQ(doc["movements"].Size(), 1u);
  // This uses the cell and the turn that several refused moves named, so it would fail if one of
  // them had taken the cell or advanced the turn.
  EXPECT_EQ(refusal(move(bob, alice, id, 0, 0, 2)), "") << "the right move still goes through";
}

TEST_P(ServicePlayTest, TwoMovesRacedForOneTurnRecordExactlyOne) {
  // One round could pass by lucky scheduling, so the race is repeated on a new game each time.
  for (int round = 0; round < 8; ++round) {
    std::int64_t id = startedGame(alice, bob);
    // Both threads block here until the other has arrived, so the two moves are sent as close
    // together as possible.
    std::barrier start(2);
    CommandResponse answers[2];
    auto send = [&](int i) {
      start.arrive_and_wait();
      // The threads aim at different cells, (0,2) and (1,2), so a taken cell cannot be what stops
      // the second move; it has to be stopped by the turn. Each thread writes its own slot, and
      // the slots are read after the joins, so no lock is needed.
      answers[i] = move(alice, bob, id, i, 2, 1);
    };
    std::thread a(send, 0), b(send, 1);
    a.join();
    b.join();
    int accepted = (refusal(answers[0]).empty() ? 1 : 0) + (refusal(answers[1]).empty() ? 1 : 0);
    EXPECT_EQ(accepted, 1) << answers[0].body << " / " << answers[1].body;
    auto doc = poll(id);
    EXPECT_EQ(doc["movements"].Size(), 1u);
    EXPECT_EQ(doc["currentturn"].GetInt(), 2);
    // Leaving cancels the running game, so a round does not leave it open for the next one.
    ASSERT_EQ(leave(alice, id, alice, bob).status, 200);
  }
}

TEST_P(ServicePlayTest, APlayerWhoDoesNotMoveInTimeForfeits) {
  std::int64_t id = startedGame(alice, bob);
  advanceMs(kWindowMs);
  ASSERT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "") << "a move at the last moment counts";
  advanceMs(kWindowMs);
  ASSERT_EQ(refusal(move(bob, alice, id, 1, 1, 2)), "") << "a move at the last moment counts";
  advanceMs(kWindowMs + 1);
  auto doc = poll(id);
  EXPECT_STREQ(doc["status"].GetString(), "cancelled") << "alice did not move within the window";
  EXPECT_EQ(refusal(move(alice, bob, id, 0, 1, 3)), "That game is not being played.");
  EXPECT_EQ(scores(),
            (std::vector<std::string>{"1. bob  1 W / 0 L / 0 D", "2. alice  0 W / 1 L / 0 D"}));
}

TEST_P(ServicePlayTest, ALateMoveIsRefusedAndTheTimeLimitAppliesWithoutAnyPoll) {
  std::int64_t id = startedGame(alice, bob);
  advanceMs(kWindowMs + 1);
  EXPECT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "Time is up: the move came too late.");

  std::int64_t second = startedGame(alice, bob);
  advanceMs(kWindowMs + 1);
  service().maintain();
  EXPECT_EQ(service().gauges().runningGames, 0);
  EXPECT_STREQ(poll(second)["status"].GetString(), "cancelled");
  EXPECT_EQ(scores(), std::vector<std::string>{}) << "neither game had a move of both players";
}

TEST_P(ServicePlayTest, TheMoveWindowFollowsTheTimingDefinitions) {
  ServiceConfig config = testConfig();
  config.definitions.opponentTimerLimit = 5;
  config.definitions.delay4OpponentTimer = 2.0;  // the waiting device gives up after 10 s
  restart(config);
  // The reference is taken after the restart, so the calls below reach the service that has the
  // short timing.
  Service& quick = service();
  auto send = [&](const std::string& command, std::map<std::string, std::string> params,
                  const TestPlayer& who) {
    return quick.handle({command, std::move(params), who.token});
  };
  auto created = parse(send("createGame", {{"playerId", alice.idText()}}, alice));
  const std::string id = std::to_string(created["id_game"].GetInt64());
  ASSERT_EQ(send("startGame", {{"gameId", id}, {"playerId", bob.idText()}}, bob).status, 200);
  // 5 ticks of 2.0 s make 10 s, and the server allows one second more: a move at 11,000 ms is
  // accepted, while at 11,001 ms the game is cancelled.
  advanceMs(11'000);
  EXPECT_EQ(refusal(send("makeMovement",
                         {{"gameId", id},
                          {"xPosition", "0"},
                          {"yPosition", "0"},
                          {"playerId", alice.idText()},
                          {"nextPlayerId", bob.idText()},
                          {"turn", "1"}},
                         alice)),
            "");
  advanceMs(11'001);
  quick.maintain();
  EXPECT_STREQ(poll(created["id_game"].GetInt64())["status"].GetString(), "cancelled");
  // The devices are told the same two values that the server's window was worked out from.
  auto definitions = parse(quick.handle({"getDefinitions4OnlineMode", {}, ""}));
  EXPECT_EQ(definitions["opponent_timer_limit"].GetInt(), 5);
  EXPECT_EQ(definitions["delay_4_opponent_timer"].GetDouble(), 2.0);
}

TEST_P(ServicePlayTest, LeavingARunningGameForfeitsIt) {
  std::int64_t id = startedGame(alice, bob);
  ASSERT_EQ(refusal(move(alice, bob, id, 0, 0, 1)), "");
  ASSERT_EQ(refusal(move(bob, alice, id, 1, 1, 2)), "");
  ASSERT_EQ(leave(alice, id, alice, bob).status, 200);
  EXPECT_STREQ(poll(id)["status"].GetString(), "cancelled");
  ASSERT_EQ(leave(alice, id, alice, bob).status, 200);  // a second leave changes nothing
  EXPECT_EQ(scores(),
            (std::vector<std::string>{"1. bob  1 W / 0 L / 0 D", "2. alice  0 W / 1 L / 0 D"}));
}

TEST_P(ServicePlayTest, GameOverIsCheckedAgainstTheServersBoardAndNeverCountsTwice) {
  std::int64_t id = startedGame(alice, bob);
  // The player ids stay in the same order whoever reports, so result "1" means that alice won,
  // also when bob sends it.
  auto report = [&](const TestPlayer& who, const char* result) {
    return call("gameOver",
                {{"gameId", std::to_string(id)},
                 {"playerId1", alice.idText()},
                 {"playerId2", bob.idText()},
                 {"result", result}},
                who.token);
  };
  EXPECT_EQ(refusal(report(alice, "1")), "That game is not over.")
      << "a claim during play is ignored";
  playToXWin(alice, bob, id);
  EXPECT_EQ(refusal(report(bob, "2")),
            "The reported result does not match the board; the board's result stands.");
  // The same correct report is accepted twice, yet the table below shows one win and one loss, so
  // repeating a report is harmless to the scores.
  EXPECT_EQ(refusal(report(alice, "1")), "");
  EXPECT_EQ(refusal(report(alice, "1")), "");
  EXPECT_EQ(scores(),
            (std::vector<std::string>{"1. alice  1 W / 0 L / 0 D", "2. bob  0 W / 1 L / 0 D"}));
  TestPlayer carol = registerPlayer("carol");
  // Carol has a valid token but no seat in this game, so she gets 403 and not a text about the
  // result.
  EXPECT_EQ(report(carol, "2").status, 403);
}

// TEST_P only defines test patterns; without an instantiation for the suite none of the tests
// above would run.
VELMORA_ON_EVERY_STORE(ServicePlayTest);

}  // namespace
}  // namespace velmora::server::test
