#pragma once
// The PostgreSQL store's schema: its migrations, run by the shared runner (MigrationRunner.h)
// under an advisory lock when an instance starts, so that instances starting at the same moment
// migrate once.

#include <string>

namespace velmora::server {

class PgConnection;

// Brings the database's schema up to date; throws StoreError, nothing changed, when it cannot.
// label names the database in the messages.
void migratePostgres(PgConnection& connection, const std::string& label);

// The schema version this build writes.
int postgresSchemaVersion();

}  // namespace velmora::server
