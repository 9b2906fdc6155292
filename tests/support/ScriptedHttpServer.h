#pragma once
// A small scripted HTTP/1.1 server for client tests: it listens on a loopback address (port
// 8080 by default, the client's fixed port), answers each request with the next canned
// response of its list, keeps connections alive, and records every request it receives.
//
//   velmora::test::ScriptedHttpServer server;              // 127.x.y.z:8080, unique per test
//   server.enqueue(CannedResponse::json(R"({"id_player":7})"));
//   server.enqueue(CannedResponse::plain(500, "oops"));
//   server.enqueue(CannedResponse::drop());                 // connection closed, no answer
//   ... point the client at server.address() (--server / VELMORA_SERVER) and send ...
//   ASSERT_TRUE(server.waitForRequests(2));
//   EXPECT_EQ(server.requests()[0].params, R"({"command":"logIn",...})");
//
// Addresses: every object takes a fresh address from nextLoopbackAddress(), made of this
// process's id and a counter, so that tests of one executable, and several executables run
// side by side, never meet on a socket (all of 127.0.0.0/8 is loopback on Linux). The socket
// is bound with SO_REUSEADDR. A request that arrives when the list is empty gets the default
// response (200 with body "{}" unless setDefaultResponse says otherwise).
//
// Threads: one thread accepts, one thread serves each connection; every accessor is
// thread-safe. The destructor (or stop()) closes the listener and every connection, cuts short
// any delay, and joins the threads.
//
// Note for drop(): a client that reuses a kept-alive connection may quietly retry a request
// that got no byte back on a fresh connection (libcurl does), which uses the next canned
// response. truncate() (a promised body cut short) is a broken transfer that no client
// retries.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

struct CannedResponse {
  enum class Kind {
    Answer,    // status line, headers, Content-Length and the body
    Drop,      // close the connection without sending a byte
    Truncate,  // status line and headers promising the body, half of it, then close
  };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string body;  // bytes, NUL bytes included
  std::string contentType = "application/json";
  std::vector<std::string> headers;    // further "Name: value" lines
  std::chrono::milliseconds delay{0};  // waited before answering (or dropping)

  static CannedResponse json(std::string body, int status = 200);
  static CannedResponse plain(int status, std::string body = "");  // text/plain
  static CannedResponse drop();
  static CannedResponse truncate(std::string body = R"({"partial":"answer cut short"})");
  // The same response, sent after waiting.
  CannedResponse after(std::chrono::milliseconds wait) const;
};

struct RecordedRequest {
  std::string method;                                        // "GET"
  std::string target;                                        // "/path?query", as sent
  std::string path;                                          // the target before '?'
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::optional<std::string> params;  // the query value "params", percent-decoded
  std::string body;
  std::size_t connection = 0;  // which connection carried it (1, 2, ...), for keep-alive

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

class ScriptedHttpServer {
 public:
  // Binds and starts listening at once; throws std::runtime_error when it cannot.
  explicit ScriptedHttpServer(std::string address = nextLoopbackAddress(),
                              std::uint16_t port = 8080);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // A loopback address of its own for each call: 127.a.b.c from this process's id and a
  // counter, never 127.0.0.1.
  static std::string nextLoopbackAddress();
  // Percent-decodes %XX (a malformed escape is kept as it stands; '+' stays '+').
  static std::string percentDecode(const std::string& text);

  const std::string& address() const { return address_; }  // "127.a.b.c"
  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.a.b.c:8080"

  void enqueue(CannedResponse response);
  void setDefaultResponse(CannedResponse response);
  std::size_t pendingResponses() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const;  // connections accepted so far
  // Waits (real time) until at least count requests have arrived; false at the deadline.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

  void stop();

 private:
  void acceptLoop();
  void serve(int fd, std::size_t number);
  CannedResponse nextResponse();

  std::string address_;
  std::uint16_t port_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<CannedResponse> script_;
  CannedResponse default_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::map<std::size_t, int> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace velmora::test
