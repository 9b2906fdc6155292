#pragma once
// The computer player of the one-player game. After the human's move the game scene hands it
// the board, the cells and the game state; it writes at most one piece into the board, shows
// it as an O, and gives the turn back. It keeps no pointer to the board or the cells and no
// state between moves apart from its fixed table of line sections.

#include <utility>
#include <vector>

#include "game/GameTypes.h"

class GridCell;

using Cells = GridCell* [3][3];

class AI {
 public:
  // A line section of the medium strategy: two cells (c1, r1) and (c2, r2) that must both hold
  // the piece looked for, and the target (c3, r3) that must be empty.
  struct Section {
    int c1, r1, c2, r2, c3, r3;
  };

  // playerPiece: the human's piece; the computer plays the other one.
  AI(int playerPiece, int difficulty);

  // Makes the computer's move with the strategy of the difficulty and always leaves *state at
  // STATE_AWAITING_MOVE, also when nothing was placed.
  void placePiece(Board& board, Cells& cells, int* state);

  // The three strategies; each places at most one piece.
  void randomMove(Board& board, Cells& cells);
  void move(Board& board, Cells& cells);
  void miniMaxMove(Board& board, Cells& cells);

  // Medium: ends the scan by throwing -1 once it has placed a piece.
  void checkSection(int c1, int r1, int c2, int r2, int c3, int r3, int piece, Board& board,
                    Cells& cells);
  // Medium: ends the scan by throwing -2 once it has placed a piece.
  void checkIfPieceIsEmpty(int column, int row, Board& board, Cells& cells);

  // True when piece holds a whole line; a piece other than playerPiece is read as aiPiece.
  bool checkWin(int piece, const Board& board) const;
  // Either side holds a line, or no cell is empty.
  bool gameOver(const Board& board) const;
  // +10 for a human line, -10 for a computer line, else 0; no depth term.
  int score(const Board& board) const;
  // The computer's best cell (column, row) by a full search of the remaining game; among equal
  // cells the last one in index order. The board is left as it was.
  std::pair<int, int> minimax(Board& board);
  // The value of the board with the human (max) or the computer (min) to move, by the same
  // full search.
  int maxSearch(Board& board);
  int minSearch(Board& board);

  int aiPiece;
  int playerPiece;
  std::vector<Section> sections;
  int difficulty;

 private:
  void place(int column, int row, Board& board, Cells& cells);
};
