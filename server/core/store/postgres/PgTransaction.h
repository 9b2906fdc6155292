#pragma once
// The PostgreSQL store's units of work: the SQL of every read and write the rules make. A
// reading unit is a REPEATABLE READ READ ONLY transaction on a pooled connection, begun at its
// first statement; a writing one runs inside a writer's batch (PgWriters.h), locks the game
// rows it reads for update, learns their views' holders under the lock, and leaves for the
// batch's commit what it changed (PgBatchNotes).

#include <memory>

#include "server/core/Store.h"
#include "server/core/store/postgres/PgWriters.h"

namespace velmora::server {

class PgConnection;
class PostgresStore;

// A reading unit of work of its own: it takes a connection of the pool at its first statement,
// and hands it back when it ends.
std::unique_ptr<StoreTransaction> beginPgRead(PostgresStore& store);
// Runs unit as a unit of a writer's batch on its connection; true when it committed, and then
// what it leaves for the batch's commit has joined notes.
bool runPgBatchUnit(PostgresStore& store, PgConnection& batch, const PgWriters::Unit& unit, PgBatchNotes& notes,
                    PgWriters::UnitRun& run);
// The players' results the batch's units added, written just before its commit.
void writePgResults(PgConnection& batch, const PgBatchNotes& notes);

}  // namespace velmora::server
