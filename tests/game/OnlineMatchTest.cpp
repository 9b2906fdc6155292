// The online match's decisions without an engine: what each request says, what the answers to
// "createGame", "retryNewGame" and "getGameData" mean, the move timers and the forfeits.

#include <gtest/gtest.h>

#include "engine/platform/HttpTransport.h"
#include "game/GameTypes.h"
#include "game/OnlineMatch.h"
#include "net/ServerAnswer.h"

namespace {

// Every test wraps a response built here or by the two helpers below in net::ServerAnswer, so the
// answer readers run on plain values with no network. succeeded and statusCode are separate,
// because an exchange can complete and still bring back a bad HTTP code. The body is copied
// untouched, which lets broken JSON through for the malformed cases.
engine::HttpResponse ok(const std::string& body) {
  engine::HttpResponse r;
  r.succeeded = true;
  r.statusCode = 200;
  r.body.assign(body.begin(), body.end());
  return r;
}

// Starts from ok(), so succeeded stays true and the code alone marks the failure. The default body
// is valid JSON without the expected fields: if a reader looked at it before the code, the text
// would be "Json has errors!!!" instead of the one for a failed request.
engine::HttpResponse status(long code, const std::string& body = "{}") {
  engine::HttpResponse r = ok(body);
  r.statusCode = code;
  return r;
}

// Relies on a default-constructed response not counting as a success. Readers must give it the
// same text as a bad status code.
engine::HttpResponse noAnswer() { return engine::HttpResponse(); }

TEST(OnlineMatchTest, RequestsNameTheirCommandAndEveryParameterAsText) {
  struct Case {
    DataProtocol protocol;
    const char* command;
    std::map<std::string, std::string> parameters;
  };
  // The values within a request differ, so two swapped arguments change the map and fail the
  // comparison. The game id's key depends on the command: retryNewGame and leaveGame send it as
  // lastGameId, the others as gameId.
  const Case cases[] = {
      {OnlineMatch::createGame(7), "createGame", {{"playerId", "7"}}},
      {OnlineMatch::startGame(40, 8), "startGame", {{"gameId", "40"}, {"playerId", "8"}}},
      {OnlineMatch::retryNewGame(40, 7, 8),
       "retryNewGame",
       {{"lastGameId", "40"}, {"playerId1", "7"}, {"playerId2", "8"}}},
      {OnlineMatch::getGameData(40), "getGameData", {{"gameId", "40"}}},
      {OnlineMatch::makeMovement(40, 2, 1, 7, 8, 3),
       "makeMovement",
       {{"gameId", "40"},
        {"xPosition", "2"},
        {"yPosition", "1"},
        {"playerId", "7"},
        {"nextPlayerId", "8"},
        {"turn", "3"}}},
      {OnlineMatch::gameOver(40, 7, 8, 2),
       "gameOver",
       {{"gameId", "40"}, {"playerId1", "7"}, {"playerId2", "8"}, {"result", "2"}}},
      {OnlineMatch::leaveGame(40, 7, 8),
       "leaveGame",
       {{"lastGameId", "40"}, {"playerId1", "7"}, {"playerId2", "8"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.protocol.command, c.command);
    // Whole maps are compared, so a surplus parameter fails just as a missing one does; their
    // order does not matter.
    EXPECT_EQ(c.protocol.parameters, c.parameters) << c.command;
  }
}

TEST(OnlineMatchTest, CreateGameGivesTheNewIdOrTheTextToShow) {
  struct Case {
    const char* name;
    engine::HttpResponse response;
    // An empty optional means no game was created, which keeps failure distinct from any numeric
    // id.
    std::optional<int> gameId;
    std::string text;
  };
  // An id must be a JSON number that fits an int. The text "41" is not converted, and 4294967296
  // is 2^32, which would become 0 if cut to 32 bits, so it has to be rejected. A refusal passes on
  // the server's own error_message.
  const Case cases[] = {
      {"accepted", ok(R"({"id_game":41})"), 41, ""},
      {"no answer", noAnswer(), std::nullopt, "An error has ocurred."},
      {"server error", status(500), std::nullopt, "An error has ocurred."},
      {"not JSON", ok("<html>"), std::nullopt, "Json has errors!!!"},
      {"refusal", ok(R"({"error_message":"No such player"})"), std::nullopt, "No such player"},
      {"id as text", ok(R"({"id_game":"41"})"), std::nullopt, "Json has errors!!!"},
      {"id too large", ok(R"({"id_game":4294967296})"), std::nullopt, "Json has errors!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto created = OnlineMatch::readCreateGame(net::ServerAnswer(c.response));
    EXPECT_EQ(created.gameId, c.gameId);
    EXPECT_EQ(created.errorText, c.text);
  }
}

// Here errorCode decides the outcome, unlike createGame, where error_message does: 0 accepts, 1
// declines and 3 refuses.
TEST(OnlineMatchTest, RetryNewGameTellsAcceptanceDeclineRefusalAndMalformedAnswersApart) {
  using R = OnlineMatch::Rematch;
  struct Case {
    const char* name;
    engine::HttpResponse response;
    R::Kind kind;
    std::string text;
  };
  // A required field that is missing turns even a clear code into Failed: a decline needs its
  // errorMessage, an acceptance its isInitiator. Player ids may be absent, but one that is present
  // with the wrong type spoils the whole answer.
  const Case cases[] = {
      {"no answer", noAnswer(), R::Failed, "An error has ocurred."},
      {"server error", status(503), R::Failed, "An error has ocurred."},
      {"not JSON", ok("nope"), R::Failed, "Json has errors!!!"},
      {"no errorCode", ok(R"({"id_game":5,"isInitiator":1})"), R::Failed, "Json has errors!!!"},
      {"declined", ok(R"({"errorCode":1,"errorMessage":"Gone"})"), R::Declined, "Gone"},
      {"declined without a message", ok(R"({"errorCode":1})"), R::Failed, "Json has errors!!!"},
      {"refused", ok(R"({"errorCode":3,"errorMessage":"Busy"})"), R::Refused, "Busy"},
      {"accepted", ok(R"({"errorCode":0,"id_game":5,"isInitiator":0})"), R::Accepted, ""},
      {"an error_message alone refuses nothing",
       ok(R"({"error_message":"x","errorCode":0,"id_game":5,"isInitiator":1})"), R::Accepted, ""},
      {"accepted without isInitiator", ok(R"({"errorCode":0,"id_game":5})"), R::Failed,
       "Json has errors!!!"},
      {"a player id of the wrong type",
       ok(R"({"errorCode":0,"id_game":5,"isInitiator":1,"pPlayerId1":"7"})"), R::Failed,
       "Json has errors!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const R rematch = OnlineMatch::readRetryNewGame(net::ServerAnswer(c.response));
    EXPECT_EQ(rematch.kind, c.kind);
    EXPECT_EQ(rematch.errorText, c.text);
  }
}

TEST(OnlineMatchTest, AnAcceptedRematchNamesTheFinishedGamesPlayersCrosswise) {
  // Both pairs of ids are present and disagree, which shows that pPlayerId1 and pPlayerId2 win
  // over id_player1 and id_player2.
  const auto both = OnlineMatch::readRetryNewGame(net::ServerAnswer(ok(
      R"({"errorCode":0,"id_game":9,"isInitiator":1,"pPlayerId1":7,"pPlayerId2":8,"id_player1":1,"id_player2":2})")));
  ASSERT_EQ(both.kind, OnlineMatch::Rematch::Accepted);
  EXPECT_EQ(both.gameId, 9);
  EXPECT_TRUE(both.isInitiator);
  EXPECT_EQ(both.playerId1, 8) << "the finished game's player 2 is player 1 now";
  EXPECT_EQ(both.playerId2, 7);

  // Without the pPlayerId pair the id_player values are used straight, with no swap: 1 stays
  // player 1 and 2 stays player 2.
  const auto fallback = OnlineMatch::readRetryNewGame(net::ServerAnswer(
      ok(R"({"errorCode":0,"id_game":9,"isInitiator":0,"id_player1":1,"id_player2":2})")));
  EXPECT_EQ(fallback.playerId1, 1);
  EXPECT_EQ(fallback.playerId2, 2);

  const auto none = OnlineMatch::readRetryNewGame(
      net::ServerAnswer(ok(R"({"errorCode":0,"id_game":9,"isInitiator":0})")));
  EXPECT_FALSE(none.playerId1);
  EXPECT_FALSE(none.playerId2);

  // The initiator waits twice the given ticks, 2 * 15 = 30; the other side waits the 15 unchanged.
  EXPECT_EQ(OnlineMatch::rematchWaitTicks(15, true), 30);
  EXPECT_EQ(OnlineMatch::rematchWaitTicks(15, false), 15);
}

// A poll answer with the given status, mover and turn; players [{"1":7},{"2":8}].
std::string poll(const char* status, int currentPlayer, int turn, const char* movements = "[]") {
  // The pieces are joined without escaping, so status must need no JSON escapes and movements must
  // itself be valid JSON.
  return std::string(R"({"players":[{"1":7},{"2":8}],"status":")") + status +
         R"(","currentplayer":)" + std::to_string(currentPlayer) + R"(,"currentturn":)" +
         std::to_string(turn) + R"(,"movements":)" + movements + "}";
}

TEST(OnlineMatchTest, APollAnswerIsATurnAForfeitAWaitOrAFailure) {
  using V = OnlineMatch::PollVerdict;
  struct Case {
    const char* name;
    engine::HttpResponse response;
    bool isInitiator;
    bool opponentLeft;
    V verdict;
    std::string text;
  };
  // The initiator is player 7, the other device player 8.
  const Case cases[] = {
      {"no answer", noAnswer(), true, false, V::Failed, "An error has ocurred."},
      {"server error", status(500, poll("running", 7, 3)), true, false, V::Failed,
       "An error has ocurred."},
      {"not JSON", ok("{"), true, false, V::Failed, "Json has errors!!!"},
      {"refusal", ok(R"({"error_message":"No game"})"), true, false, V::Failed, "No game"},
      {"no players", ok(R"({"status":"running","currentplayer":7,"currentturn":3})"), true, false,
       V::Failed, "Json has errors!!!"},
      {"a move off the board",
       ok(poll("running", 7, 3, R"([{"0":[{"player":"8"},{"position":[3,0]}]}])")), true, false,
       V::Failed, "Json has errors!!!"},
      {"a mover that is not a number",
       ok(poll("running", 7, 3, R"([{"0":[{"player":"8x"},{"position":[1,0]}]}])")), true, false,
       V::Failed, "Json has errors!!!"},
      {"own turn, running", ok(poll("running", 7, 3)), true, false, V::TakeTurn, ""},
      {"own turn, created", ok(poll("created", 8, 1)), false, false, V::TakeTurn, ""},
      {"own turn, finished", ok(poll("finished", 7, 9)), true, false, V::TakeTurn, ""},
      {"the opponent's turn", ok(poll("running", 8, 3)), true, false, V::KeepWaiting, ""},
      {"cancelled", ok(poll("cancelled", 8, 3)), true, false, V::Forfeit, ""},
      {"cancelled on the own turn", ok(poll("cancelled", 7, 3)), true, false, V::Forfeit, ""},
      {"cancelled after the opponent left", ok(poll("cancelled", 8, 3)), true, true, V::KeepWaiting,
       ""},
      {"an unknown status on the own turn", ok(poll("paused", 7, 3)), true, false, V::KeepWaiting,
       ""},
      // Running with nobody to move: the join waits for the creator's device.
      {"held, as the joiner sees it", ok(poll("running", 0, 1)), false, false, V::Held, ""},
      {"held, as the creator would see it", ok(poll("running", 0, 1)), true, false, V::KeepWaiting,
       ""},
      {"nobody to move after a move", ok(poll("running", 0, 2)), false, false, V::KeepWaiting, ""},
      {"a created game with nobody to move", ok(poll("created", 0, 1)), false, false,
       V::KeepWaiting, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlineMatch::Poll read;
    std::string text;
    const int ownId = c.isInitiator ? 7 : 8;
    EXPECT_EQ(OnlineMatch::judgePoll(net::ServerAnswer(c.response), c.isInitiator, ownId,
                                     c.opponentLeft, &read, &text),
              c.verdict);
    EXPECT_EQ(text, c.text);
  }
}

TEST(OnlineMatchTest, AnInviteSaysWhoseGameItIsAndWhetherItCanBeJoined) {
  using I = OnlineMatch::Invite;
  struct Case {
    const char* name;
    engine::HttpResponse response;
    I::Kind kind;
    std::string nickname;
    std::string text;
  };
  const Case cases[] = {
      {"open", ok(R"({"nickname":"alice","status":"open"})"), I::Open, "alice", ""},
      {"full", ok(R"({"nickname":"alice","status":"full"})"), I::Full, "alice", ""},
      {"ended", ok(R"({"nickname":"alice","status":"ended"})"), I::Ended, "alice", ""},
      {"no such game", ok(R"({"error_message":"That game does not exist."})"), I::Missing, "",
       "That game does not exist."},
      {"an unknown status", ok(R"({"nickname":"alice","status":"paused"})"), I::Failed, "", ""},
      {"no nickname", ok(R"({"status":"open"})"), I::Failed, "", ""},
      {"a server that does not know the command", status(400, R"({"error_message":"?"})"),
       I::Failed, "", ""},
      {"no answer", noAnswer(), I::Failed, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const I invite = OnlineMatch::readGetInvite(net::ServerAnswer(c.response));
    EXPECT_EQ(invite.kind, c.kind);
    EXPECT_EQ(invite.nickname, c.nickname);
    EXPECT_EQ(invite.errorText, c.text);
  }
}

TEST(OnlineMatchTest, APollNamesTheOpponentByRoleAndReadsMovesOnlyInTurnsTwoToEleven) {
  // The outer array has two entries, holding one move and two moves. Within a move the player is
  // text and the position is column, then row.
  const std::string moves =
      R"([{"0":[{"player":"7"},{"position":[0,0]}]},{"0":[{"player":"8"},{"position":[2,1]}],"1":[{"player":"7"},{"position":[1,1]}]}])";
  OnlineMatch::Poll initiator;
  std::string text;
  ASSERT_EQ(OnlineMatch::judgePoll(net::ServerAnswer(ok(poll("running", 7, 3, moves.c_str()))),
                                   true, 7, false, &initiator, &text),
            OnlineMatch::PollVerdict::TakeTurn);
  EXPECT_EQ(initiator.opponent, 8);
  EXPECT_EQ(initiator.currentTurn, 3);
  // These checks stop the test before the indexing below could reach past the end of moves.
  ASSERT_TRUE(initiator.readMoves);
  ASSERT_EQ(initiator.moves.size(), 2u);
  ASSERT_EQ(initiator.moves[1].size(), 2u);
  EXPECT_EQ(initiator.moves[1][0].player, 8);
  EXPECT_EQ(initiator.moves[1][0].column, 2);
  EXPECT_EQ(initiator.moves[1][0].row, 1);
  // The piece depends on whether the mover's id equals the second argument: 7 against 7 gives X, 8
  // against 7 gives O.
  EXPECT_EQ(OnlineMatch::pieceOf(initiator.moves[0][0], 7), X_PIECE);
  EXPECT_EQ(OnlineMatch::pieceOf(initiator.moves[1][0], 7), O_PIECE);

  // The same moves are sent with turn 1, so it is the turn number, not an empty list, that leaves
  // them unread. As the non-initiator, this side finds its opponent in the first entry, 7.
  OnlineMatch::Poll other;
  OnlineMatch::judgePoll(net::ServerAnswer(ok(poll("running", 8, 1, moves.c_str()))), false, 8,
                         false, &other, &text);
  EXPECT_EQ(other.opponent, 7);
  EXPECT_FALSE(other.readMoves) << "turn 1 carries no moves to copy";
  EXPECT_TRUE(other.moves.empty());

  // The initiator looks for its opponent in the second entry, which this array lacks, so the
  // opponent stays unset.
  OnlineMatch::Poll alone;
  OnlineMatch::judgePoll(
      net::ServerAnswer(
          ok(R"({"players":[{"1":7}],"status":"created","currentplayer":8,"currentturn":1})")),
      true, 7, false, &alone, &text);
  EXPECT_FALSE(alone.opponent) << "a players array too short names nobody";
}

// tickRunsOut changes the caller's count and then reports whether it is at zero: 3 becomes 2, then
// 1, then 0, so the third call is the first to return true.
TEST(OnlineMatchTest, ATimerRunsOutOnTheTickThatReachesZeroAndStaysThere) {
  int count = 3;
  EXPECT_FALSE(OnlineMatch::tickRunsOut(count));
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(OnlineMatch::tickRunsOut(count));
  EXPECT_TRUE(OnlineMatch::tickRunsOut(count));
  EXPECT_EQ(count, 0);
  // A tick after the end returns true again, so a caller that must act once has to stop ticking.
  int late = 0;
  EXPECT_TRUE(OnlineMatch::tickRunsOut(late));
  EXPECT_EQ(late, 0) << "a count never goes below zero";

  EXPECT_EQ(OnlineMatch::forfeitState(true), STATE_X_WON);
  EXPECT_EQ(OnlineMatch::forfeitState(false), STATE_O_WON);
}

}  // namespace
