// The board's rules that the game scene and the computer opponent share.

#include <gtest/gtest.h>

#include "game/BoardRules.h"

namespace {

// A board from nine characters in cell order (0,0) (1,0) (2,0) (0,1) ... (2,2).
void fill(Board& board, const std::string& text) {
  for (int n = 0; n < 9; ++n)
    board[n % 3][n / 3] = text[n] == 'X' ? X_PIECE : text[n] == 'O' ? O_PIECE : EMPTY_PIECE;
}

TEST(BoardRulesTest, TheLinesComeInTheGamesSweepOrder) {
  // Rows from the bottom, columns from the left, then the two diagonals: the order in which a
  // move that completes two lines has them highlighted.
  const std::string expected[8] = {"XXX......", "...XXX...", "......XXX", "X..X..X..",
                                   ".X..X..X.", "..X..X..X", "X...X...X", "..X.X.X.."};
  for (std::size_t i = 0; i < BoardRules::kLines.size(); ++i) {
    Board board;
    BoardRules::clear(board);
    const BoardRules::Line& line = BoardRules::kLines[i];
    board[line.c1][line.r1] = board[line.c2][line.r2] = board[line.c3][line.r3] = X_PIECE;
    EXPECT_EQ(BoardRules::text(board), expected[i]) << "line " << i;
    EXPECT_TRUE(BoardRules::holds(board, line, X_PIECE));
    EXPECT_FALSE(BoardRules::holds(board, line, O_PIECE));
  }
}

TEST(BoardRulesTest, LinesAndFullBoards) {
  struct Case {
    const char* board;
    bool xLine, oLine, full;
  };
  const Case cases[] = {
      {".........", false, false, false}, {"XXXOO....", true, false, false},
      {"OX.OX.O..", false, true, false},  {"XOXXOOOXX", false, false, true},
      {"XXXOOXOOX", true, false, true},   {"X.O.XO..X", true, false, false},
      {"XXO.O.O..", false, true, false},  {"XX.OO....", false, false, false},
  };
  for (const Case& c : cases) {
    Board board;
    fill(board, c.board);
    EXPECT_EQ(BoardRules::hasLine(board, X_PIECE), c.xLine) << c.board;
    EXPECT_EQ(BoardRules::hasLine(board, O_PIECE), c.oLine) << c.board;
    EXPECT_EQ(BoardRules::isFull(board), c.full) << c.board;
    EXPECT_EQ(BoardRules::text(board), c.board);
  }
}

TEST(BoardRulesTest, APieceGoesOnlyOnAnEmptyCell) {
  Board board;
  BoardRules::clear(board);
  EXPECT_TRUE(BoardRules::place(board, 2, 0, X_PIECE));
  EXPECT_FALSE(BoardRules::place(board, 2, 0, O_PIECE));
  EXPECT_EQ(board[2][0], X_PIECE) << "a taken cell keeps its piece";
  EXPECT_EQ(BoardRules::text(board), "..X......");
}

}  // namespace
