#pragma once
// The server's own copy of a game's board, rebuilt from the recorded moves, so that the end of
// a game and its result never depend on what a client claims.

#include <array>
#include <cstdint>

namespace velmora::server {

class GameBoard {
 public:
  static constexpr int kEmpty = 0;
  static constexpr int kX = 1;  // player 1
  static constexpr int kO = 2;  // player 2

  // Indexed [column][row], column 0 at the left and row 0 at the bottom.
  static bool inside(int column, int row) {
    return column >= 0 && column < 3 && row >= 0 && row < 3;
  }

  int at(int column, int row) const { return cells_[static_cast<std::size_t>(column * 3 + row)]; }
  void place(int column, int row, int piece) {
    cells_[static_cast<std::size_t>(column * 3 + row)] = piece;
  }

  // kX or kO when that piece holds one of the eight lines, else kEmpty.
  int winner() const;
  bool full() const;

 private:
  std::array<int, 9> cells_{};
};

}  // namespace velmora::server
