// The hard computer's choice on every position it can be asked about: every board without a
// line and with an empty cell where the human has placed as many pieces as the computer or one
// more, for either piece of the human. data/hard-choices.txt holds the cell the full minimax
// search picked on each (recorded from the plain search, before it was made faster), so a
// faster search must pick exactly the same cells, ties included.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "game/AI.h"
#include "game/BoardRules.h"

namespace {

TEST(AIHardChoicesTest, EveryPositionGetsTheRecordedCell) {
  std::ifstream in(VELMORA_SOURCE_ROOT "/tests/game/data/hard-choices.txt");
  ASSERT_TRUE(in) << "cannot read the recorded choices";
  int positions = 0;
  int mismatches = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    char human = 0;
    std::string cells;
    int column = 0, row = 0;
    ASSERT_TRUE(fields >> human >> cells >> column >> row) << line;
    ASSERT_EQ(cells.size(), 9u) << line;
    Board board;
    for (int n = 0; n < 9; ++n)
      board[n % 3][n / 3] = cells[n] == 'X' ? X_PIECE : cells[n] == 'O' ? O_PIECE : EMPTY_PIECE;
    AI ai(human == 'X' ? X_PIECE : O_PIECE, DIFFICULTY_HARD);
    const auto chosen = ai.minimax(board);
    ++positions;
    if (chosen != std::make_pair(column, row)) {
      if (++mismatches <= 10)
        ADD_FAILURE() << "human " << human << " on " << cells << ": chose " << chosen.first << ","
                      << chosen.second << " instead of " << column << "," << row;
    }
    EXPECT_EQ(BoardRules::text(board), cells) << "the search must leave the board as it was";
  }
  EXPECT_EQ(mismatches, 0) << "of " << positions << " positions";
  // Both pieces of the human, every opening: the table is the whole set, not a sample.
  EXPECT_GT(positions, 9000);
}

}  // namespace
