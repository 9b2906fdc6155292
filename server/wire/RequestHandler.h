#pragma once
// Turns one parsed HTTP request into its answer: the game endpoint (envelope, then the rules),
// /healthz and /metrics, and the 404/405/414 answers. It knows nothing of sockets, so the
// transport calls it from any worker thread; it logs one line per game request and counts it.
// It refers to the service, the metrics and the logger, which outlive it.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>

#include "server/core/Service.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"

namespace velmora::server::wire {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

class RequestHandler {
 public:
  static constexpr const char* kGamePath = "/QuorvixServer/hola.data";

  RequestHandler(Service& service, Metrics& metrics, const Logger& logger, std::size_t targetLimit);

  // Thread-safe. Blocks while the rules wait on the store.
  HttpResponse handle(const HttpRequest& request);

  // An answer for a request the transport could not read (too long, malformed); the
  // connection is closed after it.
  HttpResponse transportError(int status, unsigned version, const char* message);

 private:
  HttpResponse game(const HttpRequest& request, std::string_view query);
  HttpResponse json(const HttpRequest& request, int status, std::string body);
  HttpResponse text(const HttpRequest& request, int status, std::string body, const char* contentType);

  Service& service_;
  Metrics& metrics_;
  const Logger& logger_;
  std::size_t targetLimit_;
};

}  // namespace velmora::server::wire
