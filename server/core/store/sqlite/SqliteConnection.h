#pragma once
// One open handle on the SQLite file with its prepared statements, in WAL mode with
// synchronous=FULL. Used by one unit of work at a time: a reading one on a pooled connection,
// or the writer on its own.

#include <sqlite3.h>

#include <map>
#include <string>

#include "server/core/Store.h"
#include "server/core/store/sqlite/SqliteStore.h"

namespace velmora::server {

// One open database handle with its prepared statements. Used by one unit of work at a time.
class SqliteConnection {
 public:
  // vfs: the file layer (null: SQLite's default; the writer's is bufferedLogVfs()).
  explicit SqliteConnection(const std::string& path, const char* vfs = nullptr) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             vfs);
    if (rc != SQLITE_OK) {
      std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError(path + ": cannot open the database: " + reason);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits for another connection's write instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    // WAL lets polls read while a move is written. synchronous=FULL syncs the log at every
    // commit: an answered move then survives not only a killed process (NORMAL would do for
    // that) but also a power cut or a crash of the machine. The price is one log sync per
    // write; reads, the bulk of the traffic, pay nothing.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
  }
  ~SqliteConnection() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* db() const { return db_; }

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string reason = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw StoreError("database: " + reason);
    }
  }

  // Runs a statement that returns no rows (BEGIN, COMMIT, ROLLBACK) from its prepared form,
  // so that a unit of work does not parse its own bracketing statements every time.
  void run(const char* sql) {
    sqlite3_stmt* stmt = prepare(sql);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
      sqlite3_reset(stmt);
      return;
    }
    std::string reason = sqlite3_errmsg(db_);
    sqlite3_reset(stmt);
    throw StoreError("database: " + reason);
  }

  // The same, for a clean-up that has nowhere to report a failure.
  void runQuietly(const char* sql) noexcept {
    try {
      run(sql);
    } catch (const StoreError&) {
    }
  }

  // The prepared form of sql, made on first use and kept by the text's address: sql must be
  // a literal or a text kept for the life of the process.
  sqlite3_stmt* prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("database: cannot prepare a statement: ") + sqlite3_errmsg(db_));
    }
    statements_.emplace(sql, stmt);
    return stmt;
  }

  bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

  // Adds each statement's runs and steps since the last call to costs, and starts them anew.
  void takeCosts(std::map<std::string, SqliteStore::StatementCost>& costs) {
    for (auto& [sql, stmt] : statements_) {
      SqliteStore::StatementCost& cost = costs[sql];
      cost.sql = sql;
      cost.runs += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 1);
      cost.steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
      cost.fullScanSteps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    }
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace velmora::server
