// The hard computer's first answer: the full search of the remaining game after the human's
// opening X, the largest search a game ever needs. It must stay far inside one frame (16.7 ms).

#include <benchmark/benchmark.h>

#include "game/AI.h"

namespace {

void BM_HardFirstMove(benchmark::State& state) {
  const int opening = static_cast<int>(state.range(0));
  AI ai(X_PIECE, DIFFICULTY_HARD);
  Board board;
  for (auto& column : board)
    for (int& cell : column) cell = EMPTY_PIECE;
  board[opening % 3][opening / 3] = X_PIECE;
  for (auto _ : state) {
    auto cell = ai.minimax(board);
    benchmark::DoNotOptimize(cell);
  }
}

// Openings by cell index (column + 3 * row): a corner, an edge cell and the centre.
BENCHMARK(BM_HardFirstMove)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
