#pragma once
// The row locks of a PostgreSQL writer's batch and what it reads with them: a game's row locked
// for update with the holder its view names, and its moves, read in the same round trip or known
// from this instance's view, for the batch's units to use.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/RowCodec.h"
#include "server/core/store/postgres/PgConnection.h"
#include "server/core/store/postgres/PgWriters.h"

namespace velmora::server {

class PostgresStore;

// Locks a game's row and reads it, with the holder of its view last ($1: the game).
inline constexpr const char* kPgLockGame =
    "SELECT " VELMORA_GAME_COLUMNS ", lease_holder FROM games WHERE id = $1 FOR UPDATE";
// A game's moves in turn order ($1: the game).
inline constexpr const char* kPgMovesOfGame =
    "SELECT game_id, turn, player_id, column_index, row_index, at FROM moves WHERE game_id = $1 ORDER BY turn";

// The holder a locked row names (its last column), if any.
std::optional<std::string> pgHolderOf(const PgResult& q, int row);
// A game's row and the holder it names, as kPgLockGame read them (none when there is no game).
PgBatchNotes::Locked pgLockedRow(const PgResult& q);
// The moves kPgMovesOfGame read.
std::vector<MoveRecord> pgMoves(const PgResult& q);

// At the start of a writer's batch: locks the games its units are keyed on (ascending, each
// once) into notes.locked (see the source for when their moves come with them).
void lockPgBatch(PostgresStore& store, PgConnection& batch, const std::vector<std::int64_t>& games,
                 PgBatchNotes& notes);

}  // namespace velmora::server
