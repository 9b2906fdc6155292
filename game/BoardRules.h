#pragma once
// The rules of the 3 x 3 board that the game scene and the computer opponent share: placing a
// piece, the eight lines in the order the game's win check sweeps them, who holds a line, and
// a full board. Pure functions over a Board; nothing here touches a node.

#include <array>
#include <string>

#include "game/GameTypes.h"

class BoardRules {
 public:
  // Three cells (c1, r1), (c2, r2), (c3, r3) in a row.
  struct Line {
    int c1, r1, c2, r2, c3, r3;
  };
  // The rows from the bottom, the columns from the left, the diagonal through (0,0), then the
  // one through (0,2): the game's sweep order, which is the order lines are highlighted in.
  static const std::array<Line, 8> kLines;

  // Every cell empty.
  static void clear(Board& board);
  // Puts piece on (column, row) when that cell is empty; false, and the board unchanged, when
  // it is taken.
  static bool place(Board& board, int column, int row, int piece);
  static bool holds(const Board& board, const Line& line, int piece);
  // piece holds at least one whole line.
  static bool hasLine(const Board& board, int piece);
  // No cell is empty.
  static bool isFull(const Board& board);
  // Nine characters in cell order (0,0) (1,0) (2,0) (0,1) ... (2,2): 'X', 'O' or '.'.
  static std::string text(const Board& board);
};
