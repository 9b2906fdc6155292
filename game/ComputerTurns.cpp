#include "game/ComputerTurns.h"

#include "game/Game.h"
#include "game/UI.h"

ComputerTurns::ComputerTurns(Game& game_, int difficulty_)
    : game(game_), difficulty(difficulty_), ai(X_PIECE, difficulty_) {}

void ComputerTurns::begin() {
  game.setCurrentPiece(X_PIECE);
  game.buildOverlay();
}

std::optional<GameState> ComputerTurns::winState(int piece) const {
  if (piece == X_PIECE) return STATE_PLAYER_WON;
  if (piece == O_PIECE) return STATE_COMPUTER_WON;
  return std::nullopt;
}

bool ComputerTurns::checkMove(int, int) {
  game.sweep(X_PIECE);
  // The player's line ends the game: the computer does not move.
  if (isWinState(game.gameState())) return true;
  game.setGameState(STATE_COMPUTER_TURN);
  // The computer decides; the scene places its piece (the player is X, so it is an O).
  if (const auto cell = ai.chooseCell(game.board())) {
    const auto [column, row] = *cell;
    game.placePiece(column, row, ai.aiPiece);
  }
  game.setGameState(STATE_AWAITING_MOVE);
  game.sweep(O_PIECE);
  return true;
}

void ComputerTurns::reportGameOver() {
  UI* ui = game.ui();
  ui->showGameOver(&game);
  ui->showResultLine(resultText(game.gameState()));
}

std::string ComputerTurns::resultText(GameState over) const {
  switch (over) {
    case STATE_PLAYER_WON:
      return "You win";
    case STATE_COMPUTER_WON:
      return "You lose";
    default:
      return "Draw";
  }
}
