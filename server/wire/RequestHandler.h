#pragma once
// Turns one parsed HTTP request into its answer: the game endpoint (envelope, then the rules),
// /healthz and /metrics, the files of the web root when one is served, and the 404/405/414
// answers. It knows nothing of sockets, so the
// transport calls it from any worker thread; it logs one line per game request and counts it.
// It refers to the service, the metrics and the logger, which outlive it.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/core/Service.h"
#include "server/wire/Envelope.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"
#include "server/wire/StaticFiles.h"

namespace velmora::server::wire {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// One answer as the transport writes it. The server's answers all have the same few header
// fields, so the transport writes them straight into a buffer it keeps per connection instead
// of building a general message with a field list for every request.
struct HttpAnswer {
  int status = 200;
  unsigned version = 11;  // the request's: 11 for HTTP/1.1, 10 for HTTP/1.0
  bool keepAlive = true;  // false: "Connection: close" (HTTP/1.1), and the connection ends
  const char* contentType = "application/json";
  const char* allow = nullptr;  // the Allow field of a 405 answer
  const char* cacheControl = "no-store";
  std::string etag;       // the ETag field when not empty
  bool headOnly = false;  // a HEAD answer: the header fields of headLength bytes, no body
  std::uint64_t headLength = 0;
  std::string body;

  // Appends the status line, the header fields and the body to out.
  void serialize(std::string& out) const;
};

class RequestHandler {
 public:
  static constexpr const char* kGamePath = "/QuorvixServer/hola.data";

  // webRoot, when not null, serves its files at every other path; it outlives the handler.
  RequestHandler(Service& service, Metrics& metrics, const Logger& logger, std::size_t targetLimit,
                 const StaticFiles* webRoot = nullptr);

  // Thread-safe. Blocks while the rules wait on the store.
  HttpAnswer handle(const HttpRequest& request);

  // How the transport had best answer a request, guessed from the raw target (right or wrong
  // only for speed: the answer is the same either way). now: at once, on the event loop (the
  // polls, the health check, the metrics, the web root's files). later: the other game
  // commands, through the asynchronous handle below: the reads among them are answered at
  // once, a write once the store has made it durable, and the event loop serves others
  // meanwhile. blocking: on a thread of its own, since a log-in or a registration spends a
  // long while checking or hashing its password.
  enum class Route { now, later, blocking };
  Route route(const HttpRequest& request) const;

  // Answers through answered: at once, on the calling thread (true), or once the store has
  // made the command's writes durable (false): then from another thread, through post, which
  // runs a job on the connection's own thread. The request need not outlive the call.
  using Post = std::function<void(std::function<void()>)>;
  using Answered = std::function<void(HttpAnswer)>;
  bool handle(const HttpRequest& request, Post post, Answered answered);

  // An answer for a request the transport could not read (too long, malformed); the
  // connection is closed after it.
  HttpAnswer transportError(int status, unsigned version, const char* message);

 private:
  // A game request between its envelope and its answer.
  struct GameCall {
    std::chrono::steady_clock::time_point started;
    unsigned version = 11;
    bool keepAlive = true;
    EnvelopeResult envelope;
    std::string_view command = "unknown";  // the label from the fixed list
  };
  GameCall startGame(const HttpRequest& request, std::string_view query);
  HttpAnswer finishGame(const GameCall& call, CommandResponse answer);
  HttpAnswer game(const HttpRequest& request, std::string_view query);
  HttpAnswer file(const HttpRequest& request, std::string_view path);
  HttpAnswer json(const HttpRequest& request, int status, std::string body);
  HttpAnswer text(const HttpRequest& request, int status, std::string body, const char* contentType);
  HttpAnswer text(unsigned version, bool keepAlive, int status, std::string body, const char* contentType);
  void logRequest(std::string_view command, const CommandResponse& answer, std::string_view reason,
                  std::chrono::nanoseconds latency) const;

  Service& service_;
  Metrics& metrics_;
  const Logger& logger_;
  std::size_t targetLimit_;
  const StaticFiles* webRoot_;
};

}  // namespace velmora::server::wire
