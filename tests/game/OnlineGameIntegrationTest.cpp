// The game scene's online match against the scripted HTTP server on loopback: the three
// starts and their failure texts, the poll and the turns it gives, both move timers, the
// automatic move, the forfeits, the end-of-game reports, and answers that are malformed in
// every way a handler could trip over.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "GameFixture.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "game/Game.h"
#include "game/UI.h"
#include "support/ScriptedHttpServer.h"

namespace {

using velmora::test::CannedResponse;
using velmora::test::GameFixture;
using velmora::test::ScriptedHttpServer;

const int kAlice = 7;  // creates the game: player 1, X
const int kBob = 9;    // joins it: player 2, O
// aliceWaiting spells this id out in its scripted answer, and the literal "42" appears in the
// expected parameters, so they have to change together.
const int kGame = 42;

// One request as the server received it, decoded from its JSON: the command and those parameters
// that were sent as strings.
struct Sent {
  std::string command;
  std::map<std::string, std::string> parameters;
};

// A poll answer: both players, the status, whose turn and which turn, and the move list.
std::string pollAnswer(const char* status, int currentPlayer, int currentTurn,
                       const std::string& movements = "[]", int player1 = 7, int player2 = 9) {
  // pollAnswer("running", 7, 1) gives players 1 and 2 as the numbers 7 and 9, status "running",
  // currentplayer 7, currentturn 1 and an empty move list. movements is inserted as it stands, so
  // it must itself be valid JSON, such as the result of moves().
  return R"({"players":[{"1":)" + std::to_string(player1) + R"(},{"2":)" + std::to_string(player2) +
         R"(}],"status":")" + status + R"(","currentplayer":)" + std::to_string(currentPlayer) +
         R"(,"currentturn":)" + std::to_string(currentTurn) + R"(,"movements":)" + movements + "}";
}

// One element of "movements" per move: {"<turn>":[{"player":"<id>"},{"position":[c,r]}]}.
std::string moves(std::initializer_list<std::tuple<int, int, int>> list) {
  // Turns are numbered from 1 in list order. The player id is written as a string here although
  // pollAnswer writes ids as numbers; the game refuses a move whose player is a bare number.
  std::string out = "[";
  int turn = 1;
  for (const auto& [player, column, row] : list) {
    if (turn > 1) out += ",";
    out += R"({")" + std::to_string(turn++) + R"(":[{"player":")" + std::to_string(player) +
           R"("},{"position":[)" + std::to_string(column) + "," + std::to_string(row) + "]}]}";
  }
  return out + "]";
}

class OnlineGameTest : public GameFixture {
 protected:
  void SetUp() override { fresh(); }
  // The engine is torn down before the server, so the server outlives the game that talks to it.
  void TearDown() override {
    GameFixture::TearDown();
    server_.reset();
  }

  // A fresh engine talking to a fresh scripted server (for each case of a table).
  void fresh() {
    // The order matters: the new server must exist before the reset, which needs its address, and
    // the old one is let go only afterwards, when the engine that used it has been replaced.
    auto next = std::make_unique<ScriptedHttpServer>();
    resetWith({{"server", next->address()}});
    server_ = std::move(next);
    // Polls nobody scripted are answered as "still the other player's turn".
    server_->setDefaultResponse(CannedResponse::json(pollAnswer("running", 0, 1)));
  }

  // One entry per request, in order of arrival. A body that is missing or is not an object still
  // gives an entry, with an empty command, so entries and requests stay equal in number.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const auto& request : server().requests()) {
      Sent s;
      rapidjson::Document d;
      d.Parse(request.params.value_or("").c_str());
      if (d.IsObject() && d.HasMember("command") && d["command"].IsString())
        s.command = d["command"].GetString();
      // Parameters that are not strings are left out. A test that compares the whole map therefore
      // fails if the game sends a number where the server expects text.
      if (d.IsObject() && d.HasMember("parameters") && d["parameters"].IsObject())
        for (const auto& m : d["parameters"].GetObject())
          if (m.value.IsString()) s.parameters[m.name.GetString()] = m.value.GetString();
      out.push_back(std::move(s));
    }
    return out;
  }
  // The same list narrowed to one command, still in order of arrival.
  std::vector<Sent> sent(const std::string& command) const {
    std::vector<Sent> out;
    for (auto& s : sent())
      if (s.command == command) out.push_back(s);
    return out;
  }

  // Lets queued exchanges finish and their completions run.
  static void settle() { engine::advance(0.05); }

  static std::string message(const Game* game) {
    return game->sceneRoot()->getChild<engine::Label>("textMessageLabel")->text();
  }
  static std::string timerText(const Game* game) {
    return game->sceneRoot()->getChild<engine::Label>("timerLabel")->text();
  }

  // Alice's created game 42, waiting for Bob.
  Game* aliceWaiting() {
    server().enqueue(CannedResponse::json(R"({"id_game":42})"));
    Game* game = run(Game::createScene(GameOptions::createOnline(kAlice), MainMenu::route()));
    settle();
    EXPECT_EQ(message(game), "Waiting Opponent...");
    return game;
  }
  // Advances to the next poll and lets its answer be handled.
  static void nextPoll() {
    engine::advance(2.0);
    settle();
  }
  // Alice, the turn given by a poll answer.
  Game* aliceToMove(int turn = 1, const std::string& movements = "[]") {
    Game* game = aliceWaiting();
    server().enqueue(CannedResponse::json(pollAnswer("running", kAlice, turn, movements)));
    nextPoll();
    EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
    return game;
  }
  // Bob joined game 42 and waits for Alice's first move.
  Game* bobWaiting() {
    server().setDefaultResponse(CannedResponse::json(pollAnswer("running", kAlice, 1)));
    server().enqueue(CannedResponse::json("{}"));
    Game* game = run(Game::createScene(GameOptions::joinOnline(kGame, kBob), MainMenu::route()));
    settle();
    return game;
  }

  ScriptedHttpServer& server() const { return *server_; }
  // fresh() replaces the server, so a reference taken from server() before that call must not be
  // used after it.
  std::unique_ptr<ScriptedHttpServer> server_;
};

// --- the three starts ---------------------------------------------------------------------

TEST_F(OnlineGameTest, CreatingShowsNothingUntilTheAnswerThenWaitsWithoutACountdown) {
  server().enqueue(CannedResponse::json(R"({"id_game":42})").after(std::chrono::milliseconds(300)));
  auto scene = Game::createScene(GameOptions::createOnline(kAlice), MainMenu::route());
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->gameState(), STATE_OPPONENT_TURN);
  EXPECT_EQ(scene->currentPiece(), X_PIECE);
  EXPECT_EQ(scene->ui(), nullptr);
  const std::string before = message(scene.get());
  Game* game = run(std::move(scene));
  settle();
  ASSERT_NE(game->ui(), nullptr);
  EXPECT_EQ(message(game), "Waiting Opponent...");
  EXPECT_NE(before, message(game));
  EXPECT_EQ(online(game)->matchRecord().gameId, kGame);
  EXPECT_TRUE(game->isScheduled("updateStateWaitingOpponent"));
  EXPECT_FALSE(game->isScheduled("updateOpponentTimer"));
  const auto create = sent("createGame");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].parameters, (std::map<std::string, std::string>{{"playerId", "7"}}));

  nextPoll();
  const auto polls = sent("getGameData");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].parameters.at("gameId"), "42");
  engine::advance(10);
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN) << "no time limit while waiting for a joiner";
}

TEST_F(OnlineGameTest, TheWaitingScreenShowsTheInviteLinkUntilSomeoneJoins) {
  Game* game = aliceWaiting();
  auto* label = game->sceneRoot()->getChild<engine::Label>("inviteLabel");
  auto* button = game->sceneRoot()->getChild<engine::Button>("inviteButton");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(button, nullptr);
  const std::string link = "http://" + server().address() + ":8080/?join=42";
  EXPECT_TRUE(label->isVisibleInTree());
  EXPECT_EQ(label->text(), "Invite a friend: " + link);
  EXPECT_EQ(game->automationValue("inviteLink"), link);
  EXPECT_FALSE(button->isVisible()) << "without a share sheet or clipboard the link is only shown";

  // A poll that still finds nobody (player 2 is 0, as the server says it) keeps the invite;
  // one that names the joiner takes it away.
  server().enqueue(CannedResponse::json(
      R"({"players":[{"1":7},{"2":0}],"status":"created","currentplayer":0,"currentturn":0,"movements":[]})"));
  nextPoll();
  EXPECT_TRUE(label->isVisible());
  server().enqueue(CannedResponse::json(pollAnswer("running", kAlice, 1)));
  nextPoll();
  EXPECT_FALSE(label->isVisible());
  EXPECT_EQ(game->automationValue("inviteLink"), "");
}

TEST_F(OnlineGameTest, AJoiningGameOffersNoInvite) {
  Game* game = bobWaiting();
  EXPECT_FALSE(game->sceneRoot()->getChild<engine::Label>("inviteLabel")->isVisible());
  EXPECT_EQ(game->automationValue("inviteLink"), "");
}

TEST_F(OnlineGameTest, FailedCreationShowsItsTextAndTheHomeButtonStillWorks) {
  const std::pair<CannedResponse, const char*> cases[] = {
      {CannedResponse::plain(500, "oops"), "An error has ocurred."},
      {CannedResponse::truncate(), "An error has ocurred."},
      {CannedResponse::plain(200, "id_game=42"), "Json has errors!!!"},
      {CannedResponse::json(R"({"error_message":"No more games today."})"), "No more games today."},
      {CannedResponse::json(R"({"error_message":17})"), "Json has errors!!!"},
      {CannedResponse::json(R"({"id_game":"42"})"), "Json has errors!!!"},
      {CannedResponse::json(R"({"id_game":4294967296})"), "Json has errors!!!"},
      {CannedResponse::json("[42]"), "Json has errors!!!"},
  };
  for (const auto& [response, text] : cases) {
    SCOPED_TRACE(text);
    fresh();
    ScriptedHttpServer& local = server();
    local.enqueue(response);
    Game* game = run(Game::createScene(GameOptions::createOnline(kAlice), MainMenu::route()));
    settle();
    ASSERT_NE(game->ui(), nullptr);
    EXPECT_EQ(message(game), text);
    EXPECT_FALSE(game->isScheduled("updateStateWaitingOpponent"));
    EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
    ASSERT_TRUE(game->ui()->homeButton->click());
    engine::advance(0.5);
    EXPECT_EQ(engine::sceneManager().runningScene()->className(), "MainMenu");
  }
}

TEST_F(OnlineGameTest, JoiningStartsTheOpponentCountdownWithTheAnswer) {
  server().setDefaultResponse(CannedResponse::json(pollAnswer("running", kAlice, 1)));
  server().enqueue(CannedResponse::json("{}").after(std::chrono::milliseconds(300)));
  auto scene = Game::createScene(GameOptions::joinOnline(kGame, kBob), MainMenu::route());
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->ui(), nullptr) << "the joining overlay exists from the start";
  EXPECT_EQ(scene->currentPiece(), O_PIECE);
  EXPECT_EQ(online(scene.get())->timerCount(), 0);
  EXPECT_FALSE(scene->isScheduled("updateOpponentTimer"));
  Game* game = run(std::move(scene));
  const auto start = sent("startGame");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].parameters,
            (std::map<std::string, std::string>{{"gameId", "42"}, {"playerId", "9"}}));
  settle();
  EXPECT_EQ(message(game), "Opponent Turn...(15 seconds)");
  EXPECT_EQ(online(game)->timerCount(), 15);
  engine::advance(3.0);
  EXPECT_EQ(online(game)->timerCount(), 12);
  EXPECT_EQ(timerText(game), "12");
  EXPECT_EQ(online(game)->matchRecord().playerId1, kAlice) << "the poll names the opponent";
}

TEST_F(OnlineGameTest, AFailedJoinStartsNoTimerAndNoPoll) {
  server().enqueue(CannedResponse::plain(500, "down"));
  Game* game = run(Game::createScene(GameOptions::joinOnline(kGame, kBob), MainMenu::route()));
  settle();
  EXPECT_EQ(message(game), "An error has ocurred.");
  engine::advance(20);
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
  EXPECT_EQ(server().requestCount(), 1u);
}

// --- a join held for the creator's device ------------------------------------------------

// What the server answers the joiner while the creator's device has not seen the join: both
// players, running, nobody to move.
const std::string kHeld = pollAnswer("running", 0, 1);

class HeldJoinTest : public OnlineGameTest {
 protected:
  // Bob followed alice's link into game 42; the polls find it held.
  Game* bobHeld(const std::string& creator = "alice") {
    server().setDefaultResponse(CannedResponse::json(kHeld));
    server().enqueue(CannedResponse::json(R"({"id_game":42})"));
    Game* game =
        run(Game::createScene(GameOptions::joinInvite(kGame, kBob, creator), MainMenu::route()));
    settle();
    nextPoll();
    return game;
  }
};

TEST_F(HeldJoinTest, NoClockRunsWhileTheCreatorIsAwayAndTheFirstMoveIsTimedFromItsReturn) {
  Game* game = bobHeld();
  EXPECT_EQ(message(game), "Waiting for alice to come back...");
  EXPECT_EQ(timerText(game), "");
  EXPECT_FALSE(game->isScheduled("updateOpponentTimer"));
  engine::advance(110);  // alice is away for most of the two minutes
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
  EXPECT_FALSE(online(game)->opponentLeft());
  EXPECT_EQ(message(game), "Waiting for alice to come back...");

  // Alice's device has seen the join: her first move has the usual time from now on.
  server().setDefaultResponse(CannedResponse::json(pollAnswer("running", kAlice, 1)));
  nextPoll();
  EXPECT_EQ(message(game), "Opponent Turn...(15 seconds)");
  EXPECT_EQ(online(game)->timerCount(), 15);
  engine::advance(5.0);
  EXPECT_EQ(online(game)->timerCount(), 10);
  server().enqueue(CannedResponse::json(pollAnswer("running", kBob, 2, moves({{kAlice, 0, 0}}))));
  nextPoll();
  EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
  EXPECT_EQ(value(game, "board"), "X........");
}

TEST_F(HeldJoinTest, ACreatorWhoNeverComesBackEndsTheGameWithoutAWinner) {
  Game* game = bobHeld();
  server().setDefaultResponse(CannedResponse::json(pollAnswer("cancelled", 0, 1)));
  nextPoll();
  EXPECT_TRUE(isGameOverState(game->gameState()));
  EXPECT_EQ(message(game), "alice did not come back: the game is off.");
  engine::advance(3);  // the leave panel comes in; no result line with it
  EXPECT_EQ(game->sceneRoot()->getChild<engine::Label>("resultLabel")->text(), "");
  EXPECT_FALSE(game->ui()->resumeButton->isVisible());
  EXPECT_TRUE(game->ui()->homeButton->isVisible());
  EXPECT_TRUE(sent("gameOver").empty());
  const std::size_t count = server().requestCount();
  engine::advance(10);
  EXPECT_EQ(server().requestCount(), count) << "polling has ended";
  ASSERT_TRUE(game->ui()->homeButton->click());
  engine::advance(0.5);
  EXPECT_EQ(engine::sceneManager().runningScene()->className(), "MainMenu");
}

TEST_F(HeldJoinTest, AFailedPollWhileHeldKeepsTheWait) {
  Game* game = bobHeld("");
  EXPECT_EQ(message(game), "Waiting Opponent...") << "no name to give";
  server().enqueue(CannedResponse::plain(500, "busy"));
  nextPoll();
  EXPECT_EQ(message(game), "An error has ocurred.");
  nextPoll();
  EXPECT_EQ(message(game), "Waiting Opponent...");
  EXPECT_FALSE(game->isScheduled("updateOpponentTimer"));
}

TEST_F(HeldJoinTest, TheCreatorsDeviceNeverWaitsOnAHold) {
  // Its own poll releases the hold, so an answer without a player to move is just a wait.
  Game* game = aliceWaiting();
  server().enqueue(CannedResponse::json(kHeld));
  nextPoll();
  EXPECT_EQ(message(game), "Waiting Opponent...");
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
}

TEST_F(HeldJoinTest, ALinkToAGameThatCannotBeJoinedSaysWhyAndLeadsHome) {
  const std::pair<CannedResponse, const char*> cases[] = {
      {CannedResponse::json(R"({"error_message":"That game is no longer open."})", 409),
       "That game is no longer open."},
      {CannedResponse::plain(500, "down"), "An error has ocurred."},
  };
  for (const auto& [response, text] : cases) {
    SCOPED_TRACE(text);
    fresh();
    server().enqueue(response);
    Game* game =
        run(Game::createScene(GameOptions::joinInvite(kGame, kBob, "alice"), MainMenu::route()));
    settle();
    EXPECT_EQ(message(game), text);
    EXPECT_TRUE(isGameOverState(game->gameState()));
    EXPECT_FALSE(game->isScheduled("updateStateWaitingOpponent"));
    engine::advance(3);  // the panel comes in
    EXPECT_FALSE(game->ui()->resumeButton->isVisible());
    ASSERT_TRUE(game->ui()->homeButton->click());
    engine::advance(0.5);
    EXPECT_EQ(engine::sceneManager().runningScene()->className(), "MainMenu");
  }
}

TEST_F(OnlineGameTest, JoiningGameZeroSendsNothing) {
  Game* game = run(Game::createScene(GameOptions::joinOnline(0, kBob), MainMenu::route()));
  engine::advance(5);
  EXPECT_EQ(server().requestCount(), 0u);
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
}

TEST_F(OnlineGameTest, AnAcceptedRematchTakesTheIdsCrosswise) {
  struct Case {
    int isInitiator;
    const char* text;
    int ticks;
    int piece;
  };
  for (const Case& c : {Case{1, "Waiting Opponent...(30 seconds)", 30, X_PIECE},
                        Case{0, "Opponent Turn...(15 seconds)", 15, O_PIECE}}) {
    SCOPED_TRACE(c.text);
    fresh();
    ScriptedHttpServer& local = server();
    local.setDefaultResponse(CannedResponse::json(pollAnswer("created", 0, 1, "[]", kBob, kAlice)));
    local.enqueue(CannedResponse::json(R"({"errorCode":0,"id_game":43,"isInitiator":)" +
                                       std::to_string(c.isInitiator) +
                                       R"(,"pPlayerId1":7,"pPlayerId2":9})"));
    Game* game =
        run(Game::createScene(GameOptions::rematchOnline(kGame, kAlice, kBob), MainMenu::route()));
    settle();
    EXPECT_EQ(online(game)->matchRecord().gameId, 43);
    EXPECT_EQ(online(game)->matchRecord().isInitiator, c.isInitiator != 0);
    EXPECT_EQ(online(game)->matchRecord().playerId1, kBob);
    EXPECT_EQ(online(game)->matchRecord().playerId2, kAlice);
    EXPECT_EQ(game->currentPiece(), c.piece);
    EXPECT_EQ(message(game), c.text);
    EXPECT_EQ(online(game)->timerCount(), c.ticks);

    // The partner never comes: the waiting time runs out on its last tick.
    engine::advance(c.ticks - 0.5);
    EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
    engine::advance(1.0);
    EXPECT_EQ(game->gameState(), c.isInitiator ? STATE_X_WON : STATE_O_WON);
    EXPECT_EQ(message(game), "Your Opponent has leave the game...");

    const auto retry = local.requests();
    ASSERT_FALSE(retry.empty());
    EXPECT_EQ(
        retry[0].params,
        R"({"command":"retryNewGame","parameters":{"lastGameId":"42","playerId1":"7","playerId2":"9"}})");
  }
}

TEST_F(OnlineGameTest, RematchIdsFallBackToThePlayerMembers) {
  server().enqueue(CannedResponse::json(
      R"({"errorCode":0,"id_game":43,"isInitiator":0,"id_player1":5,"pPlayerId1":6})"));
  Game* game =
      run(Game::createScene(GameOptions::rematchOnline(kGame, kAlice, kBob), MainMenu::route()));
  settle();
  EXPECT_EQ(online(game)->matchRecord().playerId1, 5);
  EXPECT_EQ(online(game)->matchRecord().playerId2, 6);
}

TEST_F(OnlineGameTest, RefusedRematches) {
  struct Case {
    const char* body;
    const char* text;
    GameState state;
  };
  const Case cases[] = {
      {R"({"errorCode":1,"errorMessage":"Bob will not play again."})", "Bob will not play again.",
       STATE_O_WON},
      {R"({"errorCode":2,"errorMessage":"Not now."})", "Not now.", STATE_OPPONENT_TURN},
      {R"({"errorCode":1})", "Json has errors!!!", STATE_OPPONENT_TURN},
      {R"({"errorCode":"0","id_game":43,"isInitiator":1})", "Json has errors!!!",
       STATE_OPPONENT_TURN},
      {R"({"id_game":43,"isInitiator":1})", "Json has errors!!!", STATE_OPPONENT_TURN},
      {R"({"errorCode":0,"isInitiator":1})", "Json has errors!!!", STATE_OPPONENT_TURN},
      {R"({"errorCode":0,"id_game":43,"isInitiator":true})", "Json has errors!!!",
       STATE_OPPONENT_TURN},
      {R"({"errorCode":0,"id_game":43,"isInitiator":1,"pPlayerId2":"9"})", "Json has errors!!!",
       STATE_OPPONENT_TURN},
      {"not json", "Json has errors!!!", STATE_OPPONENT_TURN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fresh();
    ScriptedHttpServer& local = server();
    local.enqueue(CannedResponse::json(c.body));
    Game* game =
        run(Game::createScene(GameOptions::rematchOnline(kGame, kAlice, kBob), MainMenu::route()));
    settle();
    EXPECT_EQ(message(game), c.text);
    EXPECT_EQ(game->gameState(), c.state);
    EXPECT_EQ(online(game)->matchRecord().gameId, 0);
    EXPECT_FALSE(game->isScheduled("updateStateWaitingOpponent"));
    EXPECT_FALSE(game->isScheduled("updateOpponentTimer"));
    const bool leavePanel = c.state == STATE_O_WON;
    EXPECT_EQ(game->ui()->resumeButton->isVisible(), !leavePanel);
    EXPECT_EQ(game->ui()->retryButton->isVisible(), !leavePanel);
  }
}

// --- turns --------------------------------------------------------------------------------

TEST_F(OnlineGameTest, TheTurnSentBackIsThePollsTurnAndTheTurnThenPassesToTheOpponent) {
  Game* game = aliceToMove(1);
  EXPECT_EQ(message(game), "Your Turn...(10 seconds)");
  EXPECT_EQ(online(game)->timerCount(), 10);
  EXPECT_EQ(online(game)->matchRecord().playerId2, kBob);
  EXPECT_TRUE(game->isScheduled("updateMyTimer"));

  tapCell(game, 0, 0);
  settle();
  auto made = sent("makeMovement");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].parameters, (std::map<std::string, std::string>{{"gameId", "42"},
                                                                    {"nextPlayerId", "9"},
                                                                    {"playerId", "7"},
                                                                    {"turn", "1"},
                                                                    {"xPosition", "0"},
                                                                    {"yPosition", "0"}}));
  engine::advance(0.5);
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
  EXPECT_EQ(message(game), "Opponent Turn...(15 seconds)");
  EXPECT_FALSE(game->isScheduled("updateMyTimer"));
  EXPECT_TRUE(game->isScheduled("updateOpponentTimer"));

  // Bob answered on (2,1); the list also repeats Alice's move.
  server().enqueue(CannedResponse::json(
      pollAnswer("running", kAlice, 3, moves({{kAlice, 0, 0}, {kBob, 2, 1}}))));
  ASSERT_TRUE(engine::advanceUntil(
      4.0, [&] { return game->gameState() == STATE_AWAITING_MOVE; }, false));
  EXPECT_EQ(value(game, "board"), "X....O...");
  EXPECT_TRUE(visible(game, 2, 1, "oSprite"));
  EXPECT_FALSE(game->isScheduled("updateOpponentTimer"));
  EXPECT_EQ(online(game)->currentTurn(), 3);
  engine::advance(0.6);
  play(game, 1, 1);
  made = sent("makeMovement");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].parameters.at("turn"), "3");
  EXPECT_EQ(made[1].parameters.at("xPosition"), "1");
}

TEST_F(OnlineGameTest, MovesOnlyFillEmptyCellsAndTurnsOutsideTwoToElevenReadNoMoves) {
  struct Case {
    int turn;
    const char* board;
  };
  // Bob's list claims (0,0) too: it stays Alice's X, and Bob's O on (1,0) is added.
  const std::string list = moves({{kBob, 0, 0}, {kAlice, 2, 2}, {kBob, 1, 0}});
  for (const Case& c :
       {Case{1, "........."}, Case{12, "........."}, Case{2, "XO......X"}, Case{11, "XO......X"}}) {
    SCOPED_TRACE(c.turn);
    fresh();
    Game* game = aliceWaiting();
    game->placePiece(0, 0, X_PIECE);  // Alice's earlier move, as her own board holds it
    server().enqueue(CannedResponse::json(pollAnswer("running", kAlice, c.turn, list)));
    nextPoll();
    EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
    std::string expected = c.board;
    expected[0] = 'X';
    EXPECT_EQ(value(game, "board"), expected);
    EXPECT_FALSE(visible(game, 0, 0, "oSprite"));
    EXPECT_EQ(online(game)->currentTurn(), c.turn);
  }
}

TEST_F(OnlineGameTest, TheOwnTimerMovesForThePlayerOnItsTenthTick) {
  Game* game = aliceToMove(1);
  engine::advance(9.5);
  EXPECT_EQ(value(game, "board"), ".........");
  EXPECT_EQ(timerText(game), "1");
  engine::advance(0.55);
  EXPECT_EQ(game->gameState(), STATE_PLACING);
  EXPECT_EQ(timerText(game), "0");
  const std::string board = value(game, "board");
  EXPECT_EQ(std::count(board.begin(), board.end(), 'X'), 1);
  settle();
  const auto made = sent("makeMovement");
  ASSERT_EQ(made.size(), 1u);
  const int cell = std::stoi(made[0].parameters.at("xPosition")) +
                   3 * std::stoi(made[0].parameters.at("yPosition"));
  EXPECT_EQ(board[cell], 'X');
  // A tap within the following 0.5 s places nothing.
  const int other = (cell + 1) % 9;
  tapCell(game, other % 3, other / 3);
  engine::advance(0.5);
  EXPECT_EQ(value(game, "board"), board);
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
}

TEST_F(OnlineGameTest, TheAutomaticMoveDoesNothingOnAFullBoard) {
  Game* game = aliceToMove(1);
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) game->placePiece(column, row, O_PIECE);
  online(game)->randomMove();
  EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
  settle();
  EXPECT_TRUE(sent("makeMovement").empty());
}

TEST_F(OnlineGameTest, TheOpponentForfeitsOnTheFifteenthTick) {
  Game* game = bobWaiting();
  engine::advance(14.5);
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
  EXPECT_EQ(timerText(game), "1");
  engine::advance(1.0);
  EXPECT_EQ(game->gameState(), STATE_O_WON);
  EXPECT_TRUE(online(game)->opponentLeft());
  EXPECT_EQ(timerText(game), "0");
  EXPECT_EQ(message(game), "Your Opponent has leave the game...");
  EXPECT_FALSE(game->ui()->resumeButton->isVisible());
  EXPECT_FALSE(game->ui()->retryButton->isVisible());
  const std::size_t count = server().requestCount();
  engine::advance(6);
  EXPECT_EQ(server().requestCount(), count) << "polling ends with the forfeit";
  EXPECT_TRUE(sent("gameOver").empty()) << "a forfeit reports no result";

  // Going home still tells the server.
  ASSERT_TRUE(game->ui()->homeButton->click());
  engine::advance(0.5);
  const auto leave = sent("leaveGame");
  ASSERT_EQ(leave.size(), 1u);
  EXPECT_EQ(leave[0].parameters,
            (std::map<std::string, std::string>{
                {"lastGameId", "42"}, {"playerId1", "7"}, {"playerId2", "9"}}));
}

TEST_F(OnlineGameTest, CancelledMeansTheOpponentLeft) {
  for (bool initiator : {true, false}) {
    SCOPED_TRACE(initiator);
    fresh();
    Game* game = initiator ? aliceWaiting() : bobWaiting();
    server().enqueue(CannedResponse::json(pollAnswer("cancelled", initiator ? kAlice : kBob, 4)));
    nextPoll();
    EXPECT_EQ(game->gameState(), initiator ? STATE_X_WON : STATE_O_WON);
    EXPECT_EQ(message(game), "Your Opponent has leave the game...");
    EXPECT_TRUE(online(game)->pollInFlight());
    EXPECT_EQ(value(game, "board"), ".........");
  }
}

// A cancel names a winner only once a move was recorded: a creator who comes back after the
// join held for its device has expired finds the game called off (as the server answers it:
// both players, nobody to move, turn 1) and is not told it won a game nobody played.
TEST_F(OnlineGameTest, ACancelBeforeAnyMoveClaimsNoWin) {
  struct Case {
    const char* name;
    std::function<Game*()> start;
    std::string answer;
    const char* result;
  };
  const Case cases[] = {
      {"the creator comes back after the hold expired", [&] { return aliceWaiting(); },
       pollAnswer("cancelled", 0, 1), ""},
      {"the creator's opponent leaves after a move",
       [&] {
         Game* game = aliceToMove();
         play(game, 0, 0);
         return game;
       },
       pollAnswer("cancelled", 0, 2, moves({{kAlice, 0, 0}})), "You win"},
      {"the joiner's opponent leaves after moves", [&] { return bobWaiting(); },
       pollAnswer("cancelled", 0, 3, moves({{kAlice, 0, 0}, {kBob, 1, 1}})), "You win"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Game* game = c.start();
    server().enqueue(CannedResponse::json(c.answer));
    nextPoll();
    EXPECT_TRUE(isGameOverState(game->gameState()));
    EXPECT_EQ(message(game), "Your Opponent has leave the game...");
    engine::advance(3);  // the leave panel and any result line have come in
    auto* result = game->sceneRoot()->getChild<engine::Label>("resultLabel");
    EXPECT_EQ(result->text(), c.result);
    EXPECT_EQ(result->isVisible(), *c.result != '\0');
    EXPECT_FALSE(game->ui()->resumeButton->isVisible());
    EXPECT_TRUE(game->ui()->homeButton->isVisible());
    EXPECT_TRUE(sent("gameOver").empty()) << "a forfeit reports no result";
  }
}

TEST_F(OnlineGameTest, TheEndOfTheGameIsReportedWithItsResultCode) {
  struct Case {
    const char* name;
    std::string movements;
    const char* status;
    GameState state;
    const char* result;
  };
  const Case cases[] = {
      {"Bob's line",
       moves({{kAlice, 0, 0},
              {kBob, 0, 2},
              {kAlice, 1, 0},
              {kBob, 1, 2},
              {kAlice, 2, 1},
              {kBob, 2, 2}}),
       "finished", STATE_O_WON, "2"},
      {"a full board",
       moves({{kAlice, 0, 0},
              {kBob, 1, 0},
              {kAlice, 2, 0},
              {kBob, 1, 1},
              {kAlice, 0, 1},
              {kBob, 0, 2},
              {kAlice, 1, 2},
              {kBob, 2, 1},
              {kAlice, 2, 2}}),
       "finished", STATE_DRAW, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Game* game = aliceWaiting();
    server().enqueue(CannedResponse::json(pollAnswer(c.status, kAlice, 10, c.movements)));
    nextPoll();
    engine::advance(0.6);
    EXPECT_EQ(game->gameState(), c.state);
    settle();
    const auto over = sent("gameOver");
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].parameters,
              (std::map<std::string, std::string>{
                  {"gameId", "42"}, {"playerId1", "7"}, {"playerId2", "9"}, {"result", c.result}}));
    EXPECT_FALSE(game->isScheduled("updateStateWaitingOpponent"));
  }

  // Alice's own line: result 1.
  fresh();
  Game* game = aliceToMove(5, moves({{kAlice, 0, 0}, {kBob, 0, 2}, {kAlice, 1, 0}, {kBob, 1, 2}}));
  engine::advance(0.6);
  play(game, 2, 0);
  EXPECT_EQ(game->gameState(), STATE_X_WON);
  settle();
  const auto over = sent("gameOver");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].parameters.at("result"), "1");
  EXPECT_FALSE(game->isScheduled("updateMyTimer"));
}

// The result line speaks for this device's side: the same X line is Alice's win and Bob's
// loss; it comes with the end panel, or with the leave panel when the opponent forfeits.
TEST_F(OnlineGameTest, TheResultLineIsSaidFromThisDevicesSide) {
  const std::string bobsLine = moves(
      {{kAlice, 0, 0}, {kBob, 0, 2}, {kAlice, 1, 0}, {kBob, 1, 2}, {kAlice, 2, 1}, {kBob, 2, 2}});
  const std::string fullBoard = moves({{kAlice, 0, 0},
                                       {kBob, 1, 0},
                                       {kAlice, 2, 0},
                                       {kBob, 1, 1},
                                       {kAlice, 0, 1},
                                       {kBob, 0, 2},
                                       {kAlice, 1, 2},
                                       {kBob, 2, 1},
                                       {kAlice, 2, 2}});
  const std::string alicesLine =
      moves({{kAlice, 0, 0}, {kBob, 0, 2}, {kAlice, 1, 0}, {kBob, 1, 2}, {kAlice, 2, 0}});
  // The waiting game's next poll says the game is finished with these movements.
  const auto finishedPoll = [&](Game* game, int currentPlayer, const std::string& movements) {
    server().enqueue(CannedResponse::json(pollAnswer("finished", currentPlayer, 10, movements)));
    nextPoll();
    engine::advance(0.6);
    return game;
  };
  struct Case {
    const char* name;
    std::function<Game*()> play;
    GameState state;
    const char* result;
  };
  const Case cases[] = {
      {"Alice's own line",
       [&] {
         Game* game =
             aliceToMove(5, moves({{kAlice, 0, 0}, {kBob, 0, 2}, {kAlice, 1, 0}, {kBob, 1, 2}}));
         engine::advance(0.6);
         play(game, 2, 0);
         return game;
       },
       STATE_X_WON, "You win"},
      {"Bob's line on Alice's device",
       [&] { return finishedPoll(aliceWaiting(), kAlice, bobsLine); }, STATE_O_WON, "You lose"},
      {"Alice's line on Bob's device", [&] { return finishedPoll(bobWaiting(), kBob, alicesLine); },
       STATE_X_WON, "You lose"},
      {"a full board", [&] { return finishedPoll(aliceWaiting(), kAlice, fullBoard); }, STATE_DRAW,
       "Draw"},
      {"Alice runs out of time on Bob's device",
       [&] {
         Game* game = bobWaiting();
         engine::advance(15.5);
         return game;
       },
       STATE_O_WON, "You win"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Game* game = c.play();
    ASSERT_EQ(game->gameState(), c.state);
    auto* result = game->sceneRoot()->getChild<engine::Label>("resultLabel");
    EXPECT_EQ(result->text(), c.result);
    engine::advance(1.3);
    EXPECT_TRUE(result->isVisible());
    EXPECT_FALSE(game->sceneRoot()->getChild<engine::Label>("turnLabel")->isVisible())
        << "the message label says whose turn it is online";
  }
}

TEST_F(OnlineGameTest, ATapWithinHalfASecondOfTheTurnIsOneMoveOnly) {
  Game* game = aliceToMove(3, moves({{kAlice, 0, 0}, {kBob, 1, 1}}));
  engine::advance(0.2);
  tapCell(game, 2, 2);
  // The opponent's move is checked 0.5 s after it arrived, before the tap's own check: the
  // turn must not open again in between.
  engine::advance(0.4);
  tapCell(game, 2, 0);
  engine::advance(0.6);
  EXPECT_EQ(value(game, "board"), "X...O...X");
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
  settle();
  EXPECT_EQ(sent("makeMovement").size(), 1u);
}

TEST_F(OnlineGameTest, PauseDuringTheOpponentsTurnRestoresIt) {
  Game* game = bobWaiting();
  game->ui()->pauseButton->click();
  EXPECT_EQ(game->gameState(), STATE_PAUSED);
  const int ticks = online(game)->timerCount();
  engine::advance(3);
  EXPECT_EQ(online(game)->timerCount(), ticks) << "the opponent timer waits while paused";
  game->ui()->resumeButton->click();
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
}

TEST_F(OnlineGameTest, MalformedPollAnswersNeverTouchTheBoard) {
  const std::string bob = R"("player":"9"})";
  const char* bodies[] = {
      "{}",
      R"({"players":"7,9","status":"running","currentplayer":7,"currentturn":3,"movements":[]})",
      R"({"players":[{"1":7},{"2":"9"}],"status":"running","currentplayer":7,"currentturn":3,"movements":[]})",
      R"({"players":[{"1":7},[9]],"status":"running","currentplayer":7,"currentturn":3,"movements":[]})",
      R"({"players":[{"1":7},{"2":9}],"status":5,"currentplayer":7,"currentturn":3,"movements":[]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":"7","currentturn":3,"movements":[]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"movements":[]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":4294967303,"currentturn":3,"movements":[]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[[1,1]]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":{"player":"9"}}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"},{"position":[3,0]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"},{"position":[0,-1]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"},{"position":[1.5,0]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"},{"position":[1,1,1]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"},{"position":[2147483647,1]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9x"},{"position":[1,1]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":9},{"position":[1,1]}]}]})",
      R"({"players":[{"1":7},{"2":9}],"status":"running","currentplayer":7,"currentturn":3,"movements":[{"1":[{"player":"9"},{"position":[1,1]}]},{"2":[{"player":"9"},{"position":[9,9]}]}]})",
  };
  Game* game = aliceWaiting();
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    server().enqueue(CannedResponse::json(body));
    nextPoll();
    EXPECT_EQ(message(game), "Json has errors!!!");
    EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
    EXPECT_FALSE(online(game)->pollInFlight()) << "the next tick asks again";
    EXPECT_EQ(value(game, "board"), ".........");
  }
  // A well-formed answer afterwards still gives the turn.
  server().enqueue(CannedResponse::json(pollAnswer("running", kAlice, 2, moves({{kBob, 1, 1}}))));
  nextPoll();
  EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
  EXPECT_EQ(value(game, "board"), "....O....");
}

TEST_F(OnlineGameTest, PollAnswersThatAreNotMalformed) {
  struct Case {
    CannedResponse response;
    const char* text;
    GameState state;
  };
  const Case cases[] = {
      {CannedResponse::plain(503, "busy"), "An error has ocurred.", STATE_OPPONENT_TURN},
      {CannedResponse::json(R"({"error_message":"That game does not exist."})"),
       "That game does not exist.", STATE_OPPONENT_TURN},
      // Too short to name player 2: nothing is read from it.
      {CannedResponse::json(
           R"({"players":[{"1":7}],"status":"created","currentplayer":0,"currentturn":1,"movements":[]})"),
       "Waiting Opponent...", STATE_OPPONENT_TURN},
      {CannedResponse::json(
           R"({"players":[],"status":"running","currentplayer":7,"currentturn":3,"movements":{}})"),
       "Your Turn...(10 seconds)", STATE_AWAITING_MOVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    Game* game = aliceWaiting();
    server().enqueue(c.response);
    nextPoll();
    EXPECT_EQ(message(game), c.text);
    EXPECT_EQ(game->gameState(), c.state);
    EXPECT_EQ(online(game)->matchRecord().playerId2, 0);
    EXPECT_EQ(value(game, "board"), ".........");
  }
}

TEST_F(OnlineGameTest, NoAnswerReachesAGameSceneThatIsGone) {
  // Created and dropped before its "createGame" answer comes back.
  server().enqueue(CannedResponse::json(R"({"id_game":42})").after(std::chrono::milliseconds(200)));
  Game::createScene(GameOptions::createOnline(kAlice), MainMenu::route()).reset();
  ASSERT_TRUE(server().waitForRequests(1));
  engine::advance(1.0);

  // Dropped while a poll is out.
  auto scene = Game::createScene(GameOptions::joinOnline(kGame, kBob), MainMenu::route());
  ASSERT_NE(scene, nullptr);
  online(scene.get())->updateStateWaitingOpponent(0);
  ASSERT_TRUE(online(scene.get())->pollInFlight());
  scene.reset();
  ASSERT_TRUE(server().waitForRequests(3));
  engine::advance(1.0);
}

TEST_F(OnlineGameTest, PublishesTheOnlineValues) {
  // Alice's turn has just opened, so her timer still stands at its full 10 and both player ids are
  // known.
  Game* game = aliceToMove(1);
  EXPECT_EQ(value(game, "gameId"), "42");
  EXPECT_EQ(value(game, "playerId1"), "7");
  EXPECT_EQ(value(game, "playerId2"), "9");
  EXPECT_EQ(value(game, "timerCount"), "10");
  EXPECT_EQ(value(game, "currentTurn"), "1");
  EXPECT_EQ(value(game, "currentPiece"), "8");
}

}  // namespace

namespace {

TEST_F(OnlineGameTest, LeavingALocalGameTellsTheServerNothing) {
  for (const GameOptions& options :
       {GameOptions::onePlayer(DIFFICULTY_EASY), GameOptions::twoPlayersLocal()}) {
    fresh();
    Game* game = run(Game::createScene(options, MainMenu::route()));
    ASSERT_TRUE(game->ui()->homeButton->click());
    engine::advance(0.5);
    EXPECT_EQ(engine::sceneManager().runningScene()->className(), "MainMenu");
    settle();
    EXPECT_TRUE(sent("leaveGame").empty()) << stateNumber(game->gameState());
    EXPECT_TRUE(sent("gameOver").empty());
  }
}

}  // namespace

namespace {

TEST_F(OnlineGameTest, ATurnThatArrivesDuringAPauseWaitsForTheResume) {
  Game* game = aliceWaiting();
  server().enqueue(CannedResponse::json(pollAnswer("running", kAlice, 2, moves({{kBob, 1, 1}}))));
  online(game)->updateStateWaitingOpponent(0);
  ASSERT_TRUE(game->ui()->pauseButton->click());
  settle();
  EXPECT_EQ(game->gameState(), STATE_PAUSED) << "the panel is still up";
  tapCell(game, 0, 0);
  engine::advance(2.0);
  EXPECT_EQ(value(game, "board"), "....O....");
  EXPECT_EQ(online(game)->timerCount(), 10) << "the own timer waits while paused";
  ASSERT_TRUE(game->ui()->resumeButton->click());
  EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
  play(game, 0, 0);
  EXPECT_EQ(value(game, "board"), "X...O....");
  EXPECT_EQ(game->gameState(), STATE_OPPONENT_TURN);
}

TEST_F(OnlineGameTest, AMoveTappedAsTheOpponentWinsEndsTheMatchOnce) {
  // Bob's last move completes the top row; Alice taps before its check has run.
  Game* game = aliceToMove(6, moves({{kAlice, 0, 0},
                                     {kBob, 0, 2},
                                     {kAlice, 1, 0},
                                     {kBob, 1, 2},
                                     {kAlice, 2, 1},
                                     {kBob, 2, 2}}));
  engine::advance(0.2);
  tapCell(game, 1, 1);
  engine::advance(1.0);
  EXPECT_EQ(game->gameState(), STATE_O_WON);
  settle();
  const auto over = sent("gameOver");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].parameters.at("result"), "2");
}

}  // namespace

namespace {

TEST_F(OnlineGameTest, APollAnswerAfterAForfeitChangesNothing) {
  Game* game = bobWaiting();
  server().enqueue(CannedResponse::json(pollAnswer("running", kBob, 2, moves({{kAlice, 1, 1}}))));
  online(game)->updateStateWaitingOpponent(0);
  // The opponent timer runs out while the poll is out.
  for (int ticks = online(game)->timerCount(); ticks > 0; --ticks)
    online(game)->updateOpponentTimer(0);
  ASSERT_EQ(game->gameState(), STATE_O_WON);
  settle();
  EXPECT_EQ(game->gameState(), STATE_O_WON);
  EXPECT_EQ(value(game, "board"), ".........");
  EXPECT_FALSE(game->isScheduled("updateMyTimer"));
  EXPECT_EQ(message(game), "Your Opponent has leave the game...");
}

}  // namespace
