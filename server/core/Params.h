#pragma once
// The parameter checks: the kinds of value a command's parameters may have, the check of a
// request's parameters against its command's rules, and the accessors its handler reads them
// with. The checks throw a 400 Failure for a missing or malformed value, so a handler only ever
// sees values of the right form.

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace velmora::server {

enum class ParamKind {
  text,     // any string
  decimal,  // decimal digits only (no sign, no blanks), at most 18, so that it fits an id
  digest,   // the client's password digest: exactly 32 lowercase hexadecimal digits
};

struct ParamRule {
  const char* name;
  ParamKind kind;
};

// The decoded parameters of one request.
class Params {
 public:
  explicit Params(const std::map<std::string, std::string>& values) : values_(values) {}

  // Throws the 400 Failure of the first rule, in the order given, that the values break.
  void check(std::span<const ParamRule> rules) const;

  const std::string& text(const char* name) const;
  std::int64_t number(const char* name) const;

 private:
  const std::map<std::string, std::string>& values_;
};

bool validNickname(const std::string& nickname);
// Text on both sides of exactly one '@', no blanks or control characters, at most 254 bytes.
bool validEmail(const std::string& email);
bool validDigest(const std::string& digest);
// Nicknames are ASCII, so lower-casing ASCII letters is an exact case-insensitive key.
std::string nicknameKey(const std::string& nickname);

}  // namespace velmora::server
