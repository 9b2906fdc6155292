/*
 * Runs SQL through libpq in two ways behind the same calls: statement by statement, or as a
 * pipeline in which send queues work and sync collects the answers. In the pipeline, pending_
 * records what each coming answer is for, in sending order, and sync matches the answers against
 * it one by one. Errors the server reports go through fail, which picks the exception type; a
 * pipeline out of step goes through lost, which marks the connection failed for good.
 */
#include "server/core/store/postgres/PgConnection.h"

#include <optional>

namespace velmora::server {

std::string scrubPassword(std::string text, const std::string& password) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // A password of one character would blot out ordinary letters of the message, and an empty one
  // would match everywhere, so neither is replaced.
  if (password.size() < 2) return text;
  for (std::size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at)) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

void PgConnection::fail(const PGresult* result, const std::string& what) const {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* detail = result ? PQresultErrorMessage(result) : "";
  std::string message = scrubPassword(detail[0] != '\0' ? detail : PQerrorMessage(c_), password_);
  std::string text = "database: " + what + message;
  if (state != nullptr && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0)) {
    conflicted_ = true;
  }
  // Connection failures (class 08) and a server that shuts down or is starting (57P0x).
  if (broken() ||
      (state != nullptr && (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0))) {
    throw StoreUnavailable(text);
  }
  throw StoreError(text);
}

void PgConnection::lost(const char* what) {
  // With failed_ set, broken() stays true whatever libpq reports, and a later send throws at once.
  // The lists are emptied because their answers can no longer be matched.
  failed_ = true;
  pending_.clear();
  preparing_.clear();
  throw StoreUnavailable(std::string("database: ") + what + scrubPassword(PQerrorMessage(c_), password_));
}

void PgConnection::enterPipeline() {
  if (pipelined_) return;
  if (PQenterPipelineMode(c_) != 1) lost("cannot enter pipeline mode: ");
  pipelined_ = true;
}

const std::string& PgConnection::prepared(const char* sql, int parameters) {
  // names_ compares pointers, not text: callers must pass a string that keeps its address and
  // content as long as the connection lives, such as a literal. Equal text at another address is
  // prepared again under its own name.
  auto it = names_.find(sql);
  if (it != names_.end()) return it->second;
  std::string name = "s" + std::to_string(nextName_++);
  PgResult result(PQprepare(c_, name.c_str(), sql, parameters, nullptr));
  if (!result.ok()) fail(result.raw(), "cannot prepare a statement: ");
  return names_.emplace(sql, std::move(name)).first->second;
}

PgResult PgConnection::run(const char* sql, const PgValues& values) {
  if (pipelined_) {
    send(sql, values, Expect::keep);
    std::vector<PgResult> kept = sync();
    // Whatever was deferred earlier went out as discard, so the last kept answer is this
    // statement's own.
    return std::move(kept.back());
  }
  const std::string& name = prepared(sql, values.size());
  std::vector<const char*> pointers = values.pointers();
  PgResult result(PQexecPrepared(c_, name.c_str(), values.size(), pointers.data(), nullptr, nullptr, 0));
  if (!result.ok()) fail(result.raw(), "");
  return result;
}

void PgConnection::defer(const char* sql, const PgValues& values) {
  if (!pipelined_ || deferNothing_) {
    run(sql, values);
    return;
  }
  send(sql, values, Expect::discard);
}

std::vector<PgResult> PgConnection::runAll(const std::vector<std::pair<const char*, PgValues>>& statements) {
  if (!pipelined_) {
    std::vector<PgResult> results;
    for (const auto& [sql, values] : statements) results.push_back(run(sql, values));
    return results;
  }
  for (const auto& [sql, values] : statements) send(sql, values, Expect::keep);
  return sync();
}

void PgConnection::send(const char* sql, const PgValues& values, Expect expect) {
  if (failed_) lost("the connection failed earlier: ");
  auto it = names_.find(sql);
  if (it == names_.end()) {
    // A new name each time: a PREPARE lost with a failed round trip may still have taken one.
    std::string name = "s" + std::to_string(nextName_++);
    if (PQsendPrepare(c_, name.c_str(), sql, values.size(), nullptr) != 1) lost("cannot send a statement: ");
    pending_.push_back(Expect::prepare);
    preparing_.push_back(sql);
    // Recorded before the server has confirmed it, so that later sends in the same round trip
    // reuse the name; sync takes it back if the trip fails.
    it = names_.emplace(sql, std::move(name)).first;
  }
  std::vector<const char*> pointers = values.pointers();
  if (PQsendQueryPrepared(c_, it->second.c_str(), values.size(), pointers.data(), nullptr, nullptr, 0) != 1) {
    lost("cannot send a statement: ");
  }
  pending_.push_back(expect);
}

std::vector<PgResult> PgConnection::sync() {
  if (PQpipelineSync(c_) != 1) lost("cannot send to the database: ");
  std::vector<PgResult> kept;
  std::optional<PgResult> failure;
  bool failureDeferred = false;
  // A first-use defer followed by a first-use run leaves prepare, discard, prepare, keep here; of
  // those four answers only the last is returned.
  for (Expect expect : pending_) {
    PGresult* raw = PQgetResult(c_);
    // Each statement's answer is followed by a null; anything else means the answers no longer
    // line up with what was sent (the connection dropped mid-way).
    if (raw == nullptr || PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {
      PQclear(raw);
      lost("the connection was lost: ");
    }
    PgResult result(raw);
    for (PGresult* extra = PQgetResult(c_); extra != nullptr; extra = PQgetResult(c_)) {
      PQclear(extra);
      lost("the connection was lost: ");
    }
    const ExecStatusType status = PQresultStatus(result.raw());
    // After an error the server skips the rest up to the sync point and answers each as aborted,
    // so the first real failure is the one that names the cause. The loop still reads on, so that
    // the next round trip starts aligned.
    if (!failure && status != PGRES_PIPELINE_ABORTED && !result.ok()) {
      failureDeferred = expect == Expect::discard;
      failure.emplace(std::move(result));
      continue;
    }
    if (expect == Expect::keep) kept.push_back(std::move(result));
  }
  // The sync point's own answer has no null after it, so a single read takes it.
  PGresult* end = PQgetResult(c_);
  const bool synced = end != nullptr && PQresultStatus(end) == PGRES_PIPELINE_SYNC;
  PQclear(end);
  if (!synced) lost("the connection was lost: ");
  ++roundTrips_;
  pending_.clear();
  if (failure) {
    // What was prepared in this round trip may not exist: it is prepared again under a new name.
    for (const char* sql : preparing_) names_.erase(sql);
    preparing_.clear();
    if (failureDeferred) deferredFailed_ = true;
    fail(failure->raw(), "");
  }
  preparing_.clear();
  return kept;
}

}  // namespace velmora::server
