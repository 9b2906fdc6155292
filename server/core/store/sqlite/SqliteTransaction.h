#pragma once
// The SQLite store's units of work: the SQL of every read and write the rules make. A reading
// unit is a transaction of its own on a pooled connection; a writing one is a savepoint inside
// the batch the writer connection has open (SqliteWriter.h), which also notes, for the poll
// cache and the lobby list, what its writes did.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/sqlite/LobbyCache.h"

namespace velmora::server {

class SqliteConnection;
class SqliteStore;

// A reading unit of work on a connection of the store's pool, which it hands back when it ends.
std::unique_ptr<StoreTransaction> beginSqliteRead(SqliteStore& store, std::unique_ptr<SqliteConnection> connection);
// Runs unit as a writing unit of work of the writer's open batch, on the writer's thread.
void runSqliteUnit(SqliteStore& store, SqliteConnection& writer, const std::function<void(StoreTransaction&)>& unit);

// The newest open games polled at or after polledSince (at most limit; -1: all of them), as the
// lobby list keeps them.
std::vector<LobbyCache::Entry> readSqliteLobby(SqliteConnection& c, std::int64_t polledSince, int limit);

}  // namespace velmora::server
