/*
 * Gives each test its own database: a file path inside the temporary folder for SQLite, or a new
 * database on the shared server otherwise. The folder exists in both cases.
 */
#include "support/TestDatabase.h"

#include "support/PostgresServer.h"

namespace velmora::test {

TestDatabase::TestDatabase(StoreKind kind) : kind_(kind), folder_("velmora-db") {
  location_ = kind == StoreKind::Sqlite ? (folder_ / "velmora.db").string()
                                        : PostgresServer::shared().createDatabase();
}

std::string storeKindName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

void PrintTo(StoreKind kind, std::ostream* out) { *out << (kind == StoreKind::Sqlite ? "Sqlite" : "Postgres"); }

}  // namespace velmora::test
