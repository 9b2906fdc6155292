#include "game/LocalTurns.h"

#include "engine/core/Engine.h"
#include "engine/platform/Random.h"
#include "game/Game.h"
#include "game/UI.h"

LocalTurns::LocalTurns(Game& game_) : game(game_) {}

void LocalTurns::begin() {
  // Even draws (6 of the 11) give X the first move.
  game.setCurrentPiece(engine::random().uniformInt(0, 10) % 2 == 0 ? X_PIECE : O_PIECE);
  game.buildOverlay();
  // Who begins is drawn at random, so it is said.
  game.ui()->showTurnLine(turnText(game.currentPiece()));
}

std::string LocalTurns::turnText(int piece) { return piece == X_PIECE ? "X to move" : "O to move"; }

void LocalTurns::afterCheck() {
  if (game.gameState() == STATE_AWAITING_MOVE)
    game.ui()->showTurnLine(turnText(game.currentPiece()));
}

std::string LocalTurns::resultText(GameState over) const {
  switch (over) {
    case STATE_X_WON:
      return "X wins";
    case STATE_O_WON:
      return "O wins";
    default:
      return "Draw";
  }
}

bool LocalTurns::checkMove(int, int) {
  const int placed = game.currentPiece();
  game.setCurrentPiece(placed == X_PIECE ? O_PIECE : X_PIECE);
  game.sweepAfterMove(placed);
  return true;
}

void LocalTurns::reportGameOver() {
  UI* ui = game.ui();
  ui->showGameOver(&game);
  ui->showResultLine(resultText(game.gameState()));
}
