/*
 * Tests the nine cells for a complete line and for a full board. A full board alone does not mean
 * a draw, since the ninth piece may also complete a line.
 */
#include "server/core/GameBoard.h"

namespace velmora::server {

int GameBoard::winner() const {
  static constexpr int kLines[8][3][2] = {
      {{0, 0}, {0, 1}, {0, 2}}, {{1, 0}, {1, 1}, {1, 2}}, {{2, 0}, {2, 1}, {2, 2}},  // columns
      {{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 1}, {2, 1}}, {{0, 2}, {1, 2}, {2, 2}},  // rows
      {{0, 0}, {1, 1}, {2, 2}}, {{0, 2}, {1, 1}, {2, 0}},                            // diagonals
  };
  for (const auto& line : kLines) {
    int piece = at(line[0][0], line[0][1]);
    // Without the kEmpty test, three empty cells would count as a line.
    if (piece != kEmpty && piece == at(line[1][0], line[1][1]) &&
        piece == at(line[2][0], line[2][1])) {
      return piece;
    }
  }
  return kEmpty;
}

bool GameBoard::full() const {
  for (int cell : cells_) {
    if (cell == kEmpty) return false;
  }
  return true;
}

}  // namespace velmora::server
