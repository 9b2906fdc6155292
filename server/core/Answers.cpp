#include "server/core/Answers.h"

#include "server/core/Store.h"

namespace velmora::server {

std::string errorBody(std::string_view message) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "error_message");
  string(w, message);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Failure badRequest(const std::string& message) { return {400, Outcome::badRequest, message}; }
Failure forbidden(const std::string& message, std::int64_t gameId) {
  return {403, Outcome::forbidden, message, gameId};
}
Failure conflict(const std::string& message, std::int64_t gameId) { return {409, Outcome::conflict, message, gameId}; }

CommandResponse answer(std::string body, std::int64_t gameId) {
  CommandResponse r;
  r.body = std::move(body);
  r.gameId = gameId;
  return r;
}

CommandResponse refused(const std::string& message, std::int64_t gameId) {
  CommandResponse r;
  r.body = errorBody(message);
  r.outcome = Outcome::refused;
  r.detail = message;
  r.gameId = gameId;
  return r;
}

CommandResponse failureAnswer(std::exception_ptr error, std::atomic<std::uint64_t>& storeErrors) {
  CommandResponse response;
  auto fill = [&response](int status, Outcome outcome, std::string detail, std::string_view message,
                          std::int64_t gameId = 0) {
    response.status = status;
    response.outcome = outcome;
    response.detail = std::move(detail);
    response.gameId = gameId;
    response.body = errorBody(message);
  };
  try {
    std::rethrow_exception(error);
  } catch (const Failure& f) {
    fill(f.status, f.outcome, f.message, f.message, f.gameId);
  } catch (const StoreBusy& e) {
    response = overloaded(e.queue());
  } catch (const StoreUnavailable& e) {
    // The database is down or restarting: answered at once, and the client tries again.
    storeErrors.fetch_add(1, std::memory_order_relaxed);
    fill(503, Outcome::unavailable, e.what(), "The server cannot reach its database: try again in a moment.");
  } catch (const StoreError& e) {
    storeErrors.fetch_add(1, std::memory_order_relaxed);
    fill(500, Outcome::error, e.what(), "The server cannot reach its database: try again later.");
  } catch (const std::exception& e) {
    fill(500, Outcome::error, e.what(), "The server has a problem: try again later.");
  } catch (...) {
    fill(500, Outcome::error, "unexpected failure", "The server has a problem: try again later.");
  }
  return response;
}

CommandResponse overloaded(std::string_view queue) {
  CommandResponse response;
  response.status = 503;
  response.outcome = Outcome::unavailable;
  response.detail = std::string("overloaded: ") + std::string(queue);
  response.body = errorBody("The server is busy: try again in a moment.");
  response.retryAfterSeconds = 1;
  response.overloadedQueue = std::string(queue);
  return response;
}

}  // namespace velmora::server
