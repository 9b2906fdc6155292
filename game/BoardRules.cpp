/*
 * Answers questions about a board indexed as [column][row] by comparing its cells directly. The
 * line queries share one table and a single three-cell test, and nothing is remembered between
 * calls.
 */
#include "game/BoardRules.h"

const std::array<BoardRules::Line, 8> BoardRules::kLines = {{
    {0, 0, 1, 0, 2, 0},
    {0, 1, 1, 1, 2, 1},
    {0, 2, 1, 2, 2, 2},
    {0, 0, 0, 1, 0, 2},
    {1, 0, 1, 1, 1, 2},
    {2, 0, 2, 1, 2, 2},
    {0, 0, 1, 1, 2, 2},
    {0, 2, 1, 1, 2, 0},
}};

void BoardRules::clear(Board& board) {
  for (auto& column : board)
    for (int& cell : column) cell = EMPTY_PIECE;
}

// The indices are used unchecked, so column and row must both be 0, 1 or 2.
bool BoardRules::place(Board& board, int column, int row, int piece) {
  if (board[column][row] != EMPTY_PIECE) return false;
  board[column][row] = piece;
  return true;
}

bool BoardRules::holds(const Board& board, const Line& line, int piece) {
  return board[line.c1][line.r1] == piece && board[line.c2][line.r2] == piece &&
         board[line.c3][line.r3] == piece;
}

bool BoardRules::hasLine(const Board& board, int piece) {
  for (const Line& line : kLines)
    if (holds(board, line, piece)) return true;
  return false;
}

bool BoardRules::isFull(const Board& board) {
  for (const auto& column : board)
    for (int cell : column)
      if (cell == EMPTY_PIECE) return false;
  return true;
}

std::string BoardRules::text(const Board& board) {
  std::string out;
  for (int n = 0; n < 9; ++n) {
    // Cells run along a row before moving up: n = 5 reads column 2, row 1.
    const int piece = board[n % 3][n / 3];
    out += piece == X_PIECE ? 'X' : piece == O_PIECE ? 'O' : '.';
  }
  return out;
}
