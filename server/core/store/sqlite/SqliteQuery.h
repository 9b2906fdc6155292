#pragma once
// One execution of a prepared statement of the SQLite store, its values bound and its row read;
// it resets itself when it goes out of scope, so that the connection keeps the statement for the
// next one. A row reads as the shared row codec asks (RowCodec.h).

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "server/core/Store.h"
#include "server/core/store/sqlite/SqliteConnection.h"

namespace velmora::server {

// A bound statement for one execution; resets itself when it goes out of scope.
class SqliteQuery {
 public:
  SqliteQuery(SqliteConnection& connection, const char* sql)
      : db_(connection.db()), stmt_(connection.prepare(sql)) {}
  ~SqliteQuery() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;

  SqliteQuery& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  SqliteQuery& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  SqliteQuery& bind(int index, bool value) {
    return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
  }
  SqliteQuery& bind(int index, const std::string& value) {
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  SqliteQuery& bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }

  // True while a row is available; false when the statement is done.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that returns no rows; false when it broke a UNIQUE or PRIMARY KEY rule.
  bool runUnlessConflict() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) return false;
    throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  void run() {
    if (!runUnlessConflict()) throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }

  std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  int integer(int column) const { return sqlite3_column_int(stmt_, column); }
  bool flag(int column) const { return sqlite3_column_int(stmt_, column) != 0; }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK)
      throw StoreError(std::string("database: cannot bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace velmora::server
