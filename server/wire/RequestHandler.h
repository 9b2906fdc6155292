#pragma once
// Turns one parsed HTTP request into its answer: the game endpoint (envelope, then the rules),
// /healthz and /metrics, the files of the web root when one is served, and the 404/405/414
// answers. It knows nothing of sockets, so the
// transport calls it from any worker thread; it logs one line per game request and counts it.
// It refers to the service, the metrics and the logger, which outlive it.

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/CommandTable.h"
#include "server/core/Service.h"
#include "server/wire/Envelope.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"
#include "server/wire/StaticFiles.h"
#include "server/wire/TrustedProxies.h"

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
  int retryAfter = 0;     // the Retry-After field (seconds) when above 0
  bool headOnly = false;  // a HEAD answer: the header fields of headLength bytes, no body
  std::uint64_t headLength = 0;
  std::string body;
  // A web root file's body instead of body: one buffer that every answer of that version of
  // the file shares, which the transport writes from where it is rather than copying it.
  std::shared_ptr<const std::string> sharedBody;
  std::string extraFields;  // further header fields, each ending in CRLF

  // The body, wherever it is kept.
  std::string_view content() const {
    return sharedBody ? std::string_view(*sharedBody) : std::string_view(body);
  }
  // Appends the status line and the header fields (up to the blank line) to out.
  void serializeHead(std::string& out) const;
  // Appends the whole answer, the body included, to out.
  void serialize(std::string& out) const;
};

class RequestHandler {
 public:
  static constexpr const char* kGamePath = "/QuorvixServer/hola.data";

  // webRoot, when not null, serves its files at every other path; it outlives the handler.
  // https: the transport serves HTTPS only, so the web root's answers tell browsers to keep to it.
  RequestHandler(Service& service, Metrics& metrics, const Logger& logger, std::size_t targetLimit,
                 const StaticFiles* webRoot = nullptr, bool https = false);

  // The fronts whose X-Forwarded-For names a game request's source (see TrustedProxies.h);
  // none unless set, before the first connection (each connection works its peer out once).
  void trustProxies(TrustedProxies proxies) { proxies_ = std::move(proxies); }
  // A connection's peer from its address, as the transport's form of handle takes it: worked
  // out once per connection, not for every request.
  Peer peer(const boost::asio::ip::address& address) const { return proxies_.peer(address); }

  // Thread-safe. Answers on the calling thread, waiting for whatever the request needs (tools
  // and fuzzers; the transport uses the form below). peer is the address the request came
  // from (unspecified: none known).
  HttpAnswer handle(const HttpRequest& request, const boost::asio::ip::address& peer = {}) {
    return answerHere(request, this->peer(peer));
  }

  // How the transport runs a request's steps away from the calling event loop.
  using Post = std::function<void(std::function<void()>)>;
  using Answered = std::function<void(HttpAnswer)>;
  struct Executors {
    Post loop;  // runs a job on the connection's own thread: answers made elsewhere come back here
    // Hands a job to the hashing pool, or refuses it (false) when the pool's queue is over its
    // bound: the request is then answered 503 at once.
    std::function<bool(std::function<void()>)> slow;
    // Hand /healthz and /metrics each to a thread of its own (both wait on the database, and a
    // metrics page held up by a lock must not fail the health checks), or refuse them (false)
    // when the one before is stuck there past its bound; empty: answered on the calling thread.
    std::function<bool(std::function<void()>)> health;
    std::function<bool(std::function<void()>)> metrics;
  };
  struct Dispatched {
    Execution execution = Execution::loop;  // where the request was sent, from its command's row
    bool atOnce = true;                     // answered before handle returned; else through loop
    // A poll not answered at once may be held until its game changes: the connection drops it
    // with dropHeldPoll when the client goes meanwhile.
    std::shared_ptr<HoldTicket> hold;
  };
  // Answers through answered. A game request is decoded first and runs on the executor that
  // its command's row names, whatever the spelling of its text: loop commands here (a poll
  // that ends a late game is answered once that is durable), write commands are checked here
  // and answered once the store has made them durable, slow ones on the hashing pool; both
  // then answer through executors.loop. /healthz and /metrics run on executors.health and .metrics and
  // answer through executors.loop too. Everything else is answered here. The request need not
  // outlive the call. peer is the connection's (see peer()); none known when left out.
  Dispatched handle(const HttpRequest& request, const Executors& executors, Answered answered,
                    const Peer& peer = {});

  // The client of a poll that handle() did not answer at once has closed its connection.
  void dropHeldPoll(const std::shared_ptr<HoldTicket>& ticket) { service_.dropHeldPoll(ticket); }

  // An answer for a request the transport could not read (too long, malformed); the
  // connection is closed after it.
  HttpAnswer transportError(int status, unsigned version, const char* message);

  // The answer to plain HTTP sent to a port that speaks HTTPS only, from the first bytes the
  // client sent: a browser's page request (GET or HEAD with a Host, asking for a page) is sent
  // to the same address over https:// with a 301; anything else, the game's own requests
  // among them, is answered 400 with the reason. The connection is closed after it.
  HttpAnswer plainHttpOnTlsPort(std::string_view firstBytes);

 private:
  // A game request between its envelope and its answer.
  struct GameCall {
    std::chrono::steady_clock::time_point started;
    unsigned version = 11;
    bool keepAlive = true;
    EnvelopeResult envelope;
    std::string_view command = "unknown";  // the label from the fixed list
  };
  GameCall startGame(const HttpRequest& request, std::string_view query, const Peer& peer);
  HttpAnswer finishGame(const GameCall& call, CommandResponse answer);
  // Runs the decoded command on this thread and answers at once, or hands its write to the
  // store and answers through post once it is durable. True when answered at once.
  bool runGame(GameCall call, const Post& post, const Answered& answered, std::shared_ptr<HoldTicket>* hold);
  // The command's answer, waiting for it; a failure of the rules' own code answers 500.
  CommandResponse run(const CommandRequest& request, std::string_view command);
  // The answer of /healthz (health) or of /metrics; both wait on the database.
  HttpAnswer check(bool health, unsigned version, bool keepAlive);
  // The first form of handle, with the peer worked out.
  HttpAnswer answerHere(const HttpRequest& request, const Peer& peer);
  HttpAnswer game(const HttpRequest& request, std::string_view query, const Peer& peer);
  HttpAnswer file(const HttpRequest& request, std::string_view path);
  // The web root's answer to request with the page's security fields.
  HttpAnswer fileAnswer(const HttpRequest& request, HttpAnswer answer) const;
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
  bool https_;
  TrustedProxies proxies_;
  // An X-Forwarded-For from a peer that is not a trusted front is ignored: said once in the
  // log, since behind a front left unnamed every client would share the front's address.
  mutable std::atomic<bool> untrustedForwardNoted_{false};
};

}  // namespace velmora::server::wire
