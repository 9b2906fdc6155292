#include "net/JsonAnswer.h"

#include <algorithm>

#include "engine/platform/HttpTransport.h"

namespace net {

bool parseBody(const engine::HttpResponse& response, rapidjson::Document* document) {
  // The answer is text up to its first NUL byte, whatever follows it.
  auto end = std::find(response.body.begin(), response.body.end(), '\0');
  std::string text(response.body.begin(), end);
  // Standard JSON as the default flags read it, without recursion: an answer nested a million
  // levels deep, from whatever server the client is pointed at, must not overflow the stack.
  document->Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  return !document->HasParseError();
}

bool hasMember(const rapidjson::Value& object, const char* member) {
  return object.IsObject() && object.HasMember(member);
}

namespace {

const rapidjson::Value* find(const rapidjson::Value& object, const char* member) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(member);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

std::optional<int> getInt(const rapidjson::Value& object, const char* member) {
  const rapidjson::Value* value = find(object, member);
  if (value == nullptr || !value->IsInt()) return std::nullopt;
  return value->GetInt();
}

std::optional<double> getNumber(const rapidjson::Value& object, const char* member) {
  const rapidjson::Value* value = find(object, member);
  if (value == nullptr || !value->IsNumber()) return std::nullopt;
  return value->GetDouble();
}

std::optional<std::string> getString(const rapidjson::Value& object, const char* member) {
  const rapidjson::Value* value = find(object, member);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

const rapidjson::Value* getArray(const rapidjson::Value& object, const char* member) {
  const rapidjson::Value* value = find(object, member);
  if (value == nullptr || !value->IsArray()) return nullptr;
  return value;
}

}  // namespace net
