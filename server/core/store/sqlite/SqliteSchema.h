#pragma once
// The SQLite store's schema: its migrations, run by the shared runner (MigrationRunner.h) when
// the store opens the file.

#include <string>

namespace velmora::server {

class SqliteConnection;

// Brings the file's schema up to date; throws StoreError, nothing changed, when it cannot.
void migrateSqlite(SqliteConnection& connection, const std::string& path);

// The schema version this build writes.
int sqliteSchemaVersion();

}  // namespace velmora::server
