#pragma once
// Reading the game server's answers defensively: the body is copied into a NUL-terminated
// text (so it ends at its first NUL byte) and parsed with the default flags; members are read
// only after their presence and type have been checked.

#include <rapidjson/document.h>

#include <optional>
#include <string>

namespace engine {
struct HttpResponse;
}

namespace net {

// Parses the response body; false when it does not parse. A top-level value that is not an
// object parses, but has no members for the readers below.
bool parseBody(const engine::HttpResponse& response, rapidjson::Document* document);

// The member as the given type, or nothing when the value is not an object, lacks the member
// or holds another type. getInt accepts only integers that fit in 32 bits; getNumber accepts
// integers and fractions.
std::optional<int> getInt(const rapidjson::Value& object, const char* member);
std::optional<double> getNumber(const rapidjson::Value& object, const char* member);
std::optional<std::string> getString(const rapidjson::Value& object, const char* member);
const rapidjson::Value* getArray(const rapidjson::Value& object, const char* member);
bool hasMember(const rapidjson::Value& object, const char* member);

}  // namespace net
