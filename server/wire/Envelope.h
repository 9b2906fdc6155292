#pragma once
// The envelope of the game endpoint: the client puts its JSON request, percent-encoded, in the
// single query value "params" of GET /QuorvixServer/hola.data. These functions turn that
// query into the CommandRequest the rules work on, or into a short reason for a 400 answer.
// They hold no state and never see a socket.

#include <optional>
#include <string>
#include <string_view>

#include "server/core/Service.h"

namespace velmora::server::wire {

// The value of one hexadecimal digit of a percent escape, or -1 for any other character.
int hexDigitValue(char c);

// Strict percent-decoding: every '%' must be followed by two hexadecimal digits ("%G1" and a
// trailing "%4" are errors); '+' stays a plus, because the client writes a space as %20.
std::optional<std::string> percentDecode(std::string_view text);
// The same into out (its memory reused); false, with out unspecified, on a malformed escape.
bool percentDecode(std::string_view text, std::string& out);

struct EnvelopeResult {
  bool ok = false;
  CommandRequest request;  // command and parameters when ok; the caller adds the bearer token
  std::string error;       // a short text for the player or the operator when not ok
};

// The query part of the target (the text after '?', without it). Exactly one "params" value
// must be present; other query keys are ignored.
EnvelopeResult decodeQuery(std::string_view query);

// The JSON text itself: an object with a string "command" and an object "parameters" whose
// members are all strings with distinct names. The text must be valid UTF-8 and nothing may
// follow the object; nesting depth cannot exhaust the stack (the parser is iterative).
EnvelopeResult decodeRequestJson(std::string_view json);

// The token of an "Authorization: Bearer TOKEN" header value; empty for any other scheme.
std::string bearerToken(std::string_view authorization);

}  // namespace velmora::server::wire
