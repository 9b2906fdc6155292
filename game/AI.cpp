#include "game/AI.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/core/Engine.h"
#include "engine/platform/Random.h"
#include "game/BoardRules.h"

namespace {

// The medium strategy's sections in priority order, each a line of BoardRules::kLines and the
// place (0, 1 or 2) of its target on that line: first the four corners (0,2), (2,2), (0,0),
// (2,0), each with its three lines, then an edge cell with the centre, two opposite cells
// around the centre, and two corners of one side.
constexpr int kSectionOrder[24][2] = {
    {2, 2}, {3, 0}, {7, 2}, {2, 0}, {5, 0}, {6, 0}, {3, 2}, {0, 2}, {6, 2}, {5, 2}, {0, 0}, {7, 0},
    {1, 2}, {4, 0}, {1, 0}, {4, 2}, {1, 1}, {4, 1}, {7, 1}, {6, 1}, {2, 1}, {0, 1}, {3, 1}, {5, 1},
};

// The medium strategy's last resort: the centre, the corners, then the edge cells.
constexpr int kPreference[9][2] = {{1, 1}, {0, 2}, {2, 2}, {0, 0}, {2, 0},
                                   {1, 2}, {0, 1}, {2, 1}, {1, 0}};

}  // namespace

AI::AI(int playerPiece_, int difficulty_) {
  difficulty = difficulty_;
  aiPiece = playerPiece_ == O_PIECE ? X_PIECE : O_PIECE;
  playerPiece = playerPiece_;
  for (const auto& [lineIndex, target] : kSectionOrder) {
    const BoardRules::Line& line = BoardRules::kLines[lineIndex];
    const int cells[3][2] = {{line.c1, line.r1}, {line.c2, line.r2}, {line.c3, line.r3}};
    const int first = target == 0 ? 1 : 0;
    const int second = target == 2 ? 1 : 2;
    sections.push_back({cells[first][0], cells[first][1], cells[second][0], cells[second][1],
                        cells[target][0], cells[target][1]});
  }
}

std::optional<AI::Cell> AI::chooseCell(const Board& board) const {
  switch (difficulty) {
    case DIFFICULTY_HARD:
      return miniMaxMove(board);
    case DIFFICULTY_MEDIUM:
      return move(board);
    case DIFFICULTY_EASY:
      return randomMove(board);
    default:
      return std::nullopt;
  }
}

void AI::placePiece(Board& board, GameState* state) const {
  if (const auto cell = chooseCell(board))
    BoardRules::place(board, cell->first, cell->second, aiPiece);
  *state = STATE_AWAITING_MOVE;
}

std::optional<AI::Cell> AI::randomMove(const Board& board) const {
  for (int attempt = 0; attempt < 9; ++attempt) {
    const int column = engine::random().uniformInt(0, 2);
    const int row = engine::random().uniformInt(0, 2);
    if (board[column][row] == EMPTY_PIECE) return Cell{column, row};
  }
  return std::nullopt;
}

std::optional<AI::Cell> AI::move(const Board& board) const {
  // The medium computer looks for its own O lines first, then blocks the human's X lines.
  if (auto own = firstOpenSection(O_PIECE, board)) return own;
  if (auto block = firstOpenSection(X_PIECE, board)) return block;
  for (const auto& [column, row] : kPreference) {
    if (board[column][row] == EMPTY_PIECE) return Cell{column, row};
  }
  return std::nullopt;
}

std::optional<AI::Cell> AI::firstOpenSection(int piece, const Board& board) const {
  for (const Section& s : sections) {
    if (board[s.c1][s.r1] == piece && board[s.c2][s.r2] == piece &&
        board[s.c3][s.r3] == EMPTY_PIECE)
      return Cell{s.c3, s.r3};
  }
  return std::nullopt;
}

std::optional<AI::Cell> AI::miniMaxMove(const Board& board) const {
  if (checkWin(playerPiece, board) || checkWin(aiPiece, board) || gameOver(board))
    return std::nullopt;
  const Cell chosen = minimax(board);
  // A board with no empty cell has been refused above, so minimax always names a cell.
  if (chosen.first < 0 || chosen.second < 0) return std::nullopt;
  return chosen;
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

AI::Cell AI::minimax(const Board& board) const {
  HardSearch search(board, playerPiece, aiPiece);
  int best = 100;
  Cell chosen{-1, -1};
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

int AI::maxSearch(const Board& board) const { return HardSearch(board, playerPiece, aiPiece).now(true); }

int AI::minSearch(const Board& board) const { return HardSearch(board, playerPiece, aiPiece).now(false); }
