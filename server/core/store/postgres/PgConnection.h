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

// One row of a result, read as the shared row codec asks (RowCodec.h).
struct PgRow {
  const PgResult& result;
  int row;
  std::int64_t int64(int column) const { return result.int64(row, column); }
  int integer(int column) const { return result.integer(row, column); }
  bool flag(int column) const { return result.boolean(row, column); }
  std::string text(int column) const { return result.text(row, column); }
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
//
// A writer's connection runs in pipeline mode (enterPipeline): a statement whose answer its
// caller does not need (a savepoint, an update without RETURNING) is not waited for (defer):
// it goes out with the next statement that is waited for, and both answers come back in one
// round trip. A deferred statement's failure is thrown by that later statement;
// deferredFailed() then tells that the failure may belong to an earlier step. Outside pipeline
// mode (and after deferNothing()), defer runs the statement and waits as run does.
class PgConnection {
 public:
  PgConnection(PGconn* connection, std::string password)
      : c_(connection), password_(std::move(password)) {}
  ~PgConnection() { PQfinish(c_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // True when the connection itself has failed, or sits inside a transaction nobody ended.
  bool unusable() const { return broken() || !pending_.empty() || PQtransactionStatus(c_) != PQTRANS_IDLE; }
  bool broken() const { return failed_ || PQstatus(c_) != CONNECTION_OK; }
  // True when a statement since the last clearConflict() met a deadlock or a serialization
  // failure (SQLSTATE 40P01, 40001): the transaction lost a race with another one and may be
  // run again as a whole. Kept on the connection, so that a unit that caught the error itself
  // is still found out.
  bool conflicted() const { return conflicted_; }
  void clearConflict() { conflicted_ = false; }
  // True when a failure since the last clearDeferredFailed() was that of a deferred statement.
  bool deferredFailed() const { return deferredFailed_; }
  void clearDeferredFailed() { deferredFailed_ = false; }
  // The round trips completed so far (in pipeline mode): none since a mark means that nothing
  // sent since then is known to have run.
  std::uint64_t roundTrips() const { return roundTrips_; }

  // Switches to pipeline mode; throws StoreUnavailable when libpq refuses.
  void enterPipeline();
  bool pipelined() const { return pipelined_; }
  // Turns defer() into run() (true) or back (false), for a step that must learn at once which
  // statement failed.
  void deferNothing(bool on) { deferNothing_ = on; }
  // True when defer() sends without waiting.
  bool deferring() const { return pipelined_ && !deferNothing_; }

  // Runs the prepared form of sql (a literal, prepared on first use) with the values bound,
  // and waits for its answer (and for the answers of what was deferred before it).
  PgResult run(const char* sql, const PgValues& values = {});
  // Sends the statement without waiting for its answer (see the class comment).
  void defer(const char* sql, const PgValues& values = {});
  // Runs the statements one after the other, in one round trip in pipeline mode.
  std::vector<PgResult> runAll(const std::vector<std::pair<const char*, PgValues>>& statements);

  // Fixed text without values (the migrations): several statements in one go. Not in
  // pipeline mode.
  void script(const char* sql) {
    PgResult result(PQexec(c_, sql));
    if (!result.ok()) fail(result.raw(), "");
  }

  // Ends a unit of work without keeping it; a failure leaves the connection unusable, which
  // the pool then closes.
  void rollbackQuietly() noexcept {
    if (broken() || (pending_.empty() && PQtransactionStatus(c_) == PQTRANS_IDLE)) return;
    try {
      run("ROLLBACK");
    } catch (const StoreError&) {
    }
  }

 private:
  // A statement sent in pipeline mode whose answer is still to be read.
  enum class Expect { prepare, discard, keep };
  [[noreturn]] void fail(const PGresult* result, const std::string& what) const;
  [[noreturn]] void lost(const char* what);
  // Sends the statement (and its PREPARE on first use) in pipeline mode.
  void send(const char* sql, const PgValues& values, Expect expect);
  // Ends what was sent with a synchronisation point and reads every answer up to it: the kept
  // ones are returned in order; the first failure is thrown once all are read.
  std::vector<PgResult> sync();
  const std::string& prepared(const char* sql, int parameters);

  PGconn* c_;
  std::string password_;
  std::map<const char*, std::string> names_;
  std::uint64_t nextName_ = 0;
  std::vector<Expect> pending_;
  std::vector<const char*> preparing_;  // statements whose PREPARE is among pending_
  bool pipelined_ = false;
  bool deferNothing_ = false;
  bool failed_ = false;  // the pipeline's answers no longer line up: the connection is done
  std::uint64_t roundTrips_ = 0;
  mutable bool conflicted_ = false;
  mutable bool deferredFailed_ = false;
};

}  // namespace velmora::server
