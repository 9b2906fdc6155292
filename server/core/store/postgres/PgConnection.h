#pragma once
// A connection to the PostgreSQL database through libpq, its prepared statements, their bound
// values and their results. A connection belongs to one caller at a time (the pool lends it).

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/core/Store.h"

namespace velmora::server {

// libpq's messages name the host and the user, never the password; this makes sure of it.
std::string scrubPassword(std::string text, const std::string& password);

// A query's result; frees itself.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result) {}
  ~PgResult() { PQclear(result_); }
  PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  PgResult& operator=(PgResult&&) = delete;
  PgResult(const PgResult&) = delete;

  const PGresult* raw() const { return result_; }
  bool ok() const {
    ExecStatusType status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(result_); }
  bool isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::int64_t int64(int row, int column) const {
    return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
  }
  int integer(int row, int column) const { return static_cast<int>(int64(row, column)); }
  bool boolean(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
  }

 private:
  PGresult* result_;
};

// The values bound to one statement, as text.
class PgValues {
 public:
  PgValues& add(std::int64_t value) {
    values_.push_back(std::to_string(value));
    return *this;
  }
  PgValues& add(int value) { return add(static_cast<std::int64_t>(value)); }
  PgValues& add(bool value) {
    values_.emplace_back(value ? "true" : "false");
    return *this;
  }
  PgValues& add(const std::string& value) {
    values_.push_back(value);
    return *this;
  }
  PgValues& addNull() {
    values_.emplace_back();
    nulls_.push_back(values_.size() - 1);
    return *this;
  }
  std::vector<const char*> pointers() const {
    std::vector<const char*> out;
    for (const auto& v : values_) out.push_back(v.c_str());
    for (std::size_t i : nulls_) out[i] = nullptr;
    return out;
  }
  int size() const { return static_cast<int>(values_.size()); }

 private:
  std::vector<std::string> values_;
  std::vector<std::size_t> nulls_;
};

// One open connection with its prepared statements. Used by one caller at a time.
class PgConnection {
 public:
  PgConnection(PGconn* connection, std::string password)
      : c_(connection), password_(std::move(password)) {}
  ~PgConnection() { PQfinish(c_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // True when the connection itself has failed, or sits inside a transaction nobody ended.
  bool unusable() const {
    return PQstatus(c_) != CONNECTION_OK || PQtransactionStatus(c_) != PQTRANS_IDLE;
  }
  bool broken() const { return PQstatus(c_) != CONNECTION_OK; }
  // True when a statement since the last clearConflict() met a deadlock or a serialization
  // failure (SQLSTATE 40P01, 40001): the transaction lost a race with another one and may be
  // run again as a whole. Kept on the connection, so that a unit that caught the error itself
  // is still found out.
  bool conflicted() const { return conflicted_; }
  void clearConflict() { conflicted_ = false; }

  // Runs the prepared form of sql (a literal, prepared on first use) with the values bound.
  PgResult run(const char* sql, const PgValues& values = {}) {
    const std::string& name = prepared(sql, values.size());
    std::vector<const char*> pointers = values.pointers();
    PgResult result(
        PQexecPrepared(c_, name.c_str(), values.size(), pointers.data(), nullptr, nullptr, 0));
    if (!result.ok()) fail(result.raw(), "");
    return result;
  }

  // Fixed text without values (the migrations): several statements in one go.
  void script(const char* sql) {
    PgResult result(PQexec(c_, sql));
    if (!result.ok()) fail(result.raw(), "");
  }

  // Ends a unit of work without keeping it; a failure leaves the connection unusable, which
  // the pool then closes.
  void rollbackQuietly() noexcept {
    if (PQstatus(c_) != CONNECTION_OK || PQtransactionStatus(c_) == PQTRANS_IDLE) return;
    try {
      run("ROLLBACK");
    } catch (const StoreError&) {
    }
  }

 private:
  [[noreturn]] void fail(const PGresult* result, const std::string& what) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* detail = result ? PQresultErrorMessage(result) : "";
    std::string message = scrubPassword(detail[0] != '\0' ? detail : PQerrorMessage(c_), password_);
    std::string text = "database: " + what + message;
    if (state != nullptr && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0)) {
      conflicted_ = true;
    }
    // Connection failures (class 08) and a server that shuts down or is starting (57P0x).
    if (PQstatus(c_) != CONNECTION_OK ||
        (state != nullptr &&
         (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0))) {
      throw StoreUnavailable(text);
    }
    throw StoreError(text);
  }

  const std::string& prepared(const char* sql, int parameters) {
    auto it = names_.find(sql);
    if (it != names_.end()) return it->second;
    std::string name = "s" + std::to_string(names_.size());
    PgResult result(PQprepare(c_, name.c_str(), sql, parameters, nullptr));
    if (!result.ok()) fail(result.raw(), "cannot prepare a statement: ");
    return names_.emplace(sql, std::move(name)).first->second;
  }

  PGconn* c_;
  std::string password_;
  std::map<const char*, std::string> names_;
  mutable bool conflicted_ = false;
};

}  // namespace velmora::server
