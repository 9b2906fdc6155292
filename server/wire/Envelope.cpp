/*
 * Turns the query of a request into a command with its parameters, and an Authorization value into
 * a bare token. A query passes through three stages: decodeQuery picks out the one raw value,
 * percentDecode turns its escapes into bytes, and decodeRequestJson parses those bytes and checks
 * their shape. The first stage that fails ends the work with an error text and ok left false. The
 * results own copies of their strings, so neither the decode buffer nor the parsed document has to
 * outlive the call.
 */
#include "server/wire/Envelope.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <set>

namespace velmora::server::wire {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

EnvelopeResult refuse(std::string message) {
  EnvelopeResult result;
  result.error = std::move(message);
  return result;
}

}  // namespace

// Decodes byte by byte without looking at the character set: "%C3%A9" becomes the two bytes 0xC3
// 0xA9, and whether they form valid UTF-8 is left to the JSON parser.
bool percentDecode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // For "%4" at the start, 0 + 2 >= 2 refuses it; for "%41", 0 + 2 >= 3 is false and both digits
    // can be read.
    if (i + 2 >= text.size()) return false;  // a truncated escape
    int high = hexDigitValue(text[i + 1]);
    int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%4A" gives 4 * 16 + 10 = 74, the letter J.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  if (!percentDecode(text, out)) return std::nullopt;
  return out;
}

EnvelopeResult decodeQuery(std::string_view query) {
  // Unset means no such key was seen, which keeps a missing value apart from an empty one and lets
  // a second one be noticed even after an empty first.
  std::optional<std::string_view> params;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The last pair needs its own case: npos + 1 wraps to 0, so substr would return the whole
    // query again and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // Keys are compared as sent, without decoding, so "%70arams" is passed over like any other
    // key.
    if (key != "params") continue;
    if (params) return refuse("The request has more than one params value.");
    params = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
  }
  if (!params) return refuse("The request has no params value.");
  if (params->empty()) return refuse("The params value is empty.");
  // The decoded text lives only while it is parsed: each thread decodes into a buffer it keeps
  // from request to request (a rare long one does not keep its memory).
  thread_local std::string json;
  if (!percentDecode(*params, json)) return refuse("The params value is not correctly percent-encoded.");
  EnvelopeResult result = decodeRequestJson(json);
  // Swapping with an empty string releases the memory, which clear() would keep.
  if (json.capacity() > 8192) std::string().swap(json);
  return result;
}

EnvelopeResult decodeRequestJson(std::string_view json) {
  constexpr unsigned kFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag;
  // A request is small: its values and the parser's stack start in buffers on this stack
  // instead of the default 64 KiB heap chunk, and spill to the heap only for large input.
  // A pool keeps its own bookkeeping at the start of its buffer, so the parser's first stack
  // must be smaller than the buffer, or its first push already takes a heap chunk.
  using Allocator = rapidjson::MemoryPoolAllocator<>;
  constexpr std::size_t kStackStart = 512;
  alignas(8) char valueBuffer[4096];
  alignas(8) char stackBuffer[kStackStart + 512];
  Allocator valueAllocator(valueBuffer, sizeof valueBuffer);
  Allocator stackAllocator(stackBuffer, sizeof stackBuffer);
  // The allocators and their buffers are declared before the document, so they outlive it.
  rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, Allocator> document(&valueAllocator, kStackStart,
                                                                              &stackAllocator);
  document.Parse<kFlags>(json.data(), json.size());
  if (document.HasParseError()) {
    if (document.GetParseError() == rapidjson::kParseErrorStringInvalidEncoding) {
      return refuse("The request is not valid UTF-8.");
    }
    return refuse(std::string("The request is not valid JSON: ") + rapidjson::GetParseError_En(document.GetParseError()));
  }
  if (!document.IsObject()) return refuse("The request is not a JSON object.");

  const rapidjson::Value* command = nullptr;
  const rapidjson::Value* parameters = nullptr;
  for (const auto& member : document.GetObject()) {
    std::string_view name(member.name.GetString(), member.name.GetStringLength());
    const rapidjson::Value** slot = name == "command" ? &command : name == "parameters" ? &parameters : nullptr;
    if (slot == nullptr) continue;  // members the rules do not read are left alone
    // RapidJSON keeps repeated members instead of rejecting them, so a second one has to be caught
    // here.
    if (*slot != nullptr) return refuse("The request has the member \"" + std::string(name) + "\" twice.");
    *slot = &member.value;
  }
  if (command == nullptr) return refuse("The request has no command.");
  if (!command->IsString()) return refuse("The command is not a string.");
  if (parameters == nullptr) return refuse("The request has no parameters.");
  if (!parameters->IsObject()) return refuse("The parameters are not a JSON object.");

  EnvelopeResult result;
  result.request.command.assign(command->GetString(), command->GetStringLength());
  for (const auto& member : parameters->GetObject()) {
    if (!member.value.IsString()) return refuse("Every parameter value must be a string.");
    std::string name(member.name.GetString(), member.name.GetStringLength());
    std::string value(member.value.GetString(), member.value.GetStringLength());
    if (!result.request.parameters.emplace(std::move(name), std::move(value)).second) {
      return refuse("A parameter appears twice.");
    }
  }
  result.ok = true;
  return result;
}

std::string bearerToken(std::string_view authorization) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!authorization.empty() && isSpace(authorization.front())) authorization.remove_prefix(1);
  while (!authorization.empty() && isSpace(authorization.back())) authorization.remove_suffix(1);
  constexpr std::string_view kScheme = "bearer";
  // The length test comes first because it makes the index valid. The ends are already trimmed, so
  // a blank after the scheme also means that a token follows: "Bearer " has shrunk to six
  // characters and yields nothing, as does "Bearerabc".
  if (authorization.size() <= kScheme.size() || !isSpace(authorization[kScheme.size()])) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // The scheme matches in any letter case; the cast is needed because tolower is undefined for
    // negative char values.
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return {};
  }
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && isSpace(authorization.front())) authorization.remove_prefix(1);
  return std::string(authorization);
}

}  // namespace velmora::server::wire
