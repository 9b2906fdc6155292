#include "server/wire/HttpServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/BoundedPool.h"
#include "server/core/PollHolds.h"
#include "server/wire/ConnectionStream.h"
#include "server/wire/HttpText.h"
#include "server/wire/TlsHandshakePool.h"

namespace velmora::server::wire {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class Session;

// The open connections, shared by the server and its sessions. It outlives the server's
// io_context, whose destruction may still destroy sessions after a forced stop.
struct SessionRegistry {
  std::mutex mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool stopping = false;
  std::function<void()> onDrained;  // called once the last session ends during a stop

  void add(Session* session, std::weak_ptr<Session> weak) {
    std::lock_guard lock(mutex);
    sessions.emplace(session, std::move(weak));
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return sessions.size();
  }
  void remove(Session* session) {
    std::function<void()> drained;
    {
      std::lock_guard lock(mutex);
      sessions.erase(session);
      if (stopping && sessions.empty()) drained = onDrained;
    }
    if (drained) drained();
  }
};

// A request's body is framed by Content-Length or by the chunked coding alone: any other
// Transfer-Encoding, a list of them or a repeated field is refused.
bool acceptableTransferEncoding(const http::request<http::string_body>& request) {
  auto [first, last] = request.equal_range(http::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  return equalsNoCase(trimmedField({first->value().data(), first->value().size()}), "chunked");
}

bool quietError(const beast::error_code& error) {
  return error == asio::error::operation_aborted || error == beast::error::timeout || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == http::error::end_of_stream || error == http::error::partial_message ||
         error == asio::ssl::error::stream_truncated;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(HttpServerOptions options, RequestHandler& handler, const Logger& logger,
       std::function<void()> tick)
      : options_(std::move(options)),
        handler_(handler),
        logger_(logger),
        tick_(std::move(tick)),
        contexts_(makeContexts(options_.threads)),
        acceptor_(*contexts_.front()),
        signals_(*contexts_.front(), SIGINT, SIGTERM),
        tickTimer_(*contexts_.front()),
        sweepTimer_(*contexts_.front()),
        acceptTimer_(*contexts_.front()),
        graceTimer_(*contexts_.front()),
        registry_(std::make_shared<SessionRegistry>()),
        storePool_(options_.storeThreads, options_.storeQueueWait),  // none when 0: every request is answered on its loop
        healthPool_(options_.storeThreads > 0 ? 1 : 0, kCheckQueueWait),
        metricsPool_(options_.storeThreads > 0 ? 1 : 0, kCheckQueueWait) {
    if (!options_.tls) return;
    const unsigned handshakeThreads =
        options_.handshakeThreads > 0 ? options_.handshakeThreads : std::max(1u, options_.threads / 2);
    handshakes_ = std::make_unique<TlsHandshakePool>(handshakeThreads, options_.handshakeLimit);
    tls_ = ConnectionStream::Tls{options_.tls->native_handle(), handshakes_.get()};
  }

  std::string listen();
  void run();
  void stop() { asio::post(*contexts_.front(), [this] { beginStop("stop requested"); }); }

  // Reports a failed step of the transport; the ordinary ends of a connection stay out of the
  // log unless it is at debug level.
  void fail(const beast::error_code& error, const char* what, LogLevel level = LogLevel::warn) const {
    logger_.log(quietError(error) ? LogLevel::debug : level, std::string(what) + ": " + error.message());
  }

  const HttpServerOptions& options() const { return options_; }
  RequestHandler& handler() { return handler_; }
  BoundedPool& storePool() { return storePool_; }
  BoundedPool& healthPool() { return healthPool_; }
  BoundedPool& metricsPool() { return metricsPool_; }
  // What each connection needs of the port's TLS; null on a plain HTTP port.
  const ConnectionStream::Tls* tls() const { return tls_ ? &*tls_ : nullptr; }
  bool stopping() const { return stopping_.load(); }
  const std::shared_ptr<SessionRegistry>& registry() const { return registry_; }

  // Answers that other threads will hand to the connections' loops: the loops' contexts are
  // kept until the last of them has been handed over (a connection whose answer then finds its
  // loop stopped is closed as the context goes).
  void replyExpected() { repliesExpected_.fetch_add(1); }
  void replyHandedOver() {
    if (repliesExpected_.fetch_sub(1) != 1) return;
    std::lock_guard lock(repliesMutex_);
    repliesDone_.notify_all();
  }
  ~Impl() {
    std::unique_lock lock(repliesMutex_);
    repliesDone_.wait(lock, [this] { return repliesExpected_.load() == 0; });
  }

 private:
  void do_accept();
  void on_accept(beast::error_code error, ConnectionStream::Socket socket);
  void do_tick();
  // Every connection's read and write time-outs are checked this often (so a time-out ends
  // within a second after it is due).
  static constexpr std::chrono::milliseconds kSweepInterval{1000};
  void do_sweep();
  void on_tick(beast::error_code error);
  void handBackMemory();
  void do_wait_signal();
  void on_signal(beast::error_code error, int signal);
  void beginStop(const char* reason);
  void on_drained();
  void stopAll() {
    for (auto& context : contexts_) context->stop();
  }

  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned threads) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (unsigned i = 0; i < std::max(threads, 1u) + 1; ++i)
      contexts.push_back(std::make_unique<asio::io_context>(1));
    return contexts;
  }

  HttpServerOptions options_;
  RequestHandler& handler_;
  const Logger& logger_;
  std::function<void()> tick_;
  // One io_context per thread, each run by that thread alone. The first holds the acceptor, the
  // timers and the signals and serves no connection, so that the server's own steps (the timed
  // rules wait on the database) never hold up a request, and never overlap. Each of the others
  // belongs to a worker thread: a connection stays on one, so its steps need no strand and the
  // threads share no queue.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::size_t nextContext_ = 0;  // round-robin choice of a new connection's thread
  // The most connections open since memory was last handed back (see handBackMemory).
  std::size_t connectionPeak_ = 0;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer tickTimer_;
  asio::steady_timer sweepTimer_;  // the connections' time-outs, also while a stop drains them
  asio::steady_timer acceptTimer_;
  asio::steady_timer graceTimer_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> tickRunning_{false};
  std::shared_ptr<SessionRegistry> registry_;
  std::atomic<int> repliesExpected_{0};
  std::mutex repliesMutex_;
  std::condition_variable repliesDone_;
  // The hashing pool (the password checks, the timed rules); destroyed first: its last jobs may
  // still post to the contexts.
  BoundedPool storePool_;
  // The threads of /healthz and of /metrics, which wait on the database: a health check that
  // has waited a second already fails the front's (half a second), so one queued behind it is
  // answered 503 at once. Destroyed first, for the same reason.
  static constexpr std::chrono::milliseconds kCheckQueueWait{1000};
  BoundedPool healthPool_;
  BoundedPool metricsPool_;
  // The handshake threads of an HTTPS port; destroyed first: a step's outcome is posted back to
  // its connection's loop.
  std::unique_ptr<TlsHandshakePool> handshakes_;
  std::optional<ConnectionStream::Tls> tls_;
};

namespace {

// One connection: reads a request, has the handler answer it, writes the answer and reads the
// next while the client keeps the connection alive. All of its steps run on the one thread of
// its io_context.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ConnectionStream::Socket&& socket, HttpServer::Impl& server)
      : stream_(std::move(socket), server.tls()),
        server_(server),
        registry_(server.registry()),
        executors_(makeExecutors(stream_.get_executor().context(), server)) {}
  ~Session() { registry_->remove(this); }

  void start() {
    // The peer stays the same for the connection's life: asked of the kernel, and made the key
    // the rules count it by, once, not for every request.
    beast::error_code unknownPeer;  // a peer already gone: counted as none known
    peer_ = server_.handler().peer(stream_.socket().remote_endpoint(unknownPeer).address());
    registry_->add(this, weak_from_this());
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(stream_.speaksTls() ? &Session::do_handshake : &Session::do_read,
                                             shared_from_this()));
  }

  // During a stop: an idle connection is closed at once; one that has received any part of a
  // request finishes it and is closed after the answer.
  void shutdown() { asio::post(stream_.get_executor(), beast::bind_front_handler(&Session::on_shutdown, shared_from_this())); }

  // Since when the connection has waited for its next request, idle or with part of it
  // received; nothing while a request is being answered. Read from other threads to pick the
  // connection to give up: a client that trickles a request in has waited since its first
  // byte, so it ranks with the keep-alive connections that have been idle as long.
  std::optional<std::chrono::steady_clock::time_point> idleSince() const {
    std::int64_t ticks = idleSince_.load(std::memory_order_relaxed);
    if (ticks == kBusy) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
  }
  // Makes room for a new connection: closed on its own thread, whatever part of a request it
  // has received (one whose request has arrived whole meanwhile is closed after its answer).
  // False when another caller has claimed it already, or it is answering a request.
  bool claimForClosing() {
    std::int64_t ticks = idleSince_.load(std::memory_order_relaxed);
    if (ticks == kBusy || !idleSince_.compare_exchange_strong(ticks, kBusy)) return false;
    asio::post(stream_.get_executor(), beast::bind_front_handler(&Session::on_evicted, shared_from_this()));
    return true;
  }

  // The time-outs of every connection are kept by one sweep of the server's (once a second)
  // instead of a timer armed and cancelled around each read and write: true when the step
  // under way (the handshake, reading a request, writing an answer, the TLS close) has passed
  // its deadline; the sweep then hands the connection expire() on its own thread.
  bool expired(std::chrono::steady_clock::time_point now) const {
    return deadline_.load(std::memory_order_relaxed) <= now.time_since_epoch().count();
  }
  void expire() { asio::post(stream_.get_executor(), beast::bind_front_handler(&Session::on_expired, shared_from_this())); }

 private:
  // On a TLS port the first bytes tell a TLS client (a handshake record) from one that speaks
  // plain HTTP, which is answered in plain HTTP and closed rather than left to time out.
  void do_handshake() {
    if (server_.stopping()) return do_close();
    const auto now = std::chrono::steady_clock::now();
    expireAt(now + server_.options().readTimeout);
    reading_ = true;
    idleSince_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    stream_.socket().async_read_some(buffer_.prepare(kFirstRead),
                                  beast::bind_front_handler(&Session::on_first_bytes, shared_from_this()));
  }

  void on_first_bytes(beast::error_code error, std::size_t got) {
    reading_ = false;
    if (error) {
      idleSince_.store(kBusy, std::memory_order_relaxed);
      return server_.fail(error, "read");
    }
    buffer_.commit(got);
    constexpr unsigned char kHandshakeRecord = 0x16;
    if (static_cast<const unsigned char*>(buffer_.data().data())[0] != kHandshakeRecord) {
      idleSince_.store(kBusy, std::memory_order_relaxed);
      const auto* first = static_cast<const char*>(buffer_.data().data());
      HttpAnswer answer = server_.handler().plainHttpOnTlsPort(std::string_view(first, buffer_.size()));
      buffer_.clear();
      return do_write(answer);
    }
    // A handshake still waits on the client as a half-sent request does: it keeps its place
    // among the connections that may be closed to make room, ranked from its first byte.
    handshaking_ = true;
    stream_.async_handshake(buffer_.data(), beast::bind_front_handler(&Session::on_handshake, shared_from_this()));
  }

  void on_handshake(beast::error_code error, std::size_t used) {
    handshaking_ = false;
    idleSince_.store(kBusy, std::memory_order_relaxed);
    // Until the handshake ends the client sends nothing but its hello, all of it used here.
    buffer_.consume(used);
    // A client that refuses the certificate, or a scanner, is the client's affair: not a warning.
    if (error) return server_.fail(error, "TLS handshake", LogLevel::info);
    do_read();
  }

  void do_read() {
    if (server_.stopping() && buffer_.size() == 0) return do_close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options().headerLimit));
    parser_->body_limit(server_.options().bodyLimit);
    const auto now = std::chrono::steady_clock::now();
    expireAt(now + server_.options().readTimeout);
    reading_ = true;
    idleSince_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code error, std::size_t) {
    reading_ = false;
    expireAt(std::nullopt);  // the request is being answered: no time-out until its write
    idleSince_.store(kBusy, std::memory_order_relaxed);
    if (error == http::error::end_of_stream) return do_close();
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      // The parser fills in the target once the request line is complete: without one, the
      // request line itself is the long part.
      bool lineEnded = parser_ && !parser_->get().target().empty();
      return reject(lineEnded ? 431 : 414, lineEnded ? "The request header is too large." : "The request line is too long.");
    }
    if (error == http::error::body_limit) return reject(413, "A GET request carries no body.");
    if (error.category() == http::make_error_code(http::error::end_of_stream).category() &&
        error != http::error::partial_message) {
      return reject(400, "The HTTP request is malformed.");
    }
    if (error) return server_.fail(error, "read");
    if (!acceptableTransferEncoding(parser_->get())) {
      // A coding the parser does not frame leaves the body's end unknown: what follows would be
      // read as a request of its own, as a front may not see it.
      return reject(400, "The request's Transfer-Encoding is not supported.");
    }

    // The handler decodes the request and picks its executor. An answer made on another thread
    // (a write once durable, a log-in from the hashing pool) is written on this connection's
    // own thread; the connection reads nothing else meanwhile, and the loop serves the others.
    server_.replyExpected();
    const RequestHandler::Dispatched dispatched =
        server_.handler().handle(parser_->get(), executors_,
                                 [self = shared_from_this()](HttpAnswer answer) { self->answered(std::move(answer)); },
                                 peer_);
    // The handler has taken what it needs: the header fields go back to this thread's allocator
    // now rather than when the next request begins, so that the requests the loop reads while a
    // write is on its way to the store reuse their memory.
    parser_.reset();
    if (dispatched.atOnce) {
      server_.replyHandedOver();
    } else if (dispatched.hold) {
      watchWhileHeld(std::move(dispatched.hold));
    }
  }

  // A poll may wait seconds for its game to change: a client that closes its connection
  // meanwhile drops it, rather than keep its place among the held polls until its time is up.
  // The client sends nothing while its poll is out, so the socket turning readable with
  // nothing to read is the connection's end (a request sent ahead of the answer stops the
  // watch: the connection is then left to the answer).
  void watchWhileHeld(std::shared_ptr<HoldTicket> ticket) {
    held_ = std::move(ticket);
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this(), ticket = held_](beast::error_code error) {
                                  if (self->held_ != ticket) return;  // answered meanwhile
                                  beast::error_code ignored;
                                  if (!error && self->stream_.socket().available(ignored) > 0 && !ignored) return;
                                  self->held_.reset();
                                  self->server_.handler().dropHeldPoll(ticket);
                                });
  }

  void answered(HttpAnswer answer) {
    if (held_) {
      // The watch is the only step pending on the socket while a poll is out.
      held_.reset();
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
    }
    if (server_.stopping() || evicted_) answer.keepAlive = false;
    do_write(answer);
  }

  void reject(int status, const char* message) {
    unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    do_write(server_.handler().transportError(status, version, message));
  }

  void do_write(const HttpAnswer& answer) {
    // The connection's output buffer keeps its memory from answer to answer.
    output_.clear();
    expireAt(std::chrono::steady_clock::now() + server_.options().writeTimeout);
    auto written = beast::bind_front_handler(&Session::on_write, shared_from_this(), !answer.keepAlive);
    if (answer.sharedBody && !answer.headOnly) {
      // A web root file goes out from the one buffer that every answer of its version shares:
      // a slow reader holds a reference to it, not a copy of its own.
      answer.serializeHead(output_);
      body_ = answer.sharedBody;
      const std::array<asio::const_buffer, 2> buffers{asio::buffer(output_), asio::buffer(*body_)};
      return asio::async_write(stream_, buffers, std::move(written));
    }
    answer.serialize(output_);
    asio::async_write(stream_, asio::buffer(output_), std::move(written));
  }

  void on_write(bool close, beast::error_code error, std::size_t) {
    expireAt(std::nullopt);
    body_.reset();
    // A rare large answer (the metrics page) does not keep its memory while the connection idles.
    if (output_.capacity() > kKeptOutput) std::string().swap(output_);
    if (error) return server_.fail(error, "write");
    if (close || server_.stopping() || evicted_) return do_close();
    do_read();
  }

  void do_close() {
    if (stream_.encrypted()) {
      // The TLS close notification first, so that the client sees the end as deliberate; a
      // client that does not answer it holds the connection for a few seconds at most.
      expireAt(std::chrono::steady_clock::now() + kTlsCloseTimeout);
      return stream_.async_shutdown(beast::bind_front_handler(&Session::on_tls_shutdown, shared_from_this()));
    }
    closeTcp();
  }

  void on_tls_shutdown(beast::error_code) { closeTcp(); }

  void closeTcp() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // The session ends when this handler returns: nothing is pending on it any more.
  }

  // The step under way must end by then (nothing: no step that waits on the client).
  void expireAt(std::optional<std::chrono::steady_clock::time_point> at) {
    deadline_.store(at ? at->time_since_epoch().count() : kNoDeadline, std::memory_order_relaxed);
  }

  // Past its deadline the connection is closed: the pending read or write ends with an error,
  // which ends the session as a time-out did.
  void on_expired() {
    if (!expired(std::chrono::steady_clock::now())) return;  // a new step has begun meanwhile
    expireAt(std::nullopt);
    closeSocket();
  }

  // Claimed to make room: a connection still waiting for its request goes now, its socket
  // closed under the pending read (which then ends the session); one whose request came whole
  // before the claim reached this thread is answered and then closed.
  void on_evicted() {
    evicted_ = true;
    if (reading_ || handshaking_) closeSocket();
  }

  // Closed under the step pending (a read, a write, a handshake), which ends with an error and
  // so ends the session.
  void closeSocket() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void on_shutdown() {
    if (!reading_) return;  // answering or writing: on_write closes after the answer
    beast::error_code ignored;
    bool started = buffer_.size() > 0 || (parser_ && parser_->got_some()) || stream_.socket().available(ignored) > 0;
    if (!started) stream_.cancel();
  }

  // Where the handler runs a request's steps away from this loop. They refer to the loop and the
  // server only (an answer's job holds the session itself), so they are made once per
  // connection, and as two pointers each they fit in the function objects without an allocation.
  static RequestHandler::Executors makeExecutors(asio::io_context& loop, HttpServer::Impl& server) {
    return {[loop = &loop, server = &server](std::function<void()> job) {
              asio::post(*loop, std::move(job));
              server->replyHandedOver();
            },
            [server = &server](std::function<void()> job) { return server->storePool().offer(std::move(job)); },
            [server = &server](std::function<void()> job) { return server->healthPool().offer(std::move(job)); },
            [server = &server](std::function<void()> job) { return server->metricsPool().offer(std::move(job)); }};
  }

  static constexpr std::size_t kFirstRead = 4096;  // a TLS hello fits, or its first part
  static constexpr std::chrono::seconds kTlsCloseTimeout{3};
  ConnectionStream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  static constexpr std::size_t kKeptOutput = 4096;
  std::string output_;  // the answer being written, alive until its write completes
  std::shared_ptr<const std::string> body_;  // its shared body, when it has one, held as long
  HttpServer::Impl& server_;              // alive while any handler of this session runs
  std::shared_ptr<SessionRegistry> registry_;
  RequestHandler::Executors executors_;
  Peer peer_;  // the client (none known when it was gone at the start)
  std::shared_ptr<HoldTicket> held_;  // the poll out, while its connection is watched
  bool reading_ = false;
  bool handshaking_ = false;  // a TLS handshake is under way (it may wait on the client)
  bool evicted_ = false;  // claimed to make room for a new connection: closed after what it has in hand
  static constexpr std::int64_t kBusy = INT64_MIN;
  std::atomic<std::int64_t> idleSince_{kBusy};
  static constexpr std::int64_t kNoDeadline = INT64_MAX;
  std::atomic<std::int64_t> deadline_{kNoDeadline};  // steady-clock ticks, read by the sweep
};

// The open connection that has waited longest for its next request (idle, or with only part
// of it received), claimed for closing; none when every connection is answering a request.
bool closeLongestIdle(SessionRegistry& registry) {
  for (;;) {
    // Only the chosen one is locked, and its handle is released outside the registry's lock:
    // dropping the last handle of a session ends it, and its end takes that lock.
    std::shared_ptr<Session> oldest;
    {
      std::lock_guard lock(registry.mutex);
      const std::weak_ptr<Session>* chosen = nullptr;
      std::chrono::steady_clock::time_point oldestSince = std::chrono::steady_clock::time_point::max();
      for (auto& entry : registry.sessions) {
        std::optional<std::chrono::steady_clock::time_point> since = entry.first->idleSince();
        if (!since || *since >= oldestSince) continue;
        chosen = &entry.second;
        oldestSince = *since;
      }
      if (chosen == nullptr) return false;
      oldest = chosen->lock();
    }
    if (oldest && oldest->claimForClosing()) return true;
    // The session was ending or was claimed by another caller: look again.
    if (!oldest) std::this_thread::yield();
  }
}

// Hands each connection whose step has passed its deadline to its own thread to be closed.
void expireOverdue(SessionRegistry& registry) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Session>> overdue;
  {
    std::lock_guard lock(registry.mutex);
    for (auto& [raw, weak] : registry.sessions) {
      if (!raw->expired(now)) continue;
      if (auto session = weak.lock()) overdue.push_back(std::move(session));
    }
  }
  for (auto& session : overdue) session->expire();
}

}  // namespace

std::string HttpServer::Impl::listen() {
  beast::error_code error;
  asio::ip::address address = asio::ip::make_address(options_.address, error);
  std::string where = options_.address + ":" + std::to_string(options_.port);
  if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());
  tcp::endpoint endpoint(address, options_.port);
  auto check = [&](const char* step) {
    if (error) throw std::runtime_error("cannot listen on " + where + " (" + step + "): " + error.message());
  };
  acceptor_.open(endpoint.protocol(), error);
  check("open");
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  check("set_option");
  acceptor_.bind(endpoint, error);
  check("bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  check("listen");
  tcp::endpoint bound = acceptor_.local_endpoint(error);
  check("local_endpoint");
  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  return host + ":" + std::to_string(bound.port());
}

void HttpServer::Impl::run() {
  registry_->onDrained = [this] { asio::post(*contexts_.front(), [this] { on_drained(); }); };
  // Every thread keeps running while it has no connection, until the stop has drained them.
  for (auto& context : contexts_) guards_.push_back(asio::make_work_guard(*context));
  asio::dispatch(*contexts_.front(), [this] {
    do_accept();
    do_tick();
    do_sweep();
    do_wait_signal();
  });
  auto work = [this](asio::io_context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception& error) {
        logger_.error(std::string("worker thread: ") + error.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([&work, &context = *contexts_[i], i] {
      // Named so that top -H and perf tell the event loops from the writer and the pools.
      const std::string name = "http-worker-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      work(context);
    });
  }
  work(*contexts_.front());
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(registry_->mutex);
  registry_->onDrained = nullptr;
}

void HttpServer::Impl::do_accept() {
  asio::io_context& context = *contexts_[1 + nextContext_++ % (contexts_.size() - 1)];
  acceptor_.async_accept(context, beast::bind_front_handler(&Impl::on_accept, this));
}

void HttpServer::Impl::on_accept(beast::error_code error, ConnectionStream::Socket socket) {
  if (stopping_) return;  // the socket closes as it goes out of scope
  if (error) {
    fail(error, "accept");
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    // Out of descriptors: the connection that has waited longest for its request makes room,
    // as at the connection limit, so that a flood of half-sent requests cannot keep new
    // clients out until the read time-out ends them.
    if (error == asio::error::no_descriptors || error.value() == ENFILE) closeLongestIdle(*registry_);
    // Then, as when memory is short, try again shortly instead of spinning on the error.
    acceptTimer_.expires_after(std::chrono::milliseconds(100));
    acceptTimer_.async_wait([this](beast::error_code waited) {
      if (!waited && !stopping_) do_accept();
    });
    return;
  }
  if (options_.maxConnections > 0 && registry_->size() >= options_.maxConnections &&
      !closeLongestIdle(*registry_)) {
    // Every connection is in the middle of a request: the new one waits for nobody's room.
    logger_.debug("connection limit reached with every connection busy: closing a new one");
    beast::error_code ignored;
    socket.close(ignored);
    do_accept();
    return;
  }
  // The session is made on the thread that will serve it, so that its memory comes from that
  // thread's allocator arena and not from the one of the acceptor's thread, where it would lie
  // between the socket records that the event loop keeps for reuse and could not be handed
  // back to the system once the connection has gone.
  ConnectionStream::executor_type executor = socket.get_executor();
  asio::post(executor, [this, socket = std::move(socket)]() mutable {
    std::make_shared<Session>(std::move(socket), *this)->start();
  });
  do_accept();
}

void HttpServer::Impl::do_sweep() {
  sweepTimer_.expires_after(kSweepInterval);
  sweepTimer_.async_wait([this](beast::error_code error) {
    if (error) return;
    expireOverdue(*registry_);
    do_sweep();
  });
}

void HttpServer::Impl::do_tick() {
  tickTimer_.expires_after(options_.tickInterval);
  tickTimer_.async_wait(beast::bind_front_handler(&Impl::on_tick, this));
}

void HttpServer::Impl::on_tick(beast::error_code error) {
  if (error || stopping_) return;
  handBackMemory();
  // The timed rules may wait on the database, so they run on a thread of the pool that may
  // wait, never on this one (which accepts) or a loop; a tick while the last one still runs
  // is skipped.
  if (tick_ && !tickRunning_.exchange(true)) {
    auto run = [this] {
      try {
        tick_();
      } catch (const std::exception& failure) {
        logger_.error(std::string("timed rules: ") + failure.what());
      }
      tickRunning_ = false;
    };
    if (!storePool_.offer(std::move(run))) tickRunning_ = false;  // the pool is behind: next tick
  }
  do_tick();
}

// The memory of closed connections goes back to the allocator's free lists, spread over the
// arenas of the threads that used it, and the allocator returns to the system only what lies
// at the top of each heap: after a crowd of clients has gone, the process would keep its peak
// size for good. Once many connections have closed since the peak, the free pages of every
// arena are handed back (a few milliseconds, on the thread of the server's own steps).
void HttpServer::Impl::handBackMemory() {
  const std::size_t open = registry_->size();
  connectionPeak_ = std::max(connectionPeak_, open);
  constexpr std::size_t kClosedBeforeTrim = 256;
  if (connectionPeak_ - open < std::max(kClosedBeforeTrim, connectionPeak_ / 4)) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  connectionPeak_ = open;
}

void HttpServer::Impl::do_wait_signal() { signals_.async_wait(beast::bind_front_handler(&Impl::on_signal, this)); }

void HttpServer::Impl::on_signal(beast::error_code error, int signal) {
  if (error) return;
  if (stopping_) {
    logger_.warn("second stop signal: leaving the requests in flight");
    stopAll();
    return;
  }
  do_wait_signal();  // a second signal forces the stop; on_drained cancels this wait
  beginStop(signal == SIGTERM ? "SIGTERM" : "SIGINT");
}

void HttpServer::Impl::beginStop(const char* reason) {
  if (stopping_.exchange(true)) return;
  beast::error_code ignored;
  acceptor_.close(ignored);
  tickTimer_.cancel();
  acceptTimer_.cancel();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(registry_->mutex);
    registry_->stopping = true;
    for (auto& [raw, weak] : registry_->sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  logger_.always(std::string("stopping (") + reason + "): no new connections; " + std::to_string(open.size()) +
               " open connection(s) finish their requests");
  if (options_.onStop) options_.onStop();
  for (auto& session : open) session->shutdown();
  open.clear();  // a session must be able to end (and report the drain) without this list
  graceTimer_.expires_after(options_.shutdownGrace);
  graceTimer_.async_wait([this](beast::error_code error) {
    if (error) return;
    logger_.warn("requests still in flight after the grace period: stopping anyway");
    stopAll();
  });
  bool empty;
  {
    std::lock_guard lock(registry_->mutex);
    empty = registry_->sessions.empty();
  }
  if (empty) on_drained();
}

void HttpServer::Impl::on_drained() {
  graceTimer_.cancel();
  sweepTimer_.cancel();
  signals_.cancel();
  for (auto& guard : guards_) guard.reset();
}

HttpServer::HttpServer(HttpServerOptions options, RequestHandler& handler, const Logger& logger,
                       std::function<void()> tick)
    : impl_(std::make_shared<Impl>(std::move(options), handler, logger, std::move(tick))) {}

HttpServer::~HttpServer() = default;

std::string HttpServer::listen() { return impl_->listen(); }
void HttpServer::run() { impl_->run(); }
void HttpServer::stop() { impl_->stop(); }

}  // namespace velmora::server::wire
