/*
 * Turns a request's raw strings into checked values. check runs its rules through the same
 * accessors the handlers call later, so both apply one definition of a well-formed value. The
 * accessors throw, while the valid functions only return a bool and leave the refusal to their
 * caller.
 */
#include "server/core/Params.h"

#include "server/core/Answers.h"

namespace velmora::server {

namespace {
Failure notDecimal(const char* name) {
  return badRequest(std::string("The parameter \"") + name + "\" must be a decimal number.");
}
}  // namespace

void Params::check(std::span<const ParamRule> rules) const {
  for (const ParamRule& rule : rules) {
    switch (rule.kind) {
      case ParamKind::text:
        // The result is dropped: the call is made for its throw when the parameter is missing.
        text(rule.name);
        break;
      case ParamKind::decimal:
        number(rule.name);
        break;
      case ParamKind::digest:
        if (!validDigest(text(rule.name))) {
          throw badRequest(std::string("The parameter \"") + rule.name +
                           "\" must be 32 lowercase hexadecimal digits.");
        }
        break;
    }
  }
}

const std::string& Params::text(const char* name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw badRequest(std::string("The parameter \"") + name + "\" is missing.");
  return it->second;
}

std::int64_t Params::number(const char* name) const {
  const std::string& value = text(name);
  // Eighteen digits stay below 10^18, well under the int64 maximum, so the loop below cannot
  // overflow. Leading zeros count towards the length: "007" gives 7.
  if (value.empty() || value.size() > 18) throw notDecimal(name);
  std::int64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') throw notDecimal(name);
    result = result * 10 + (c - '0');
  }
  return result;
}

bool validNickname(const std::string& nickname) {
  if (nickname.size() < 3 || nickname.size() > 20) return false;
  for (unsigned char c : nickname) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

bool validEmail(const std::string& email) {
  if (email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
  if (email.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : email) {
    // c is unsigned, so bytes from 0x80 up pass; as negative chars they would compare below 0x20
    // and be refused.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool validDigest(const std::string& digest) {
  if (digest.size() != 32) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string nicknameKey(const std::string& nickname) {
  std::string out = nickname;
  for (char& c : out) {
    // Digits and punctuation stay as they are: "Ann_B" becomes "ann_b".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velmora::server
