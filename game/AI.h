#pragma once
// The computer player of the one-player game. Given the board after the human's move, it
// decides which cell it takes by the strategy of the difficulty; the game scene places the
// piece, shows it and gives the turn back. It keeps no pointer to the board or the cells and
// no state between moves apart from its fixed table of line sections.

#include <optional>
#include <utility>
#include <vector>

#include "game/GameTypes.h"

class AI {
 public:
  // A cell of the board: (column, row).
  using Cell = std::pair<int, int>;
  // A line section of the medium strategy: two cells (c1, r1) and (c2, r2) that must both hold
  // the piece looked for, and the target (c3, r3) that must be empty. Every section is one of
  // the board's lines with one of its cells as the target.
  struct Section {
    int c1, r1, c2, r2, c3, r3;
  };

  // playerPiece: the human's piece; the computer plays the other one.
  AI(int playerPiece, int difficulty);

  // The cell the computer takes with the strategy of the difficulty, or nothing when it
  // passes: a full or finished board, nine missed draws of the easy strategy, a difficulty
  // outside 0..2.
  std::optional<Cell> chooseCell(const Board& board) const;
  // The whole computer turn on a board of its own: the chosen cell gets aiPiece, and *state
  // becomes STATE_AWAITING_MOVE, also when nothing was placed.
  void placePiece(Board& board, GameState* state) const;

  // The three strategies, each naming at most one cell.
  std::optional<Cell> randomMove(const Board& board) const;
  std::optional<Cell> move(const Board& board) const;
  std::optional<Cell> miniMaxMove(const Board& board) const;

  // True when piece holds a whole line; a piece other than playerPiece is read as aiPiece.
  bool checkWin(int piece, const Board& board) const;
  // Either side holds a line, or no cell is empty.
  bool gameOver(const Board& board) const;
  // +10 for a human line, -10 for a computer line, else 0; no depth term.
  int score(const Board& board) const;
  // The computer's best cell (column, row) by a full search of the remaining game; among equal
  // cells the last one in index order; (-1, -1) when no cell is empty.
  Cell minimax(const Board& board) const;
  // The value of the board with the human (max) or the computer (min) to move, by the same
  // full search.
  int maxSearch(const Board& board) const;
  int minSearch(const Board& board) const;

  int aiPiece;
  int playerPiece;
  std::vector<Section> sections;
  int difficulty;

 private:
  // Medium: the first section, in table order, whose two cells hold piece and whose target
  // is empty; its target.
  std::optional<Cell> firstOpenSection(int piece, const Board& board) const;
};
