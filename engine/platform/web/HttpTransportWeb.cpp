// The engine's HTTP client in the browser: each GET goes through the page's fetch (which
// sends the request's header fields, Authorization included), one exchange at a time in the
// order sent, as the desktop's network thread does. Completions are collected and handed to
// their callbacks by dispatchCompletions on the main loop, in the order they were sent.

#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "engine/platform/HttpTransport.h"
#include "engine/platform/web/WebCalls.h"

namespace engine {

namespace {
// Whatever the time-outs say, an exchange ends after this long, and a larger answer is refused
// (the desktop client's limits).
constexpr int kExchangeLimitMs = 30000;
constexpr int kMaxBodyBytes = 16 * 1024 * 1024;
}  // namespace

struct HttpTransport::Impl {
  struct Pending {
    int id = 0;
    std::shared_ptr<HttpRequest> request;
  };
  std::deque<Pending> pending;
  int nextId = 1;
  int limitMs = 8000;  // connect plus read, the closest a fetch comes to the desktop's two
  bool stopped = false;

  // The finished head of the queue as a response; false while it is still on the wire.
  bool takeHead(HttpResponse* response) {
    int status = 0, size = 0;
    const int state = velmora_fetch_state(pending.front().id, &status, &size);
    if (state == 0) return false;
    std::vector<char> body(state == 1 ? static_cast<std::size_t>(std::max(0, size)) : 0);
    char error[256] = {};
    velmora_fetch_take(pending.front().id, body.data(), error, sizeof error);
    if (state == 1 && size <= kMaxBodyBytes) {
      response->succeeded = true;
      response->statusCode = status;
      response->body = std::move(body);
    } else {
      response->succeeded = false;
      response->error = state == 1 ? "the answer is larger than 16 MiB" : error;
    }
    return true;
  }
};

HttpTransport::HttpTransport() : impl_(std::make_unique<Impl>()) {}

HttpTransport::~HttpTransport() { shutdown(); }

void HttpTransport::send(std::shared_ptr<HttpRequest> request) {
  if (impl_->stopped || !request) return;
  std::string headers;
  for (const std::string& header : request->headers) headers += header + "\n";
  const int id = impl_->nextId++;
  velmora_fetch_start(id, request->url.c_str(), headers.c_str(),
                      std::min(impl_->limitMs, kExchangeLimitMs));
  impl_->pending.push_back({id, std::move(request)});
}

int HttpTransport::dispatchCompletions() {
  HttpResponse response;
  int dispatched = 0;
  while (!impl_->pending.empty() && impl_->takeHead(&response)) {
    ++dispatched;
    std::shared_ptr<HttpRequest> request = std::move(impl_->pending.front().request);
    impl_->pending.pop_front();
    if (request->callback) request->callback(this, response);
    response = HttpResponse{};
  }
  return dispatched;
}

bool HttpTransport::hasPendingExchanges() const { return !impl_->pending.empty(); }

bool HttpTransport::waitUntilIdle(std::chrono::milliseconds timeout) {
  // The page's fetches progress only while the browser runs: give it the thread in short
  // sleeps (the build suspends and resumes the caller) until the last one has answered.
  const double deadline = velmora_now_ms() + static_cast<double>(timeout.count());
  for (;;) {
    int status = 0, size = 0;
    if (impl_->pending.empty() ||
        velmora_fetch_state(impl_->pending.back().id, &status, &size) != 0)
      return true;
    if (velmora_now_ms() >= deadline) return false;
    emscripten_sleep(2);
  }
}

void HttpTransport::setAnswerSignal(std::function<void()>) {}

void HttpTransport::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  impl_->limitMs = static_cast<int>(std::max<long long>(1, connect.count() + read.count()));
}

void HttpTransport::shutdown() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->pending.clear();
  velmora_fetch_cancel_all();
}

}  // namespace engine
