#pragma once
// The engine's HTTP transport: queued GET requests carried out one at a time, in order, on one
// network thread that keeps its connection alive between requests. Each completion is handed
// back to the main loop and delivered during frame processing (SceneManager::step calls
// dispatchCompletions), so callbacks run on the main thread only.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

class HttpTransport;

struct HttpResponse {
  // False only when no HTTP answer came back at all (no connection, broken transfer, time-out).
  bool succeeded = false;
  long statusCode = 0;     // 0 when not succeeded
  std::vector<char> body;  // exactly the bytes sent, NUL bytes included; empty when not succeeded
  std::string error;       // why it failed, for the log
  // Not succeeded because the server's TLS certificate did not verify (an unknown authority, a
  // name that does not match, expired), or the authorities to check it against could not be
  // read: a failure the player can mend, unlike a server that is away.
  bool certificateRefused = false;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // https: the PEM file of the authorities that may vouch for the server's certificate
  // instead of the system's; empty: the system's. The certificate and its name are checked
  // either way, and only TLS 1.2 or later is spoken.
  std::string caFile;
  // Runs on the main thread. The request object is kept alive until it has run.
  std::function<void(HttpTransport* client, const HttpResponse& response)> callback;
};

class HttpTransport {
 public:
  HttpTransport();
  ~HttpTransport();  // shutdown()
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Queues a GET; returns at once.
  void send(std::shared_ptr<HttpRequest> request);
  // Main thread: runs the callbacks of finished exchanges, in the order they were sent, and
  // says how many there were.
  int dispatchCompletions();
  // Requests queued or on the wire whose completion has not been handed back yet.
  bool hasPendingExchanges() const;
  // Waits (real time) until every queued exchange has finished or the timeout passes; true
  // when nothing is pending on the wire (completions may still wait for dispatch).
  bool waitUntilIdle(std::chrono::milliseconds timeout);
  // Connect time-out (3 s by default) and read time-out: no byte for that long (5 s by
  // default, counted in whole seconds) ends the exchange as not succeeded. Applies from the
  // next exchange. Whatever these say, an exchange ends after 30 s and an answer larger than
  // 16 MiB is refused.
  void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read);
  // Called each time an exchange has finished and its completion waits for dispatch, on the
  // thread that finished it, so that a main loop asleep on a still screen wakes for the
  // answer (it must be quick and safe from any thread); empty: nothing is called. The page's
  // transport has no thread of its own and wakes the page's loop itself.
  void setAnswerSignal(std::function<void()> signal);
  // Stops the network thread and joins it: the exchange on the wire is aborted, queued
  // requests and undelivered completions are dropped without their callbacks running, and
  // later sends are ignored. Safe to call more than once.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
