#include "game/AI.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

namespace {

// The full search of the hard strategy on bit masks: a cell is bit 3 * column + row, so the
// bits run in the index order that the search visits cells in. The values are those of the
// plain search (+10 a human line, -10 a computer line, 0 a draw, no depth term); within one
// search a position is always reached with the same side to move, so each position's value is
// worked out once and remembered for the rest of that search.
class HardSearch {
 public:
  HardSearch(const Board& board, int playerPiece, int aiPiece) {
    static const std::array<bool, 512> kLineMasks = lineMasks();
    lines_ = &kLineMasks;
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) {
        const int bit = 1 << (3 * c + r);
        const int cell = board[c][r];
        // A piece of neither side still fills its cell.
        if (cell != EMPTY_PIECE) taken_ |= bit;
        if (cell == playerPiece) {
          human_ |= bit;
        } else if (cell == aiPiece) {
          ai_ |= bit;
        }
      }
    }
    memo_.fill(kUnknown);
  }

  bool hasEmptyCell() const { return taken_ != kAllCells; }
  bool isEmpty(int cell) const { return (taken_ & (1 << cell)) == 0; }

  // The value of the position after the computer takes cell, with the human to move.
  int afterComputer(int cell) {
    const int bit = 1 << cell;
    return value(human_, ai_ | bit, taken_ | bit, 2 * kPow3[cell], true);
  }
  // The value of the position as it stands, with humanToMove saying whose turn it is.
  int now(bool humanToMove) { return value(human_, ai_, taken_, 0, humanToMove); }

 private:
  static constexpr int kAllCells = 0x1FF;
  static constexpr std::int8_t kUnknown = 127;
  static constexpr int kPow3[9] = {1, 3, 9, 27, 81, 243, 729, 2187, 6561};

  // For every set of cells: whether it holds one of the eight lines.
  static std::array<bool, 512> lineMasks() {
    std::array<bool, 512> holds{};
    for (int set = 0; set < 512; ++set) {
      for (const BoardRules::Line& l : BoardRules::kLines) {
        const int line =
            (1 << (3 * l.c1 + l.r1)) | (1 << (3 * l.c2 + l.r2)) | (1 << (3 * l.c3 + l.r3));
        if ((set & line) == line) holds[set] = true;
      }
    }
    return holds;
  }

  // key: the cells placed since the search began, in base 3 (1 human, 2 computer); the cells
  // taken before are the same in every position of one search.
  int value(int human, int ai, int taken, int key, bool humanToMove) {
    if ((*lines_)[human]) return 10;
    if ((*lines_)[ai]) return -10;
    if (taken == kAllCells) return 0;
    std::int8_t& known = memo_[key];
    if (known != kUnknown) return known;
    int best = humanToMove ? -1000 : 1000;
    for (int cell = 0; cell < 9; ++cell) {
      const int bit = 1 << cell;
      if (taken & bit) continue;
      if (humanToMove) {
        best = std::max(best, value(human | bit, ai, taken | bit, key + kPow3[cell], false));
      } else {
        best = std::min(best, value(human, ai | bit, taken | bit, key + 2 * kPow3[cell], true));
      }
    }
    known = static_cast<std::int8_t>(best);
    return best;
  }

  const std::array<bool, 512>* lines_ = nullptr;
  int human_ = 0;
  int ai_ = 0;
  int taken_ = 0;
  std::array<std::int8_t, 19683> memo_;
};

}  // namespace

std::pair<int, int> AI::minimax(Board& board) {
  HardSearch search(board, playerPiece, aiPiece);
  int best = 100;
  std::pair<int, int> chosen{-1, -1};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (board[c][r] != EMPTY_PIECE) continue;
      const int value = search.afterComputer(3 * c + r);
      // Less-or-equal: among equally good cells the last in index order is kept.
      if (value <= best) {
        best = value;
        chosen = {c, r};
      }
    }
  }
  return chosen;
}

int AI::maxSearch(Board& board) { return HardSearch(board, playerPiece, aiPiece).now(true); }

int AI::minSearch(Board& board) { return HardSearch(board, playerPiece, aiPiece).now(false); }
