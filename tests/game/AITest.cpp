// The computer opponent's three strategies on bare boards: the medium rules and their order,
// the hard search's answers (ties to the last cell, no depth term), the easy strategy's pass.

#include <gtest/gtest.h>

#include <string>

#include "engine/core/Engine.h"
#include "engine/platform/Random.h"
#include "game/AI.h"

namespace {

// A board from nine characters in the order of the cells (0,0) (1,0) (2,0) (0,1) ... (2,2),
// that is the bottom row first, 'X', 'O' or '.'.
struct TestBoard {
  Board cells;
  explicit TestBoard(const std::string& text) {
    for (int n = 0; n < 9; ++n)
      cells[n % 3][n / 3] = text[n] == 'X' ? X_PIECE : text[n] == 'O' ? O_PIECE : EMPTY_PIECE;
  }
  std::string text() const {
    std::string out;
    for (int n = 0; n < 9; ++n) {
      const int piece = cells[n % 3][n / 3];
      out += piece == X_PIECE ? 'X' : piece == O_PIECE ? 'O' : '.';
    }
    return out;
  }
};

std::string afterMove(int difficulty, const std::string& before, GameState* state = nullptr) {
  AI ai(X_PIECE, difficulty);
  TestBoard board(before);
  GameState localState = STATE_COMPUTER_TURN;
  ai.placePiece(board.cells, state ? state : &localState);
  return board.text();
}

TEST(AITest, ConstructorSetsThePiecesAndTheTwentyFourSections) {
  AI ai(X_PIECE, DIFFICULTY_MEDIUM);
  EXPECT_EQ(ai.aiPiece, O_PIECE);
  EXPECT_EQ(ai.playerPiece, X_PIECE);
  ASSERT_EQ(ai.sections.size(), 24u);
  // Every line is held three times, once with each of its cells as the target.
  int targets[3][3] = {};
  for (const auto& s : ai.sections) ++targets[s.c3][s.r3];
  EXPECT_EQ(targets[1][1], 4);  // the centre lies on four lines
  EXPECT_EQ(targets[0][0], 3);  // a corner on three
  EXPECT_EQ(targets[1][0], 2);  // an edge cell on two
  EXPECT_EQ(AI(O_PIECE, 0).aiPiece, X_PIECE);
}

struct Case {
  const char* name;
  const char* before;
  const char* after;
};

class MediumTest : public ::testing::TestWithParam<Case> {};

TEST_P(MediumTest, PlacesTheExpectedCell) {
  EXPECT_EQ(afterMove(DIFFICULTY_MEDIUM, GetParam().before), GetParam().after) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MediumTest,
    ::testing::Values(
        Case{"empty centre and no pairs: the centre", "X........", "X...O...."},
        Case{"human on the centre: the first corner (0,2)", "....X....", "....X.O.."},
        // O can complete the top row and X the bottom row: its own line comes first.
        Case{"own line before blocking", "XX.O.XOO.", "XX.O.XOOO"},
        Case{"blocks the human's line", "XX..O....", "XXO.O...."},
        // O on (0,2), (1,2), (1,1): section 1 (target (2,2)) comes before section 3 ((2,0)).
        Case{"earlier section of the same pass wins", "X..XOXOO.", "X..XOXOOO"},
        Case{"centre and (0,2) taken: the next corner (2,2)", "....X.O..", "....X.O.O"},
        Case{"full board: nothing", "XOXXOOOXX", "XOXXOOOXX"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(AITest, MediumPlacesExactlyOnePieceEvenWhenSeveralRulesApply) {
  // Both the own-line and the block rules apply, and the centre is free: one O only.
  const std::string after = afterMove(DIFFICULTY_MEDIUM, "XX.OO....");
  EXPECT_EQ(after, "XX.OOO...");
}

class HardOpeningTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(HardOpeningTest, AnswersTheOpeningWithTheTableCell) {
  const auto [human, computer] = GetParam();
  std::string before(9, '.');
  before[human] = 'X';
  std::string expected = before;
  expected[computer] = 'O';
  EXPECT_EQ(afterMove(DIFFICULTY_HARD, before), expected)
      << "human on (" << human % 3 << "," << human / 3 << ")";
}

// Cells by index column + 3 * row.
INSTANTIATE_TEST_SUITE_P(Openings, HardOpeningTest,
                         ::testing::Values(std::pair{0, 4}, std::pair{3, 5}, std::pair{6, 4},
                                           std::pair{1, 2}, std::pair{4, 8}, std::pair{7, 8},
                                           std::pair{2, 4}, std::pair{5, 8}, std::pair{8, 4}));

TEST(AITest, HardHasNoDepthTermAndTakesTheLastOfTheEquallyWinningCells) {
  // X (0,0), O (1,1), X (0,1), O (0,2), X (2,1): O could win at once on (2,0) but plays (2,2).
  AI ai(X_PIECE, DIFFICULTY_HARD);
  TestBoard board("X..XOXO..");
  const std::string before = board.text();
  EXPECT_EQ(ai.minimax(board.cells), std::make_pair(2, 2));
  EXPECT_EQ(board.text(), before) << "the search must leave the board as it was";

  GameState state = STATE_COMPUTER_TURN;
  ai.placePiece(board.cells, &state);
  EXPECT_EQ(board.text(), "X..XOXO.O");
  // Whichever threat the human blocks, the computer completes the other.
  for (const auto& [block, win] : {std::pair{2, 7}, std::pair{7, 2}}) {
    TestBoard next(board.text());
    next.cells[block % 3][block / 3] = X_PIECE;
    ai.placePiece(next.cells, &state);
    EXPECT_EQ(next.cells[win % 3][win / 3], O_PIECE) << "after the block on cell " << block;
    EXPECT_TRUE(ai.checkWin(O_PIECE, next.cells));
  }
}

TEST(AITest, HardOnAFinishedGamePlacesNothing) {
  EXPECT_EQ(afterMove(DIFFICULTY_HARD, "XXX.OO..."), "XXX.OO...");
  EXPECT_EQ(afterMove(DIFFICULTY_HARD, "XOXXOOOXX"), "XOXXOOOXX");
}

TEST(AITest, LinesScoresAndTheReadingOfOtherValues) {
  AI ai(X_PIECE, DIFFICULTY_HARD);
  TestBoard xRow("XXX.OO...");
  TestBoard oDiagonal("..OXOXOX.");
  TestBoard open("X...O....");
  EXPECT_TRUE(ai.checkWin(X_PIECE, xRow.cells));
  EXPECT_FALSE(ai.checkWin(O_PIECE, xRow.cells));
  // A value that is neither piece is answered for the computer's piece.
  EXPECT_TRUE(ai.checkWin(42, oDiagonal.cells));
  EXPECT_FALSE(ai.checkWin(EMPTY_PIECE, xRow.cells));
  EXPECT_EQ(ai.score(xRow.cells), 10);
  EXPECT_EQ(ai.score(oDiagonal.cells), -10);
  EXPECT_EQ(ai.score(open.cells), 0);
  EXPECT_TRUE(ai.gameOver(xRow.cells));
  EXPECT_FALSE(ai.gameOver(open.cells));
  EXPECT_TRUE(ai.gameOver(TestBoard("XOXXOOOXX").cells));
}

TEST(AITest, EveryStrategyAndAnUnknownDifficultyHandBackTheTurn) {
  for (int difficulty : {DIFFICULTY_EASY, DIFFICULTY_MEDIUM, DIFFICULTY_HARD, 3, -1}) {
    for (const char* before : {"X........", "XOXXOOOXX"}) {
      GameState state = STATE_COMPUTER_TURN;
      const std::string after = afterMove(difficulty, before, &state);
      EXPECT_EQ(state, STATE_AWAITING_MOVE) << difficulty << " " << before;
      if (difficulty < 0 || difficulty > 2) {
        EXPECT_EQ(after, before);
      }
    }
  }
}

class EasyTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::resetEngine({}); }
  void TearDown() override { engine::shutdownEngine(); }
};

TEST_F(EasyTest, NineMissesPassTheTurnAndAHitTakesTheCell) {
  // One empty cell, (2,2): the computer finds it only when one of nine draws lands there.
  // The outcome is replayed with a second generator seeded alike.
  const std::string before = "XOXOXOOX.";
  int passes = 0;
  int hits = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    engine::Random replay;
    replay.seed(seed);
    bool expectHit = false;
    for (int attempt = 0; attempt < 9 && !expectHit; ++attempt) {
      const int column = replay.uniformInt(0, 2);
      const int row = replay.uniformInt(0, 2);
      expectHit = column == 2 && row == 2;
    }
    engine::random().seed(seed);
    const std::string after = afterMove(DIFFICULTY_EASY, before);
    EXPECT_EQ(after, expectHit ? "XOXOXOOXO" : before) << "seed " << seed;
    (expectHit ? hits : passes)++;
  }
  // About one turn in three passes with one empty cell.
  EXPECT_GT(passes, 0);
  EXPECT_GT(hits, 0);
}

}  // namespace
