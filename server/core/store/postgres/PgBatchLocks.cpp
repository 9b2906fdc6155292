#include "server/core/store/postgres/PgBatchLocks.h"

#include <map>
#include <utility>

#include "server/core/store/postgres/PostgresStore.h"

namespace velmora::server {

namespace {

// True when moves (turns 1, 2, ... in order) are all the moves the game's row counts.
bool countsAs(const GameRecord& row, const std::vector<MoveRecord>& moves) {
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].turn != static_cast<int>(i) + 1) return false;
  }
  return row.nextTurn == static_cast<int>(moves.size()) + 1;
}

}  // namespace

std::optional<std::string> pgHolderOf(const PgResult& q, int row) {
  const int holder = PQnfields(q.raw()) - 1;
  if (q.isNull(row, holder)) return std::nullopt;
  return q.text(row, holder);
}

PgBatchNotes::Locked pgLockedRow(const PgResult& q) {
  PgBatchNotes::Locked locked;
  if (q.rows() > 0) {
    locked.row = gameFromRow(PgRow{q, 0});
    locked.holder = pgHolderOf(q, 0);
  }
  return locked;
}

std::vector<MoveRecord> pgMoves(const PgResult& q) {
  std::vector<MoveRecord> rows;
  rows.reserve(static_cast<std::size_t>(q.rows()));
  for (int i = 0; i < q.rows(); ++i) rows.push_back(moveFromRow(PgRow{q, i}));
  return rows;
}

// The games are locked in ascending order, as every writer locks them, one statement each (a
// statement with a list of games would be planned anew for every list), all in one round trip,
// for the first unit of each game to use. A game's moves come with it when this instance knows
// them as a commit left them (the view it keeps) and its locked row counts as many: a move is
// only ever added by a write that holds the row's lock and counts it in the row's next turn in
// the same transaction, one move to a turn, and moves are never changed or taken away, so the
// locked row's count says whether any move was committed since. Otherwise (another instance's
// move, no view) the moves are read only by a unit that needs them (a move, a poll past its
// deadline), once the lock is held.
void lockPgBatch(PostgresStore& store, PgConnection& batch, const std::vector<std::int64_t>& games,
                 PgBatchNotes& notes) {
  std::map<std::int64_t, std::vector<MoveRecord>> known = store.committedMoves(games);
  std::vector<std::pair<const char*, PgValues>> statements;
  for (std::int64_t id : games) statements.push_back({kPgLockGame, PgValues().add(id)});
  std::vector<PgResult> r = batch.runAll(statements);
  for (std::size_t i = 0; i < games.size(); ++i) {
    PgBatchNotes::Locked& locked = notes.locked[games[i]];  // every game has its entry, found or not
    locked = pgLockedRow(r[i]);
    if (!locked.row) continue;
    auto it = known.find(games[i]);
    if (it != known.end() && countsAs(*locked.row, it->second)) locked.moves = std::move(it->second);
  }
}

}  // namespace velmora::server
