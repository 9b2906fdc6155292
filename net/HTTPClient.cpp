#include "net/HTTPClient.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "engine/core/Engine.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"

namespace {

// The player's session token: main thread only, in memory only, never logged.
std::string& sessionToken() {
  // One string for all senders; while it is empty, no token is held.
  static std::string token;
  return token;
}

bool isHexOrDot(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.';
}

// A bearer token as it may stand in a header: the token68 characters of HTTP, so that no
// value can end the header line or add another one.
bool isSafeToken(const std::string& token) {
  if (token.empty() || token.size() > 4096) return false;
  std::size_t i = 0;
  // The first loop stops at the first character outside the set, and the second accepts only '='
  // from there to the end: "ab==" passes, while "a=b" fails on the b and "==" fails for having
  // nothing before the padding.
  for (; i < token.size(); ++i) {
    char c = token[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (!ok) break;
  }
  if (i == 0) return false;
  for (; i < token.size(); ++i) {
    if (token[i] != '=') return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<HTTPClient> HTTPClient::create() {
  std::shared_ptr<HTTPClient> sender(new HTTPClient());
  // Held weakly, since a strong reference to itself would keep the sender alive for good.
  sender->self_ = sender;
  return sender;
}

std::string HTTPClient::createJson(DataProtocol protocol) {
  rapidjson::Document document;
  document.SetObject();
  auto& allocator = document.GetAllocator();

  rapidjson::Value command;
  command.SetString(protocol.command.data(),
                    static_cast<rapidjson::SizeType>(protocol.command.size()), allocator);
  document.AddMember("command", command, allocator);

  // std::map keeps the keys in ascending byte-wise order, which is the order on the wire.
  rapidjson::Value parameters(rapidjson::kObjectType);
  for (const auto& [key, value] : protocol.parameters) {
    rapidjson::Value name;
    // Passing the allocator makes RapidJSON copy the bytes into the document, and the explicit
    // size keeps a NUL inside the text.
    name.SetString(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
    rapidjson::Value text;
    text.SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
    parameters.AddMember(name, text, allocator);
  }
  document.AddMember("parameters", parameters, allocator);

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  std::string json(buffer.GetString(), buffer.GetSize());

  // A request that carries a password digest never reaches the log.
  if (protocol.parameters.count("pass") == 0) engine::log("JsonData = %s", json.c_str());
  return json;
}

void HTTPClient::sendRequest(const char* json) {
  auto request = std::make_shared<engine::HttpRequest>();
  request->url = baseUrl() + urlencode(json != nullptr ? json : "");
  // The header text is built here, so a token set or cleared later does not alter a request
  // already queued.
  if (hasSessionToken()) request->headers.push_back("Authorization: Bearer " + sessionToken());
  // A private authority that vouches for the server's certificate (a home server's own).
  if (auto authorities = engine::options().option("ca-file")) request->caFile = *authorities;
  // The request holds the sender, so the sender lives until this completion has run.
  std::shared_ptr<HTTPClient> self = self_.lock();
  request->callback = [self](engine::HttpTransport* client, const engine::HttpResponse& response) {
    if (self) self->onHttpRequestCompleted(client, response);
  };
  engine::http().send(std::move(request));
}

void HTTPClient::onHttpRequestCompleted(engine::HttpTransport* client,
                                        const engine::HttpResponse& response) {
  // Tested when the answer arrives, not at sending, so an owner can still set it while requests
  // are under way.
  if (ignoreResponse) return;
  if (responseCallback) responseCallback(client, response);
}

std::string HTTPClient::baseUrl() {
  const Server where = server();
  return (where.tls ? "https://" : "http://") + where.host + ":8080/QuorvixServer/hola.data?params=";
}

std::string HTTPClient::pageAddress() {
  const Server where = server();
  return (where.tls ? "https://" : "http://") + where.host + ":8080/";
}

std::optional<HTTPClient::Server> HTTPClient::parseServer(const std::string& text) {
  std::string rest = text;
  Server parsed;
  // Only the input is lowered, so scheme must be given in lower case; the cast keeps std::tolower
  // from receiving a negative value, which is undefined.
  auto schemeIs = [&](std::string_view scheme) {
    if (rest.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(rest[i])) != scheme[i]) return false;
    }
    return true;
  };
  if (schemeIs("https://")) {
    parsed.tls = true;
    rest.erase(0, 8);
  } else if (schemeIs("http://")) {
    rest.erase(0, 7);
  }
  if (!rest.empty() && rest.back() == '/' && rest.size() != text.size()) rest.pop_back();
  std::optional<std::string> host = validServerHost(rest);
  if (!host) return std::nullopt;
  parsed.host = *host;
  return parsed;
}

std::optional<std::string> HTTPClient::validServerHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return std::nullopt;
  // An IPv6 literal, bracketed or bare; it goes into the URL in brackets.
  std::string inner = host;
  bool bracketed = host.front() == '[';
  if (bracketed) {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    inner = host.substr(1, host.size() - 2);
  }
  // A colon marks the text as IPv6: "::1" and "[::1]" both return "[::1]", while brackets around
  // text without a colon are refused.
  if (bracketed || inner.find(':') != std::string::npos) {
    if (inner.find(':') == std::string::npos) return std::nullopt;
    for (char c : inner) {
      if (c != ':' && !isHexOrDot(c)) return std::nullopt;
    }
    return "[" + inner + "]";
  }
  // A host name or an IPv4 literal: labels of letters, digits and hyphens between dots.
  if (host.front() == '.' || host.front() == '-' || host.back() == '.') return std::nullopt;
  // Remembering one character is enough to refuse an empty label ("a..b") and a hyphen beside a
  // dot ("a-.b", "a.-b").
  char previous = 0;
  for (char c : host) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return std::nullopt;
    if (c == '.' && (previous == '.' || previous == '-')) return std::nullopt;
    if (c == '-' && previous == '.') return std::nullopt;
    previous = c;
  }
  return host;
}

HTTPClient::Server HTTPClient::server() {
  if (std::optional<std::string> flag = engine::options().option("server")) {
    if (auto parsed = parseServer(*flag)) return *parsed;
    static bool warned = false;
    if (!std::exchange(warned, true))
      engine::logWarning(
          "--server is not a host name or IP address (or https:// and one); ignoring it");
  }
  if (const char* env = std::getenv("VELMORA_SERVER"); env != nullptr && *env != '\0') {
    if (auto parsed = parseServer(env)) return *parsed;
    static bool warned = false;
    if (!std::exchange(warned, true)) {
      engine::logWarning(
          "VELMORA_SERVER is not a host name or IP address (or https:// and one); ignoring it");
    }
  }
  return Server{false, "127.0.0.1"};
}

void HTTPClient::setSessionToken(const std::string& token) {
  if (!isSafeToken(token)) {
    engine::logWarning("session token refused: not a bearer token");
    sessionToken().clear();
    return;
  }
  sessionToken() = token;
}

void HTTPClient::clearSessionToken() { sessionToken().clear(); }

bool HTTPClient::hasSessionToken() { return !sessionToken().empty(); }
