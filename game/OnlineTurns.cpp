#include "game/OnlineTurns.h"

#include "engine/core/Engine.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"
#include "engine/platform/Random.h"
#include "engine/platform/Settings.h"
#include "game/BoardRules.h"
#include "game/Game.h"
#include "game/UI.h"
#include "net/JsonAnswer.h"
#include "net/ServerAnswer.h"

namespace {

const char* const kPollTimer = "updateStateWaitingOpponent";
const char* const kMyTimer = "updateMyTimer";
const char* const kOpponentTimer = "updateOpponentTimer";
const char* const kWaitingText = "Waiting Opponent...";
const char* const kOpponentLeftText = "Your Opponent has leave the game...";

}  // namespace

OnlineTurns::OnlineTurns(Game& game_, const MatchRecord& match) : game(game_), match_(match) {}

// --- the policy -----------------------------------------------------------------------------

void OnlineTurns::begin() {
  invite.attach(game.sceneRoot());
  pollInFlight_ = false;
  opponentLeft_ = false;
  game.setCurrentPiece(match_.isInitiator ? X_PIECE : O_PIECE);
  game.setGameState(STATE_OPPONENT_TURN);
  if (match_.lastGameId != 0) {
    sendCommand(OnlineMatch::retryNewGame(match_.lastGameId, match_.playerId1, match_.playerId2),
                &OnlineTurns::retryNewGameOnHttpRequestCompleted);
    // Which of the two ids is this device's own is decided by the answer; until then the
    // overlay reads the finished game's players.
    game.buildOverlay();
  } else if (match_.isInitiator) {
    sendCommand(OnlineMatch::createGame(match_.playerId1),
                &OnlineTurns::createGameOnHttpRequestCompleted);
  } else if (match_.gameId != 0) {
    sendCommand(OnlineMatch::startGame(match_.gameId, match_.playerId2),
                &OnlineTurns::startGameOnHttpRequestCompleted);
    game.buildOverlay();
  }
}

void OnlineTurns::onLocalMove(int column, int row) {
  sendCommand(OnlineMatch::makeMovement(match_.gameId, column, row, match_.ownId(),
                                        match_.opponentId(), currentTurn_),
              &OnlineTurns::makeMovementOnHttpRequestCompleted);
}

bool OnlineTurns::checkMove(int, int) {
  // The opponent's win check of a move that arrived just before this one may have ended
  // the match meanwhile; game-over states are final.
  if (game.gameState() != STATE_PLACING) return false;
  game.sweepAfterMove(game.currentPiece());
  return true;
}

void OnlineTurns::reportGameOver() {
  game.unschedule(kPollTimer);
  game.unschedule(kMyTimer);
  showEnd();
}

void OnlineTurns::showEnd() {
  if (UI* ui = game.ui()) {
    ui->showGameOver(&game, Game::resultCode(game.gameState()));
    ui->showResultLine(resultText(game.gameState()));
  }
}

std::string OnlineTurns::resultText(GameState over) const {
  if (over == STATE_DRAW) return "Draw";
  const GameState ownWin = match_.isInitiator ? STATE_X_WON : STATE_O_WON;
  return over == ownWin ? "You win" : "You lose";
}

void OnlineTurns::afterCheck() {
  if (game.gameState() != STATE_AWAITING_MOVE) return;
  // The local move is done and the game goes on: the turn passes to the opponent.
  game.unschedule(kMyTimer);
  startOpponentTimer(
      engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit));
  if (UI* ui = game.ui()) ui->showOpponentTurnTextMessage(timerCount_);
  game.setGameState(STATE_OPPONENT_TURN);
}

bool OnlineTurns::canPause(GameState state) const {
  return state == STATE_AWAITING_MOVE || state == STATE_OPPONENT_TURN;
}

GameOptions OnlineTurns::nextGame() const {
  return GameOptions::rematchOnline(match_.gameId, match_.playerId1, match_.playerId2);
}

std::optional<std::string> OnlineTurns::automationValue(const std::string& key) const {
  if (key == "gameId") return std::to_string(match_.gameId);
  if (key == "playerId1") return std::to_string(match_.playerId1);
  if (key == "playerId2") return std::to_string(match_.playerId2);
  if (key == "timerCount") return std::to_string(timerCount_);
  if (key == "currentTurn") return std::to_string(currentTurn_);
  if (key == "inviteLink") return invite.link();
  return std::nullopt;
}

void OnlineTurns::leave() { requests.ignoreAll(); }

// --- requests -------------------------------------------------------------------------------

void OnlineTurns::sendCommand(DataProtocol protocol, Handler handler) {
  requests.send(std::move(protocol), [this, handler](engine::HttpTransport* client,
                                                     const engine::HttpResponse& response) {
    (this->*handler)(client, response);
  });
}

void OnlineTurns::makeMovementOnHttpRequestCompleted(engine::HttpTransport*,
                                                     const engine::HttpResponse&) {}

void OnlineTurns::showErrorMessage(const std::string& text) {
  game.buildOverlay();
  game.ui()->showTextMessage(text);
}

// --- start of the match -----------------------------------------------------------------------

void OnlineTurns::startOpponentTimer(int ticks) {
  timerCount_ = ticks;
  const float interval =
      engine::settings().getFloat("delay4OpponentTimer", kDefaultDelay4OpponentTimer);
  game.schedule(
      kOpponentTimer, [this](float elapsed) { updateOpponentTimer(elapsed); }, interval);
}

void OnlineTurns::schedulePoll() {
  const float interval =
      engine::settings().getFloat("delayStateWaitingOpponent", kDefaultDelayStateWaitingOpponent);
  game.schedule(
      kPollTimer, [this](float elapsed) { updateStateWaitingOpponent(elapsed); }, interval);
}

void OnlineTurns::createGameOnHttpRequestCompleted(engine::HttpTransport*,
                                                   const engine::HttpResponse& response) {
  const OnlineMatch::Created created = OnlineMatch::readCreateGame(net::ServerAnswer(response));
  if (!created.gameId) return showErrorMessage(created.errorText);
  match_.gameId = *created.gameId;
  game.buildOverlay();
  game.ui()->showTextMessage(kWaitingText);
  invite.offer(match_.gameId);
  schedulePoll();
}

void OnlineTurns::startGameOnHttpRequestCompleted(engine::HttpTransport*,
                                                  const engine::HttpResponse& response) {
  // The answer's body is not read.
  const net::ServerAnswer answer(response);
  if (answer.failed()) {
    if (match_.throughInvite) return inviteRefused(answer);
    return showErrorMessage(answer.failureText());
  }
  const int limit = engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit);
  if (UI* ui = game.ui()) ui->showOpponentTurnTextMessage(limit);
  startOpponentTimer(limit);
  schedulePoll();
}

void OnlineTurns::retryNewGameOnHttpRequestCompleted(engine::HttpTransport*,
                                                     const engine::HttpResponse& response) {
  const OnlineMatch::Rematch rematch = OnlineMatch::readRetryNewGame(net::ServerAnswer(response));
  switch (rematch.kind) {
    case OnlineMatch::Rematch::Failed:
    case OnlineMatch::Rematch::Refused:
      return showErrorMessage(rematch.errorText);
    case OnlineMatch::Rematch::Declined:
      // The other player will not play again: the match is over by forfeit.
      game.setGameState(OnlineMatch::forfeitState(match_.isInitiator));
      showErrorMessage(rematch.errorText);
      game.ui()->showLeaveGame(&game);
      return;
    case OnlineMatch::Rematch::Accepted:
      break;
  }

  match_.gameId = rematch.gameId;
  match_.isInitiator = rematch.isInitiator;
  const int limit = engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit);
  const int wait = OnlineMatch::rematchWaitTicks(limit, match_.isInitiator);
  UI* ui = game.ui();
  if (match_.isInitiator) {
    game.setCurrentPiece(X_PIECE);
    if (ui)
      ui->showTextMessage(std::string(kWaitingText) + "(" + std::to_string(wait) + " seconds)");
  } else {
    game.setCurrentPiece(O_PIECE);
    if (ui) ui->showOpponentTurnTextMessage(wait);
  }
  startOpponentTimer(wait);
  if (rematch.playerId1) match_.playerId1 = *rematch.playerId1;
  if (rematch.playerId2) match_.playerId2 = *rematch.playerId2;
  schedulePoll();
}

// --- the poll -------------------------------------------------------------------------------

void OnlineTurns::updateStateWaitingOpponent(float) {
  if (game.gameState() != STATE_OPPONENT_TURN || pollInFlight_) return;
  pollInFlight_ = true;
  sendCommand(OnlineMatch::getGameData(match_.gameId),
              &OnlineTurns::checkGameStateOnHttpRequestCompleted);
}

void OnlineTurns::checkGameStateOnHttpRequestCompleted(engine::HttpTransport*,
                                                       const engine::HttpResponse& response) {
  // A forfeit may have ended the match while the poll was out; game-over states are final.
  if (isGameOverState(game.gameState())) return;
  OnlineMatch::Poll poll;
  std::string errorText;
  const OnlineMatch::PollVerdict verdict =
      OnlineMatch::judgePoll(net::ServerAnswer(response), match_.isInitiator, match_.ownId(),
                             opponentLeft_, &poll, &errorText);
  if (verdict == OnlineMatch::PollVerdict::Failed) {
    showErrorMessage(errorText);
    pollInFlight_ = false;
    return;
  }

  if (poll.opponent) {
    if (*poll.opponent != 0) invite.withdraw();  // someone has joined (0: nobody yet)
    if (match_.isInitiator) {
      match_.playerId2 = *poll.opponent;
    } else {
      match_.playerId1 = *poll.opponent;
    }
  }

  const bool wasHeld = held_;
  held_ = verdict == OnlineMatch::PollVerdict::Held;
  switch (verdict) {
    case OnlineMatch::PollVerdict::Held:
      waitForCreator();  // again after a failed poll's text
      pollInFlight_ = false;
      break;
    case OnlineMatch::PollVerdict::TakeTurn:
      takeTurn(poll);
      break;
    case OnlineMatch::PollVerdict::Forfeit:
      // Polling ends with the forfeit, so pollInFlight stays set.
      if (wasHeld) {
        creatorStayedAway();
      } else {
        forfeit(OnlineMatch::cancelNamesWinner(poll));
      }
      break;
    default:
      if (wasHeld) {
        // The creator's device has seen the join: the first move is timed from now on.
        const int limit =
            engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit);
        if (UI* ui = game.ui()) ui->showOpponentTurnTextMessage(limit);
        startOpponentTimer(limit);
      }
      pollInFlight_ = false;
      break;
  }
}

void OnlineTurns::waitForCreator() {
  game.unschedule(kOpponentTimer);
  UI* ui = game.ui();
  if (!ui) return;
  ui->showTimerText("");
  ui->showTextMessage(match_.creatorNickname.empty()
                          ? std::string(kWaitingText)
                          : "Waiting for " + match_.creatorNickname + " to come back...");
}

void OnlineTurns::creatorStayedAway() {
  opponentLeft_ = true;
  held_ = false;
  // A game-over state, so that nothing acts any more; no side has won and no result line says so.
  game.setGameState(OnlineMatch::forfeitState(match_.isInitiator));
  game.unschedule(kOpponentTimer);
  game.unschedule(kPollTimer);
  if (UI* ui = game.ui()) {
    ui->showLeaveGame(&game);
    const std::string who =
        match_.creatorNickname.empty() ? std::string("Your opponent") : match_.creatorNickname;
    ui->showTextMessage(who + " did not come back: the game is off.");
  }
}

void OnlineTurns::inviteRefused(const net::ServerAnswer& answer) {
  // The server says why (the game is taken, over, or one's own); the body is read only here.
  std::optional<std::string> reason;
  if (answer.bodyParsed()) reason = net::getString(answer.document(), "error_message");
  game.setGameState(OnlineMatch::forfeitState(match_.isInitiator));
  showErrorMessage(reason ? *reason : answer.failureText());
  game.ui()->showLeaveGame(&game);
}

void OnlineTurns::takeTurn(const OnlineMatch::Poll& poll) {
  currentTurn_ = poll.currentTurn;
  // A player who paused while the poll was out finds the turn when resuming.
  game.setStateBehindPause(STATE_AWAITING_MOVE);

  if (poll.readMoves) {
    // Only empty cells take a move, so moves already on the board are not shown again.
    for (const auto& element : poll.moves) {
      for (const OnlineMatch::Move& move : element)
        game.placePiece(move.column, move.row, OnlineMatch::pieceOf(move, match_.playerId1));
    }
    if (!poll.moves.empty()) {
      for (const OnlineMatch::Move& move : poll.moves.back()) {
        const int piece = OnlineMatch::pieceOf(move, match_.playerId1);
        const int column = move.column;
        const int row = move.row;
        game.afterPlacingPause(
            [this, piece, column, row] { CheckOpponentWin(piece, column, row); });
      }
    }
  }

  game.unschedule(kOpponentTimer);
  const float interval = engine::settings().getFloat("delay4MyTimer", kDefaultDelay4MyTimer);
  const int limit = engine::settings().getInteger("myTimerLimit", kDefaultMyTimerLimit);
  if (UI* ui = game.ui()) ui->showMyTurnTextMessage(limit);
  timerCount_ = limit;
  game.schedule(
      kMyTimer, [this](float elapsed) { updateMyTimer(elapsed); }, interval);
  pollInFlight_ = false;
}

void OnlineTurns::CheckOpponentWin(int piece, int column, int row) {
  if (isGameOverState(game.gameState())) return;
  // The state is left as it is unless a line or a full board ends the match: the player may
  // have placed (or paused) within the 0.5 s, and handing the turn back here would let a
  // second piece in.
  if (piece == X_PIECE) {
    game.sweep(X_PIECE);
    if (game.gameState() != STATE_X_WON) game.sweep(O_PIECE);
  } else if (piece == O_PIECE) {
    game.sweep(O_PIECE);
    if (game.gameState() != STATE_O_WON) game.sweep(X_PIECE);
  }
  const GameState state = game.gameState();
  if (game.boardFull() && state != STATE_X_WON && state != STATE_O_WON)
    game.setGameState(STATE_DRAW);
  if (game.gameState() == STATE_DRAW || game.gameState() == STATE_O_WON ||
      game.gameState() == STATE_X_WON) {
    game.unschedule(kPollTimer);
    showEnd();
  }
  engine::trace("%d", stateNumber(game.gameState()));
}

// --- timers ---------------------------------------------------------------------------------

void OnlineTurns::updateMyTimer(float) {
  if (game.gameState() != STATE_AWAITING_MOVE) return;
  if (!OnlineMatch::tickRunsOut(timerCount_)) {
    if (UI* ui = game.ui()) ui->showTimerText(std::to_string(timerCount_));
    return;
  }
  randomMove();
  if (UI* ui = game.ui()) ui->showTimerText(std::to_string(timerCount_));
}

void OnlineTurns::randomMove() {
  if (game.boardFull()) return;
  int column = 0;
  int row = 0;
  do {
    column = engine::random().uniformInt(0, 2);
    row = engine::random().uniformInt(0, 2);
  } while (game.board()[column][row] != EMPTY_PIECE);
  game.placeMove(column, row);
}

void OnlineTurns::updateOpponentTimer(float) {
  if (game.gameState() != STATE_OPPONENT_TURN || opponentLeft_) return;
  if (!OnlineMatch::tickRunsOut(timerCount_)) {
    if (UI* ui = game.ui()) ui->showTimerText(std::to_string(timerCount_));
    return;
  }
  forfeit();
  if (UI* ui = game.ui()) ui->showTimerText("0");
}

void OnlineTurns::forfeit(bool saysWinner) {
  opponentLeft_ = true;
  game.setGameState(OnlineMatch::forfeitState(match_.isInitiator));
  game.unschedule(kOpponentTimer);
  game.unschedule(kPollTimer);
  if (UI* ui = game.ui()) {
    ui->showLeaveGame(&game);
    ui->showTextMessage(kOpponentLeftText);
    // The opponent forfeits: this device's side has won, if there was a game to win.
    if (saysWinner) ui->showResultLine(resultText(game.gameState()));
  }
}
