#pragma once
// The sender of requests to the game server. The owner (a scene) creates it with create(),
// sets responseCallback to its own completion handler, and sends. Every request sent
// through it holds a reference to it, so it stays alive until its last completion even when
// its owner has gone; an owner that leaves sets ignoreResponse so that the late answer is
// dropped instead of reaching it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/DataProtocol.h"

namespace engine {
class HttpTransport;
struct HttpResponse;
}  // namespace engine

class HTTPClient {
 public:
  using ResponseCallback = std::function<void(engine::HttpTransport*, const engine::HttpResponse&)>;

  static std::shared_ptr<HTTPClient> create();

  // While true, a response for this sender is dropped. Never cleared once set.
  bool ignoreResponse = false;
  ResponseCallback responseCallback;

  // The request's JSON text: {"command":...,"parameters":{...}} with every value a string.
  // Logged as "JsonData = %s" unless it carries a "pass" parameter.
  std::string createJson(DataProtocol protocol);
  // Percent-encodes json into the GET URL and queues it on the engine's HTTP client; returns
  // at once. Adds "Authorization: Bearer TOKEN" when a session token is held.
  void sendRequest(const char* json);
  // The engine callback: forwards to responseCallback unless ignoreResponse is set.
  void onHttpRequestCompleted(engine::HttpTransport* client, const engine::HttpResponse& response);

  // Where the game server is: its host, and whether it speaks HTTPS (on the same port 8080).
  struct Server {
    bool tls = false;
    std::string host;  // as it goes into the URL (an IPv6 literal in brackets)
    bool operator==(const Server&) const = default;
  };

  // The base URL: "http://" (or "https://") + the host + ":8080/QuorvixServer/hola.data?params=".
  static std::string baseUrl();
  // The game's page on that server: "http://" (or "https://") + the host + ":8080/".
  static std::string pageAddress();
  // The server: --server, else the environment variable VELMORA_SERVER, else the build default
  // 127.0.0.1 over plain HTTP. A value that is neither a plain host nor one of those after
  // "http://" or "https://" is logged and skipped.
  static Server server();
  static std::string serverHost() { return server().host; }
  // "HOST", "http://HOST" (plain HTTP) or "https://HOST" (TLS), with an optional "/" at the
  // end; nothing when the host is not one validServerHost accepts (a port included).
  static std::optional<Server> parseServer(const std::string& text);
  // The host as it goes into the URL, or nothing when it is not a host name, an IPv4 literal
  // or an IPv6 literal (bare or in brackets; returned in brackets). Nothing that could change
  // the URL's port, path or query gets through.
  static std::optional<std::string> validServerHost(const std::string& host);

  // The session token of the logged-in player, in memory only and never logged. A token
  // that is not made of bearer-token characters is refused (and any earlier one cleared).
  static void setSessionToken(const std::string& token);
  static void clearSessionToken();
  static bool hasSessionToken();

 private:
  HTTPClient() = default;
  std::weak_ptr<HTTPClient> self_;
};

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ as %XX (uppercase hex).
std::string urlencode(const std::string& text);
// The same, leaving the bytes in keep as they are too (a file URL keeps its '/').
std::string percentEncode(const std::string& text, std::string_view keep);
