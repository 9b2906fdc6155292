#pragma once
// The board's piece values, the game modes, the computer's difficulties and the game states
// shared by the game scene, its cells, the computer opponent and the overlay.

// Piece values of a board cell.
constexpr int EMPTY_PIECE = -1;
constexpr int O_PIECE = 0;
constexpr int X_PIECE = 8;

// Game modes; there is no mode 11.
constexpr int MODE_ONE_PLAYER = 10;
constexpr int MODE_TWO_PLAYERS_LOCAL = 12;
constexpr int MODE_TWO_PLAYERS_ONLINE = 13;

// Difficulties of the computer opponent.
constexpr int DIFFICULTY_EASY = 0;
constexpr int DIFFICULTY_MEDIUM = 1;
constexpr int DIFFICULTY_HARD = 2;

// Values of the game scene's gameState. The game-over states are 92, 95, 96, 99 and 100.
constexpr int STATE_DRAW = 92;
constexpr int STATE_COMPUTER_TURN = 93;
constexpr int STATE_PLACING = 94;
constexpr int STATE_COMPUTER_WON = 95;
constexpr int STATE_PLAYER_WON = 96;
constexpr int STATE_PAUSED = 97;
constexpr int STATE_AWAITING_MOVE = 98;
constexpr int STATE_O_WON = 99;
constexpr int STATE_X_WON = 100;
constexpr int STATE_OPPONENT_TURN = 101;

constexpr bool isGameOverState(int state) {
  return state == STATE_DRAW || state == STATE_COMPUTER_WON || state == STATE_PLAYER_WON ||
         state == STATE_O_WON || state == STATE_X_WON;
}

constexpr bool isWinState(int state) {
  return state == STATE_COMPUTER_WON || state == STATE_PLAYER_WON || state == STATE_O_WON ||
         state == STATE_X_WON;
}

// The board, [column][row]: column 0 at the left, row 0 at the bottom.
using Board = int[3][3];
