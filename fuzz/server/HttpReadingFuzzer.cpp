// Fuzzes the server's HTTP reading: the bytes of one input arrive on a fresh loopback
// connection to a real HttpServer (the production transport with its default limits on the
// request line, the header and the body) in front of the real rules and a SQLite store. The
// connection is half-closed once the input is sent, and whatever the server writes back is read
// until it closes.
//
// A crash or sanitizer report in the server's threads, a server that neither answers nor closes
// within a few seconds, an answer that is not well-formed HTTP, or a status the server never
// gives (500: an unexpected failure) stops the run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/support/ScratchFolder.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "server/core/Store.h"
#include "server/wire/HttpServer.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"
#include "server/wire/RequestHandler.h"

namespace {

using namespace velmora::server;
using namespace velmora::server::wire;
namespace http = boost::beast::http;

constexpr int kStallMs = 5000;  // no progress for this long: the server hangs

struct World {
  std::unique_ptr<Service> service;
  Metrics metrics;
  Logger logger{LogLevel::error};
  std::unique_ptr<RequestHandler> handler;
  std::unique_ptr<HttpServer> server;
  sockaddr_in address{};
};

World* world = nullptr;

[[noreturn]] void finding(const char* what, const std::string& output) {
  std::fprintf(stderr, "%s\n  the server wrote %zu bytes: %.*s\n", what, output.size(),
               static_cast<int>(std::min<std::size_t>(output.size(), 2000)), output.data());
  std::abort();
}

bool knownStatus(unsigned status) {
  switch (status) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 405:
    case 409:
    case 413:
    case 414:
    case 431:
    case 503:
      return true;
    default:
      return false;
  }
}

// Checks that output is a run of whole HTTP answers; a connection reset may cut the last one.
void checkAnswers(const std::string& output, bool reset) {
  std::size_t offset = 0;
  while (offset < output.size()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(1 << 20);
    boost::beast::error_code error;
    std::size_t used =
        parser.put(boost::asio::buffer(output.data() + offset, output.size() - offset), error);
    if (error == http::error::need_more) {
      if (reset) return;
      finding("the server's last answer is cut short", output);
    }
    if (error) finding("the server wrote an answer that is not well-formed HTTP", output);
    if (!parser.is_done()) {
      if (reset) return;
      finding("the server's last answer is cut short", output);
    }
    if (!knownStatus(parser.get().result_int()))
      finding("an answer with an unexpected status", output);
    offset += used;
  }
}

// A connection from the next of many loopback source addresses: the server closes first, so
// each connection leaves its ports in TIME_WAIT for a minute, and a thousand connections a
// second from one address would run out of ports.
int connectToServer() {
  static std::uint32_t next = 0;
  for (int attempt = 0;; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr =
        htonl(0x7F000000u | (1u + next++ % 0xFFFFFEu));  // 127.0.0.1 to 127.255.255.254
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&world->address), sizeof world->address) ==
            0) {
      return fd;
    }
    int error = errno;
    ::close(fd);
    if (attempt == 100) {
      std::fprintf(stderr, "cannot connect to the server: %s\n", std::strerror(error));
      std::abort();
    }
  }
}

void exchange(const std::uint8_t* data, std::size_t size) {
  int fd = connectToServer();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  bool halfClosed = false;
  bool reset = false;
  std::string output;
  char buffer[16384];
  // Writes and reads at once: a server that answers a long run of pipelined requests stops
  // reading while its answers wait to be read.
  for (;;) {
    if (sent == size && !halfClosed) {
      ::shutdown(fd, SHUT_WR);
      halfClosed = true;
    }
    pollfd watch{fd, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
    int ready = ::poll(&watch, 1, kStallMs);
    if (ready == 0)
      finding(halfClosed ? "the server neither answers nor closes the connection"
                         : "the server stops reading the request",
              output);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    if (watch.revents & POLLIN || watch.revents & (POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == ECONNRESET || errno == EPIPE) {
        reset = true;
        break;
      }
      std::perror("read");
      std::abort();
    }
    if (!halfClosed && (watch.revents & POLLOUT)) {
      ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The server closed after an answer (a rejected request): the rest is not read.
        halfClosed = true;
      }
    }
  }
  ::close(fd);
  checkAnswers(output, reset);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  ServiceConfig config;
  config.tokenSecret = "the fuzzing run's token secret, long enough";
  config.passwordOpsLimit = 1;
  config.passwordMemLimit = 8192;
  world->service = std::make_unique<Service>(
      openSqliteStore((velmora::fuzz::scratchFolder() / "velmora.db").string()), config);
  HttpServerOptions options;  // the production limits; only the address differs
  options.address = "127.0.0.1";
  options.port = 0;
  world->handler = std::make_unique<RequestHandler>(*world->service, world->metrics, world->logger,
                                                    options.targetLimit);
  world->server = std::make_unique<HttpServer>(options, *world->handler, world->logger,
                                               [] { world->service->queueMaintenance(); });
  std::string bound = world->server->listen();
  world->address.sin_family = AF_INET;
  world->address.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1))));
  world->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The server runs for the whole process; the fuzzer's exit ends it with everything else.
  std::thread([] { world->server->run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exchange(data, size);
  return 0;
}
