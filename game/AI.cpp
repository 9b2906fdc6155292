#include "game/AI.h"

#include "engine/core/Engine.h"
#include "engine/platform/Random.h"
#include "game/BoardRules.h"
#include "game/GridCell.h"

AI::AI(int playerPiece_, int difficulty_) {
  difficulty = difficulty_;
  aiPiece = playerPiece_ == O_PIECE ? X_PIECE : O_PIECE;
  playerPiece = playerPiece_;
  // Corners (0,2), (2,2), (0,0), (2,0) with their three lines each, then an edge cell with the
  // centre, two opposite cells around the centre, and two corners of one side.
  sections = {
      {0, 2, 1, 2, 2, 2}, {0, 2, 0, 1, 0, 0}, {0, 2, 1, 1, 2, 0},  //
      {2, 2, 1, 2, 0, 2}, {2, 2, 2, 1, 2, 0}, {2, 2, 1, 1, 0, 0},  //
      {0, 0, 0, 1, 0, 2}, {0, 0, 1, 0, 2, 0}, {0, 0, 1, 1, 2, 2},  //
      {2, 0, 2, 1, 2, 2}, {2, 0, 1, 0, 0, 0}, {2, 0, 1, 1, 0, 2},  //
      {0, 1, 1, 1, 2, 1}, {1, 2, 1, 1, 1, 0}, {2, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 2},
      {0, 1, 2, 1, 1, 1}, {1, 2, 1, 0, 1, 1}, {0, 2, 2, 0, 1, 1}, {2, 2, 0, 0, 1, 1},
      {0, 2, 2, 2, 1, 2}, {0, 0, 2, 0, 1, 0}, {0, 2, 0, 0, 0, 1}, {2, 2, 2, 0, 2, 1},
  };
}

void AI::placePiece(Board& board, Cells& cells, int* state) {
  try {
    switch (difficulty) {
      case DIFFICULTY_HARD:
        miniMaxMove(board, cells);
        break;
      case DIFFICULTY_MEDIUM:
        move(board, cells);
        break;
      case DIFFICULTY_EASY:
        randomMove(board, cells);
        break;
      default:
        break;
    }
  } catch (int) {
    // The medium scan ends this way once it has placed its piece.
  }
  *state = STATE_AWAITING_MOVE;
}

void AI::place(int column, int row, Board& board, Cells& cells) {
  board[column][row] = aiPiece;
  // The computer's piece is drawn as an O whatever its value.
  if (cells[column][row]) cells[column][row]->showO();
}

void AI::randomMove(Board& board, Cells& cells) {
  for (int attempt = 0; attempt < 9; ++attempt) {
    const int column = engine::random().uniformInt(0, 2);
    const int row = engine::random().uniformInt(0, 2);
    if (board[column][row] == EMPTY_PIECE) {
      place(column, row, board, cells);
      return;
    }
  }
}

void AI::move(Board& board, Cells& cells) {
  for (const Section& s : sections)
    checkSection(s.c1, s.r1, s.c2, s.r2, s.c3, s.r3, O_PIECE, board, cells);
  for (const Section& s : sections)
    checkSection(s.c1, s.r1, s.c2, s.r2, s.c3, s.r3, X_PIECE, board, cells);
  static const int kPreference[9][2] = {{1, 1}, {0, 2}, {2, 2}, {0, 0}, {2, 0},
                                        {1, 2}, {0, 1}, {2, 1}, {1, 0}};
  for (const auto& cell : kPreference) checkIfPieceIsEmpty(cell[0], cell[1], board, cells);
}

void AI::checkSection(int c1, int r1, int c2, int r2, int c3, int r3, int piece, Board& board,
                      Cells& cells) {
  if (board[c1][r1] == piece && board[c2][r2] == piece && board[c3][r3] == EMPTY_PIECE) {
    board[c3][r3] = O_PIECE;
    if (cells[c3][r3]) cells[c3][r3]->showO();
    throw -1;
  }
}

void AI::checkIfPieceIsEmpty(int column, int row, Board& board, Cells& cells) {
  if (board[column][row] == EMPTY_PIECE) {
    board[column][row] = O_PIECE;
    if (cells[column][row]) cells[column][row]->showO();
    throw -2;
  }
}

void AI::miniMaxMove(Board& board, Cells& cells) {
  if (checkWin(playerPiece, board) || checkWin(aiPiece, board) || gameOver(board)) return;
  const auto [column, row] = minimax(board);
  // A board with no empty cell has been refused above, so minimax always names a cell.
  if (column < 0 || row < 0) return;
  place(column, row, board, cells);
}

bool AI::checkWin(int piece, const Board& board) const {
  return BoardRules::hasLine(board, piece == playerPiece ? playerPiece : aiPiece);
}

bool AI::gameOver(const Board& board) const {
  return checkWin(playerPiece, board) || checkWin(aiPiece, board) || BoardRules::isFull(board);
}

int AI::score(const Board& board) const {
  if (checkWin(playerPiece, board)) return 10;
  if (checkWin(aiPiece, board)) return -10;
  return 0;
}

std::pair<int, int> AI::minimax(Board& board) {
  int best = 100;
  std::pair<int, int> chosen{-1, -1};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (board[c][r] != EMPTY_PIECE) continue;
      board[c][r] = aiPiece;
      const int value = maxSearch(board);
      board[c][r] = EMPTY_PIECE;
      // Less-or-equal: among equally good cells the last in index order is kept.
      if (value <= best) {
        best = value;
        chosen = {c, r};
      }
    }
  }
  return chosen;
}

int AI::evaluate(const Board& board, bool* over) const {
  static const int kLines[8][6] = {{0, 0, 1, 0, 2, 0}, {0, 1, 1, 1, 2, 1}, {0, 2, 1, 2, 2, 2},
                                   {0, 0, 0, 1, 0, 2}, {1, 0, 1, 1, 1, 2}, {2, 0, 2, 1, 2, 2},
                                   {0, 0, 1, 1, 2, 2}, {0, 2, 1, 1, 2, 0}};
  bool playerLine = false;
  bool aiLine = false;
  for (const auto& line : kLines) {
    const int a = board[line[0]][line[1]];
    if (a != board[line[2]][line[3]] || a != board[line[4]][line[5]]) continue;
    playerLine = playerLine || a == playerPiece;
    aiLine = aiLine || a == aiPiece;
  }
  if (playerLine || aiLine) {
    *over = true;
    return playerLine ? 10 : -10;
  }
  *over = true;
  for (int c = 0; c < 3 && *over; ++c)
    for (int r = 0; r < 3; ++r)
      if (board[c][r] == EMPTY_PIECE) {
        *over = false;
        break;
      }
  return 0;
}

int AI::maxSearch(Board& board) {
  bool over = false;
  const int outcome = evaluate(board, &over);
  if (over) return outcome;
  int best = -1000;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (board[c][r] != EMPTY_PIECE) continue;
      board[c][r] = playerPiece;
      const int value = minSearch(board);
      board[c][r] = EMPTY_PIECE;
      if (value > best) best = value;
    }
  }
  return best;
}

int AI::minSearch(Board& board) {
  bool over = false;
  const int outcome = evaluate(board, &over);
  if (over) return outcome;
  int best = 1000;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (board[c][r] != EMPTY_PIECE) continue;
      board[c][r] = aiPiece;
      const int value = maxSearch(board);
      board[c][r] = EMPTY_PIECE;
      if (value < best) best = value;
    }
  }
  return best;
}
