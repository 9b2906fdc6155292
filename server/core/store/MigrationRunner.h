#pragma once
// The one way both stores bring a database's schema up to date: in one transaction, from the
// version its schema_version table holds to the newest this build knows, each migration in
// turn, never past a version newer than this build's (a newer server migrated it: refusing is
// the only way not to damage it). A store hands in its migrations and its few statements.

#include <optional>
#include <string>
#include <vector>

namespace velmora::server {

class MigrationDatabase {
 public:
  virtual ~MigrationDatabase() = default;
  // Begins the transaction, and with it whatever makes two servers that start at the same
  // moment take turns (the second then finds the work done).
  virtual void begin() = 0;
  // Runs fixed text without values, several statements in one go.
  virtual void script(const char* sql) = 0;
  // The version schema_version holds; nothing when the table has no row yet.
  virtual std::optional<int> version() = 0;
  // Writes the version: the table's first row (insert), or in place of the one it holds.
  virtual void setVersion(int version, bool insert) = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
};

// Each migration brings the schema from version i to i + 1; they are never edited once
// released, only appended. Throws StoreError, nothing changed, when one fails or the database
// is newer than migrations.size(): label names the database, and newerAdvice (empty or
// ": ...") follows the refusal's text.
void runMigrations(MigrationDatabase& db, const std::vector<const char*>& migrations, const std::string& label,
                   const std::string& newerAdvice);

}  // namespace velmora::server
