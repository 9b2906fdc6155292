#include "server/core/store/MigrationRunner.h"

#include "server/core/Store.h"

namespace velmora::server {

void runMigrations(MigrationDatabase& db, const std::vector<const char*>& migrations, const std::string& label,
                   const std::string& newerAdvice) {
  const int newest = static_cast<int>(migrations.size());
  db.begin();  // a begin that fails has ended what it began
  try {
    db.script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const std::optional<int> stored = db.version();
    const int version = stored.value_or(0);
    if (version > newest) {
      throw StoreError(label + ": the database has schema version " + std::to_string(version) +
                       ", newer than this server's " + std::to_string(newest) + newerAdvice);
    }
    for (int v = version; v < newest; ++v) db.script(migrations[static_cast<std::size_t>(v)]);
    if (!stored || version != newest) db.setVersion(newest, !stored);
    db.commit();
  } catch (...) {
    db.rollback();
    throw;
  }
}

}  // namespace velmora::server
