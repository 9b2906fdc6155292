#pragma once
// A small HTTP/1.1 client over a plain loopback socket for the wire tests: it sends exactly the
// bytes a test asks for (well-formed or not), reads one answer at a time from a connection it
// keeps open, and builds game requests the way the client does (the JSON text with members in
// key order, percent-encoded into the "params" query value).

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::test {

struct HttpAnswer {
  int status = 0;
  std::string statusLine;                       // "HTTP/1.1 200 OK"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  // The body parsed as JSON with default flags, as the game client reads it.
  rapidjson::Document json() const;
};

class WireClient {
 public:
  WireClient(std::string host, std::uint16_t port);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  // Opens the connection (the request calls open it on demand); false when nothing listens.
  bool connect();
  void close();
  bool connected() const { return fd_ >= 0; }
  // How many connections this client has opened so far (keep-alive tests count them).
  int connectionsOpened() const { return connections_; }

  // Sends bytes as they are; false when the connection is gone.
  bool sendRaw(std::string_view bytes);
  // Reads one answer (Content-Length framed, or up to the close); std::nullopt when the
  // connection ends first or nothing comes within the time-out. withoutBody: the answer to a
  // HEAD request or a 304, whose header fields are followed by no body.
  std::optional<HttpAnswer> readAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                       bool withoutBody = false);
  // True once the peer's kernel has acknowledged every byte sent so far (so they wait in the
  // server's receive queue), within the time.
  bool waitUntilAcknowledged(std::chrono::milliseconds timeout);
  // True when the server closes the connection (without sending anything more) within the time.
  bool waitForClose(std::chrono::milliseconds timeout);

  // GET target on the open (or a new) connection, keep-alive.
  std::optional<HttpAnswer> get(const std::string& target, const std::map<std::string, std::string>& headers = {});

  // A game command as the client sends it, with an optional bearer token.
  std::optional<HttpAnswer> command(const std::string& command, const std::map<std::string, std::string>& parameters,
                                    const std::string& token = "");

 private:
  std::string host_;
  std::uint16_t port_;
  int fd_ = -1;
  int connections_ = 0;
  std::string pending_;  // bytes read past the previous answer
};

// The percent-encoding the game client applies: unreserved bytes as they are, every other
// byte as %XX with upper-case digits.
std::string urlencode(std::string_view text);
// {"command":"...","parameters":{...}} with the parameters in ascending key order.
std::string requestJson(const std::string& command, const std::map<std::string, std::string>& parameters);
// "/QuorvixServer/hola.data?params=" + the encoded text.
std::string gameTarget(std::string_view json);

}  // namespace velmora::test
