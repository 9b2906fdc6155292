#pragma once
// The answers' JSON in one place: the plain answer, the refusal the client shows ("error_message"
// with status 200), the checks' failures (400, 403, 409) and the store's failures (500, 503),
// and the writer helpers the commands build their bodies with. The wire's own error answers
// use errorBody too, so every "error_message" the server sends has one form.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "server/core/Service.h"

namespace velmora::server {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline void key(JsonWriter& w, const char* name) { w.Key(name); }
inline void string(JsonWriter& w, std::string_view text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// {"error_message":"<message>"} with the message escaped as JSON.
std::string errorBody(std::string_view message);

// A request answered with a non-200 status: thrown by checks, turned into the answer once.
struct Failure {
  int status;
  Outcome outcome;
  std::string message;
  std::int64_t gameId = 0;
};

Failure badRequest(const std::string& message);
Failure forbidden(const std::string& message, std::int64_t gameId = 0);
Failure conflict(const std::string& message, std::int64_t gameId);

CommandResponse answer(std::string body, std::int64_t gameId = 0);
// A refusal by the rules: status 200 and "error_message", as the client expects.
CommandResponse refused(const std::string& message, std::int64_t gameId = 0);

// The answer to a request that a check refused with a Failure or that the store could not
// serve; failures of the database itself are counted in storeErrors.
CommandResponse failureAnswer(std::exception_ptr error, std::atomic<std::uint64_t>& storeErrors);

// The answer to a request refused because the queue it needs is full for longer than it may
// wait (503 with Retry-After): the client shows the message and may try again.
CommandResponse overloaded(std::string_view queue);

}  // namespace velmora::server
