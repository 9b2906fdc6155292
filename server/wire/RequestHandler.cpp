#include "server/wire/RequestHandler.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <exception>
#include <string>

#include "server/wire/Envelope.h"

namespace velmora::server::wire {

namespace http = boost::beast::http;

namespace {
constexpr const char* kServerName = "velmora-server";

std::string formatMillis(std::chrono::nanoseconds latency) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(latency).count());
  return text;
}
}  // namespace

RequestHandler::RequestHandler(Service& service, Metrics& metrics, const Logger& logger, std::size_t targetLimit)
    : service_(service), metrics_(metrics), logger_(logger), targetLimit_(targetLimit) {}

HttpResponse RequestHandler::text(const HttpRequest& request, int status, std::string body, const char* contentType) {
  HttpResponse response{static_cast<http::status>(status), request.version()};
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, contentType);
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  metrics_.recordStatus(status);
  return response;
}

HttpResponse RequestHandler::json(const HttpRequest& request, int status, std::string body) {
  return text(request, status, std::move(body), "application/json");
}

HttpResponse RequestHandler::transportError(int status, unsigned version, const char* message) {
  HttpRequest request{http::verb::get, "/", version};
  HttpResponse response = json(request, status, errorBody(message));
  response.keep_alive(false);
  logger_.info(std::string("request rejected status=") + std::to_string(status) + " reason=\"" + message + "\"");
  return response;
}

HttpResponse RequestHandler::handle(const HttpRequest& request) {
  std::string_view target(request.target().data(), request.target().size());
  if (target.size() > targetLimit_) {
    HttpResponse response = json(request, 414, errorBody("The request line is too long."));
    response.keep_alive(false);
    logger_.info("request rejected status=414 reason=\"request line too long\"");
    return response;
  }
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

  bool known = path == kGamePath || path == "/healthz" || path == "/metrics";
  if (!known) {
    // The raw target is never logged: a misdirected request may still carry a password digest.
    logger_.debug("request route=other status=404");
    return json(request, 404, errorBody("Not found."));
  }
  if (request.method() != http::verb::get) {
    HttpResponse response = json(request, 405, errorBody("Only GET is served here."));
    response.set(http::field::allow, "GET");
    logger_.debug("request route=known status=405");
    return response;
  }

  if (path == "/healthz") {
    bool healthy = false;
    try {
      healthy = service_.healthy();
    } catch (const std::exception& error) {
      logger_.error(std::string("health check failed: ") + error.what());
    }
    logger_.debug(std::string("request route=healthz status=") + (healthy ? "200" : "503"));
    return healthy ? text(request, 200, "ok\n", "text/plain; charset=utf-8")
                   : text(request, 503, "unavailable\n", "text/plain; charset=utf-8");
  }
  if (path == "/metrics") {
    Gauges gauges;
    bool healthy = false;
    try {
      healthy = service_.healthy();
      if (healthy) gauges = service_.gauges();
    } catch (const std::exception& error) {
      logger_.error(std::string("reading the gauges failed: ") + error.what());
    }
    logger_.debug("request route=metrics status=200");
    return text(request, 200, metrics_.render(gauges, healthy), "text/plain; version=0.0.4; charset=utf-8");
  }
  return game(request, query);
}

HttpResponse RequestHandler::game(const HttpRequest& request, std::string_view query) {
  auto started = std::chrono::steady_clock::now();
  EnvelopeResult envelope = decodeQuery(query);
  CommandResponse answer;
  if (!envelope.ok) {
    answer.status = 400;
    answer.outcome = "bad_request";
    answer.body = errorBody(envelope.error);
  } else {
    auto authorization = request.find(http::field::authorization);
    if (authorization != request.end()) {
      envelope.request.bearerToken = bearerToken({authorization->value().data(), authorization->value().size()});
    }
    try {
      answer = service_.handle(envelope.request);
    } catch (const std::exception& error) {
      logger_.error(std::string("command ") + std::string(Metrics::commandLabel(envelope.request.command)) +
                    " failed: " + error.what());
      answer = CommandResponse{};
      answer.status = 500;
      answer.outcome = "error";
      answer.body = errorBody("The server could not answer. Try again.");
    }
  }
  auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // Only names from the fixed list reach the log and the metrics, never the request's own text.
  std::string_view command = envelope.ok ? Metrics::commandLabel(envelope.request.command) : "unknown";
  metrics_.recordCommand(command, answer.outcome, latency);
  if (logger_.enabled(LogLevel::info)) {
    std::string line = "request command=";
    line += command;
    line += " outcome=";
    line += answer.outcome;
    line += " status=";
    line += std::to_string(answer.status);
    line += " latency_ms=";
    line += formatMillis(latency);
    line += " game=";
    line += std::to_string(answer.gameId);
    // The rules' own reason (never a digest or a token), or the envelope's fixed text.
    std::string reason = envelope.ok ? answer.detail : envelope.error;
    if (!reason.empty()) {
      line += " reason=\"";
      for (char c : reason.substr(0, 200)) {
        if (c == '"' || c == '\\') line += '\\';
        line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
      }
      line += '"';
    }
    logger_.info(line);
  }
  return json(request, answer.status, std::move(answer.body));
}

}  // namespace velmora::server::wire
