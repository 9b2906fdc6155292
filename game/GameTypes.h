#pragma once
// The board's piece values, the game modes, the computer's difficulties and the game states
// shared by the game scene, its cells, the computer opponent and the overlay.

// Piece values of a board cell.
constexpr int EMPTY_PIECE = -1;
constexpr int O_PIECE = 0;
constexpr int X_PIECE = 8;

// Game modes; there is no mode 11. The enumerators keep the names the game's rules use, and
// are brought into scope so that they read as before while no int can stand for one.
enum class GameMode {
  MODE_ONE_PLAYER = 10,
  MODE_TWO_PLAYERS_LOCAL = 12,
  MODE_TWO_PLAYERS_ONLINE = 13
};
using enum GameMode;

// Difficulties of the computer opponent (the opponent takes any int and passes on others).
constexpr int DIFFICULTY_EASY = 0;
constexpr int DIFFICULTY_MEDIUM = 1;
constexpr int DIFFICULTY_HARD = 2;

// Values of the game scene's gameState. Each has a fixed number: the game prints it after
// every win check and automation reads it, so the numbers are part of the program's output.
enum class GameState {
  STATE_DRAW = 92,
  STATE_COMPUTER_TURN = 93,
  STATE_PLACING = 94,
  STATE_COMPUTER_WON = 95,
  STATE_PLAYER_WON = 96,
  STATE_PAUSED = 97,
  STATE_AWAITING_MOVE = 98,
  STATE_O_WON = 99,
  STATE_X_WON = 100,
  STATE_OPPONENT_TURN = 101,
};
using enum GameState;

// The number a state is printed and published as.
constexpr int stateNumber(GameState state) { return static_cast<int>(state); }

constexpr bool isWinState(GameState state) {
  return state == STATE_COMPUTER_WON || state == STATE_PLAYER_WON || state == STATE_O_WON ||
         state == STATE_X_WON;
}

constexpr bool isGameOverState(GameState state) { return state == STATE_DRAW || isWinState(state); }

// The result of an online game as the server is told it: 0 no winner, 1 X (the initiator,
// player 1) won, 2 O (player 2) won. The computer plays O and the human X.
constexpr int resultCodeOf(GameState state) {
  switch (state) {
    case STATE_X_WON:
    case STATE_PLAYER_WON:
      return 1;
    case STATE_O_WON:
    case STATE_COMPUTER_WON:
      return 2;
    default:
      return 0;
  }
}

// The board, [column][row]: column 0 at the left, row 0 at the bottom.
using Board = int[3][3];
