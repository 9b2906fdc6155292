#include "server/wire/RequestHandler.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "server/core/Answers.h"
#include "server/core/PollHolds.h"
#include "server/wire/Envelope.h"
#include "server/wire/HttpText.h"

namespace velmora::server::wire {

namespace http = boost::beast::http;

namespace {
constexpr std::string_view kServerName = "velmora-server";

void appendNumber(std::string& out, std::uint64_t value) {
  // Twenty digits are enough for the largest 64-bit value, 18446744073709551615. Digits come out
  // lowest first and are copied in reverse; the do-while makes 0 print as "0".
  char digits[20];
  std::size_t size = 0;
  do {
    digits[size++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (size > 0) out += digits[--size];
}

void appendNumber(std::string& out, std::int64_t value) {
  if (value < 0) {
    out += '-';
    // Negating the smallest value directly would overflow. Adding 1 first keeps it in range: -5
    // becomes 4, then 5, and the minimum becomes 2^63 - 1, then 2^63.
    appendNumber(out, static_cast<std::uint64_t>(-(value + 1)) + 1);
  } else {
    appendNumber(out, static_cast<std::uint64_t>(value));
  }
}

// Milliseconds with three decimals ("0.412"), rounded to the microsecond.
void appendMillis(std::string& out, std::chrono::nanoseconds latency) {
  auto count = latency.count() > 0 ? static_cast<std::uint64_t>(latency.count()) : 0;
  std::uint64_t micros = (count + 500) / 1000;
  appendNumber(out, micros / 1000);
  out += '.';
  std::uint64_t fraction = micros % 1000;
  out += static_cast<char>('0' + fraction / 100);
  out += static_cast<char>('0' + fraction / 10 % 10);
  out += static_cast<char>('0' + fraction % 10);
}

// The host of a Host field ("name", "name:port", "[v6]:port") when it is only that: a name or
// an IPv4 address of letters, digits, dots and hyphens, or an IPv6 address of hex digits and
// colons in brackets. Anything else never reaches a header field.
struct PageHost {
  std::string_view name;  // without the port; brackets kept for IPv6
  bool ipv6 = false;
  bool loopback = false;  // localhost, 127.0.0.0/8 or [::1]: the developer's own machine
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLoopbackV4(std::string_view name) {
  int parts = 0;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('.', at);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(at, end - at);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

std::optional<PageHost> pageHost(std::string_view field) {
  if (field.empty() || field.size() > 260) return std::nullopt;
  PageHost host;
  std::string_view rest;
  if (field.front() == '[') {
    std::size_t close = field.find(']');
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (char c : field.substr(1, close - 1)) {
      bool hex = isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':') return std::nullopt;
    }
    host.name = field.substr(0, close + 1);
    host.ipv6 = true;
    host.loopback = host.name == "[::1]";
    rest = field.substr(close + 1);
  } else {
    std::size_t colon = field.find(':');
    host.name = field.substr(0, colon);
    if (host.name.empty() || host.name.front() == '.' || host.name.front() == '-')
      return std::nullopt;
    for (char c : host.name) {
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !isDigit(c) && c != '.' && c != '-') return std::nullopt;
    }
    host.loopback = isLoopbackV4(host.name) || equalsNoCase(host.name, "localhost");
    rest = colon == std::string_view::npos ? std::string_view{} : field.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    for (char c : rest.substr(1)) {
      if (!isDigit(c)) return std::nullopt;
    }
  }
  return host;
}

// The game port of the page's own host beside 'self' (the page may come through a front on
// another port). A page on the developer's own machine may be pointed at any server by its
// ?server= link, so there every host's game port is allowed; an IPv6 host, which a source
// expression cannot name, keeps to 'self'.
void appendGameSources(std::string& out, const PageHost& page, bool https) {
  if (page.loopback) {
    out += " http://*:8080 https://*:8080";
    return;
  }
  if (page.ipv6) return;
  out += https ? " https://" : " http://";
  out += page.name;
  out += ":8080";
}
}  // namespace

void HttpAnswer::serializeHead(std::string& out) const {
  auto phrase = http::obsolete_reason(static_cast<http::status>(status));
  std::string_view reason(phrase.data(), phrase.size());
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  appendNumber(out, static_cast<std::uint64_t>(status));
  out += ' ';
  out += reason;
  out += "\r\nServer: ";
  out += kServerName;
  out += "\r\nContent-Type: ";
  out += contentType;
  out += "\r\nCache-Control: ";
  out += cacheControl;
  out += "\r\n";
  if (!etag.empty()) {
    out += "ETag: ";
    out += etag;
    out += "\r\n";
  }
  if (retryAfter > 0) {
    out += "Retry-After: ";
    appendNumber(out, static_cast<std::uint64_t>(retryAfter));
    out += "\r\n";
  }
  if (allow != nullptr) {
    out += "Allow: ";
    out += allow;
    out += "\r\n";
  }
  out += extraFields;
  if (status != 304) {  // a 304 has no body and describes the one the client kept
    out += "Content-Length: ";
    appendNumber(out, headOnly ? headLength : static_cast<std::uint64_t>(content().size()));
    out += "\r\n";
  }
  // HTTP/1.1 keeps a connection unless told otherwise; HTTP/1.0 closes it unless told so.
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

void HttpAnswer::serialize(std::string& out) const {
  serializeHead(out);
  if (!headOnly) out += content();
}

RequestHandler::RequestHandler(Service& service, Metrics& metrics, const Logger& logger,
                               std::size_t targetLimit, const StaticFiles* webRoot, bool https)
    : service_(service),
      metrics_(metrics),
      logger_(logger),
      targetLimit_(targetLimit),
      webRoot_(webRoot),
      https_(https) {}

HttpAnswer RequestHandler::text(const HttpRequest& request, int status, std::string body, const char* contentType) {
  return text(request.version(), request.keep_alive(), status, std::move(body), contentType);
}

// The other builders end here, and this is where the status is counted. Calling it twice for one
// answer, or changing the status afterwards, would make the response counter wrong.
HttpAnswer RequestHandler::text(unsigned version, bool keepAlive, int status, std::string body,
                                const char* contentType) {
  HttpAnswer answer;
  answer.status = status;
  answer.version = version;
  answer.keepAlive = keepAlive;
  answer.contentType = contentType;
  answer.body = std::move(body);
  metrics_.recordStatus(status);
  return answer;
}

HttpAnswer RequestHandler::json(const HttpRequest& request, int status, std::string body) {
  return text(request, status, std::move(body), "application/json");
}

HttpAnswer RequestHandler::transportError(int status, unsigned version, const char* message) {
  HttpAnswer response = text(version, false, status, errorBody(message), "application/json");
  logger_.info(std::string("request rejected status=") + std::to_string(status) + " reason=\"" + message + "\"");
  return response;
}

namespace {

bool isTargetChar(char c) { return c > ' ' && c < 0x7f; }

// The https:// address of a browser's page request sent in plain HTTP, from its request line
// and header fields as far as they came in the first read; nothing for any other request. The
// Host is taken only when it is a host as pageHost reads it, and the target only when every
// character is one that a target may hold, so that nothing the client wrote can end the
// Location field or begin another.
std::optional<std::string> httpsLocation(std::string_view head, std::size_t targetLimit) {
  const std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return std::nullopt;
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  if ((method != "GET" && method != "HEAD") || target.empty() || target.front() != '/' || target.size() > targetLimit)
    return std::nullopt;
  if (!std::all_of(target.begin(), target.end(), isTargetChar)) return std::nullopt;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == RequestHandler::kGamePath) return std::nullopt;  // the game's requests keep their 400
  std::string_view host;
  bool page = false;
  std::size_t at = lineEnd + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimmedField(field.substr(colon + 1));
    if (equalsNoCase(name, "host")) host = value;
    // What browsers send with a page they navigate to, and tools do not.
    if (equalsNoCase(name, "upgrade-insecure-requests") && value == "1") page = true;
    if (equalsNoCase(name, "sec-fetch-mode") && value == "navigate") page = true;
    if (equalsNoCase(name, "accept") && value.find("text/html") != std::string_view::npos)
      page = true;
  }
  if (!page || !pageHost(host)) return std::nullopt;
  return "https://" + std::string(host) + std::string(target);
}

}  // namespace

HttpAnswer RequestHandler::plainHttpOnTlsPort(std::string_view firstBytes) {
  std::optional<std::string> location = httpsLocation(firstBytes, targetLimit_);
  if (!location) return transportError(400, 11, "This server speaks HTTPS only: use an https:// address.");
  HttpAnswer response = text(11, false, 301, "", "text/plain; charset=utf-8");
  response.extraFields = "Location: " + *location + "\r\n";
  logger_.debug("request route=plain-http status=301");
  return response;
}

RequestHandler::Dispatched RequestHandler::handle(const HttpRequest& request, const Executors& executors,
                                                 Answered answered, const Peer& peer) {
  Dispatched dispatched;
  std::string_view target(request.target().data(), request.target().size());
  std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const bool health = path == "/healthz";
  const auto& checks = health ? executors.health : executors.metrics;
  if (checks && target.size() <= targetLimit_ && request.method() == http::verb::get &&
      (health || path == "/metrics")) {
    // Both ask the database (a round trip, or a count that a lock can hold up): never on a loop.
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();
    const bool taken = checks([this, version, keepAlive, health, post = executors.loop, answered]() {
      post([answered, answer = check(health, version, keepAlive)]() mutable {
        answered(std::move(answer));
      });
    });
    if (taken) {
      dispatched.atOnce = false;
    } else {
      logger_.warn(std::string("request route=") + (health ? "healthz" : "metrics") +
                   " status=503 reason=\"the check before it is still waiting on the database\"");
      answered(text(version, keepAlive, 503, "unavailable\n", "text/plain; charset=utf-8"));
    }
    return dispatched;
  }
  if (target.size() > targetLimit_ || path != kGamePath || request.method() != http::verb::get) {
    answered(answerHere(request, peer));
    return dispatched;
  }
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  GameCall call = startGame(request, query, peer);
  if (!call.envelope.ok) {
    answered(finishGame(call, {}));
    return dispatched;
  }
  // The executor comes from the command as the envelope decoded it: a name spelled with
  // percent escapes or JSON escapes is the same command and runs where its row says.
  const CommandRow* row = findCommand(call.envelope.request.command);
  if (row != nullptr) dispatched.execution = row->execution;
  if (dispatched.execution != Execution::slow) {
    dispatched.atOnce = runGame(std::move(call), executors.loop, answered, &dispatched.hold);
    return dispatched;
  }
  auto shared = std::make_shared<GameCall>(std::move(call));
  const bool taken = executors.slow([this, shared, post = executors.loop, answered]() mutable {
    CommandResponse response = run(shared->envelope.request, shared->command);
    shared->envelope.request = {};
    post([this, shared, answered = std::move(answered), response = std::move(response)]() mutable {
      answered(finishGame(*shared, std::move(response)));
    });
  });
  if (taken) {
    dispatched.atOnce = false;
  } else {
    answered(finishGame(*shared, overloaded("hashing")));
  }
  return dispatched;
}

bool RequestHandler::runGame(GameCall call, const Post& post, const Answered& answered,
                             std::shared_ptr<HoldTicket>* hold) {
  Service::Started started = service_.start(call.envelope.request);
  if (started.answer) {
    answered(finishGame(call, std::move(*started.answer)));
    return true;
  }
  // A poll may be held until its game changes: its connection may want to drop it.
  if (call.command == "getGameData") *hold = std::make_shared<HoldTicket>();
  // The answer comes from the store's writer thread (or the thread that ended a held poll):
  // the log line, the metrics and the answer itself are made on the connection's own thread.
  call.envelope.request = {};
  service_.finish(
      std::move(started.write),
      [this, call = std::move(call), post, answered](CommandResponse response) mutable {
        post([this, call = std::move(call), answered = std::move(answered), response = std::move(response)]() mutable {
          answered(finishGame(call, std::move(response)));
        });
      },
      *hold);
  return false;
}

CommandResponse RequestHandler::run(const CommandRequest& request, std::string_view command) {
  try {
    return service_.handle(request);
  } catch (const std::exception& error) {
    logger_.error(std::string("command ") + std::string(command) + " failed: " + error.what());
    CommandResponse answer;
    answer.status = 500;
    answer.outcome = Outcome::error;
    answer.body = errorBody("The server could not answer. Try again.");
    return answer;
  }
}

HttpAnswer RequestHandler::answerHere(const HttpRequest& request, const Peer& peer) {
  std::string_view target(request.target().data(), request.target().size());
  if (target.size() > targetLimit_) {
    HttpAnswer response = json(request, 414, errorBody("The request line is too long."));
    response.keepAlive = false;
    logger_.info("request rejected status=414 reason=\"request line too long\"");
    return response;
  }
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

  bool known = path == kGamePath || path == "/healthz" || path == "/metrics";
  if (!known && webRoot_ != nullptr) return file(request, path);
  if (!known) {
    // The raw target is never logged: a misdirected request may still carry a password digest.
    logger_.debug("request route=other status=404");
    return json(request, 404, errorBody("Not found."));
  }
  if (request.method() != http::verb::get) {
    HttpAnswer response = json(request, 405, errorBody("Only GET is served here."));
    response.allow = "GET";
    logger_.debug("request route=known status=405");
    return response;
  }

  if (path == "/healthz" || path == "/metrics") {
    return check(path == "/healthz", request.version(), request.keep_alive());
  }
  return game(request, query, peer);
}

// Takes the version and keep-alive flag instead of the request, because it may run on another
// thread after the request is gone.
HttpAnswer RequestHandler::check(bool health, unsigned version, bool keepAlive) {
  if (health) {
    // Starts as false, so an exception from the service counts as unhealthy and gives 503.
    bool healthy = false;
    try {
      healthy = service_.healthy();
    } catch (const std::exception& error) {
      logger_.error(std::string("health check failed: ") + error.what());
    }
    logger_.debug(std::string("request route=healthz status=") + (healthy ? "200" : "503"));
    return healthy ? text(version, keepAlive, 200, "ok\n", "text/plain; charset=utf-8")
                   : text(version, keepAlive, 503, "unavailable\n", "text/plain; charset=utf-8");
  }
  Gauges gauges;
  bool healthy = false;
  try {
    healthy = service_.healthy();
    // Read only when the store has just answered; otherwise the page is rendered with a default
    // Gauges.
    if (healthy) gauges = service_.gauges();
  } catch (const std::exception& error) {
    logger_.error(std::string("reading the gauges failed: ") + error.what());
  }
  logger_.debug("request route=metrics status=200");
  // Answers 200 even when the store is down, so the counters still reach the scraper and
  // velmora_store_up reports the failure. The page is rendered before text counts this answer, so
  // it does not include itself.
  return text(version, keepAlive, 200, metrics_.render(gauges, healthy), "text/plain; version=0.0.4; charset=utf-8");
}

HttpAnswer RequestHandler::file(const HttpRequest& request, std::string_view path) {
  bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get) {
    HttpAnswer response = json(request, 405, errorBody("Only GET and HEAD are served here."));
    response.allow = "GET, HEAD";
    logger_.debug("request route=file status=405");
    return fileAnswer(request, std::move(response));
  }
  auto match = request.find(http::field::if_none_match);
  std::string_view validator;
  if (match != request.end()) validator = std::string_view(match->value().data(), match->value().size());
  auto accept = request.find(http::field::accept_encoding);
  std::string_view acceptEncoding;
  if (accept != request.end()) {
    acceptEncoding = std::string_view(accept->value().data(), accept->value().size());
  }
  // One look at the folder: the body is read only for a GET whose client does not hold it.
  StaticFile found = webRoot_->find(path, !head, acceptEncoding, validator);
  bool fresh = found.status == StaticFile::Status::found && !validator.empty() && validator == found.etag;
  if (found.status == StaticFile::Status::missing) {
    logger_.debug("request route=file status=404");
    return fileAnswer(request, json(request, 404, errorBody("Not found.")));
  }
  if (found.status == StaticFile::Status::busy) {
    // The files' buffers in flight are at their bound (slow readers of large files): a
    // prompt refusal keeps the process's size where it is, and the browser asks again.
    HttpAnswer response = json(request, 503, errorBody("The server is busy: try again in a moment."));
    response.retryAfter = 1;
    logger_.debug("request route=file status=503");
    return fileAnswer(request, std::move(response));
  }
  HttpAnswer answer = text(request, fresh ? 304 : 200, std::string(), found.contentType);
  answer.sharedBody = std::move(found.body);
  // The page's files keep their names from build to build, so a browser may keep them but
  // asks each time whether they changed; an unchanged file costs a 304 without its body.
  answer.cacheControl = "no-cache";
  answer.etag = std::move(found.etag);
  answer.headOnly = head;
  answer.headLength = found.size;
  // Which form answers depends on the request's Accept-Encoding: a cache keeps one per value.
  if (!fresh && found.contentEncoding != nullptr) {
    answer.extraFields += "Content-Encoding: ";
    answer.extraFields += found.contentEncoding;
    answer.extraFields += "\r\n";
  }
  answer.extraFields += "Vary: Accept-Encoding\r\n";
  logger_.debug(fresh ? "request route=file status=304" : "request route=file status=200");
  return fileAnswer(request, std::move(answer));
}

HttpAnswer RequestHandler::fileAnswer(const HttpRequest& request, HttpAnswer answer) const {
  auto host = request.find(http::field::host);
  std::optional<PageHost> page;
  if (host != request.end()) page = pageHost({host->value().data(), host->value().size()});
  std::string& out = answer.extraFields;
  out += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  // What the page loads: its own scripts and styles (none inline), the module compiled from
  // velmora.wasm, its fonts, icons, manifest and service worker, all from this origin; its
  // game requests go to port 8080 of its own host (see connectSources). Nothing may frame it.
  out += "Content-Security-Policy: default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self'; img-src 'self'; font-src 'self'; manifest-src 'self'; worker-src 'self'; "
         "connect-src 'self'";
  if (page) appendGameSources(out, *page, https_);
  out += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
  if (https_) out += "Strict-Transport-Security: max-age=31536000\r\n";
  return answer;
}

RequestHandler::GameCall RequestHandler::startGame(const HttpRequest& request, std::string_view query,
                                                  const Peer& peer) {
  GameCall call;
  call.started = std::chrono::steady_clock::now();
  call.version = request.version();
  call.keepAlive = request.keep_alive();
  call.envelope = decodeQuery(query);
  if (call.envelope.ok) {
    auto authorization = request.find(http::field::authorization);
    if (authorization != request.end()) {
      call.envelope.request.bearerToken = bearerToken({authorization->value().data(), authorization->value().size()});
    }
    // Only names from the fixed list reach the log and the metrics, never the request's own text.
    call.command = Metrics::commandLabel(call.envelope.request.command);
    call.envelope.request.source = proxies_.sourceOf(request, peer);
    if (!untrustedForwardNoted_.load(std::memory_order_relaxed) && !peer.trusted &&
        request.find(TrustedProxies::kForwardedFor) != request.end() &&
        !untrustedForwardNoted_.exchange(true)) {
      logger_.warn("a game request carries X-Forwarded-For from a peer that --trusted-proxy does not name: "
                   "the header is ignored, and the peer's own address is counted (said once)");
    }
  }
  return call;
}

HttpAnswer RequestHandler::finishGame(const GameCall& call, CommandResponse answer) {
  if (!call.envelope.ok) {
    answer.status = 400;
    answer.outcome = Outcome::badRequest;
    answer.body = errorBody(call.envelope.error);
  }
  auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - call.started);
  metrics_.recordCommand(call.command, answer.outcome, latency);
  if (!answer.overloadedQueue.empty()) metrics_.recordOverload(answer.overloadedQueue);
  // The rules' own reason (never a digest or a token), or the envelope's fixed text.
  if (logger_.enabled(LogLevel::info)) {
    logRequest(call.command, answer, call.envelope.ok ? answer.detail : call.envelope.error, latency);
  }
  HttpAnswer http = text(call.version, call.keepAlive, answer.status, std::move(answer.body), "application/json");
  http.retryAfter = answer.retryAfterSeconds;
  return http;
}

HttpAnswer RequestHandler::game(const HttpRequest& request, std::string_view query, const Peer& peer) {
  GameCall call = startGame(request, query, peer);
  CommandResponse answer;
  if (call.envelope.ok) answer = run(call.envelope.request, call.command);
  return finishGame(call, std::move(answer));
}

void RequestHandler::logRequest(std::string_view command, const CommandResponse& answer, std::string_view reason,
                                std::chrono::nanoseconds latency) const {
  // Composed in a buffer that each worker thread keeps from request to request.
  thread_local std::string line;
  line.clear();
  line += "request command=";
  line += command;
  line += " outcome=";
  line += outcomeName(answer.outcome);
  line += " status=";
  appendNumber(line, static_cast<std::int64_t>(answer.status));
  line += " latency_ms=";
  appendMillis(line, latency);
  line += " game=";
  appendNumber(line, answer.gameId);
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

}  // namespace velmora::server::wire
