#pragma once
// The HTTP/1.1 transport of velmora-server: keep-alive, read time-outs and size limits, and a
// clean stop on SIGTERM or SIGINT. Its threads:
// - the accepting thread accepts connections, hands each to a worker in turn, handles the
//   signals and, once a second, hands the tick (the rules' timed work) to the hashing pool; it
//   serves no request and waits on nothing;
// - each worker runs an event loop of its own for the connections handed to it: it reads a
//   request and gives it to the RequestHandler, which decodes it and runs it where its command's
//   row names (on the loop itself, through the store's writer, or on the hashing pool); an
//   answer made on another thread comes back to the connection's worker, which writes it;
// - the hashing pool runs the slow commands (password hashes) and the tick, the only work of
//   the transport that may wait, each queue bounded by how long a request may wait in it;
// - on an HTTPS port, the handshake threads run the costly steps of the TLS handshakes, so that
//   new clients never hold up the requests of connections already open.
// The server refers to the handler and the logger, which must outlive it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/wire/Logger.h"
#include "server/wire/RequestHandler.h"

namespace boost::asio::ssl {
class context;
}

namespace velmora::server::wire {

struct HttpServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 8080;
  unsigned threads = 1;
  std::chrono::seconds readTimeout{30};
  std::chrono::seconds writeTimeout{30};
  // How long a stop waits for requests in flight before it gives up on them.
  std::chrono::seconds shutdownGrace{10};
  std::size_t targetLimit = 8192;   // longer request target: 414
  std::size_t headerLimit = 16384;  // request line and header fields together
  std::size_t bodyLimit = 1024;     // GET carries no body; a larger one is refused with 413
  std::chrono::milliseconds tickInterval{1000};
  // Open connections at most (0: no limit of its own): a connection accepted beyond it closes
  // the connection that has waited longest for its next request, or is itself closed when
  // every other connection is busy. A limit below the open-file limit keeps the server from
  // running out of descriptors, which would stop it accepting anyone.
  std::size_t maxConnections = 0;
  // The hashing pool: threads that run the requests whose command is of the slow class (the
  // password checks) and the timed rules, which may wait. 0: they run on the calling thread.
  unsigned storeThreads = 4;
  // The longest a request may wait in the hashing pool's queue (0: no bound); past it a new
  // one is answered 503 with Retry-After at once. A hash takes a few tens of milliseconds on a
  // thread, so 3 s of queue still serves a burst of a few hundred log-ins (after a restart, or
  // a crowd arriving together) within the client's own 5 s read time-out.
  std::chrono::milliseconds storeQueueWait{3000};
  // Serve HTTPS with this context (see TlsContext.h) instead of plain HTTP. A client that
  // speaks plain HTTP to the port is answered in plain HTTP (see
  // RequestHandler::plainHttpOnTlsPort) and closed.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // With tls: the threads that run the handshakes' key exchanges and signatures, off the loops
  // and below their priority (0: half the worker threads, at least one), and how many handshake
  // steps they may hold queued or running; past it a new client's handshake is refused and its
  // connection closed. A step costs a few hundred microseconds of CPU with an EC certificate (a
  // few milliseconds with RSA), so the bound keeps a handshake's wait in the queue well under a
  // second even when a flood of hellos fills it.
  unsigned handshakeThreads = 0;
  std::size_t handshakeLimit = 256;
  // Called once a stop begins, on the server's own thread, after it stops accepting: the polls
  // held until their game changes are answered then, so that the stop need not wait for them.
  std::function<void()> onStop;
};

class HttpServer {
 public:
  // tick is called about once per tickInterval on the server's own thread (the one that
  // accepts connections and serves none), never twice at once.
  HttpServer(HttpServerOptions options, RequestHandler& handler, const Logger& logger, std::function<void()> tick);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; throws std::runtime_error with the address and the reason on failure.
  // Returns the bound "ADDRESS:PORT" (with the chosen port when the options asked for 0).
  std::string listen();

  // Serves until SIGTERM or SIGINT (or stop()), then stops accepting, closes idle connections,
  // lets requests already received (even partly) finish within shutdownGrace, and returns once
  // every worker thread has ended.
  void run();

  // Starts the same stop as a signal; callable from any thread.
  void stop();

  class Impl;  // defined in the source, next to the connection sessions that use it

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::server::wire
