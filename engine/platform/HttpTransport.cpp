#include "engine/platform/HttpTransport.h"

#include <curl/curl.h>

#include <atomic>
#include <utility>

#include "engine/platform/Log.h"

namespace engine {

namespace {

// Long enough for a busy server on a slow link, short enough that a dead server is noticed
// within seconds: no connection after 3 s, or no byte for 5 s, ends the exchange.
constexpr std::chrono::milliseconds kDefaultConnectTimeout{3000};
constexpr std::chrono::milliseconds kDefaultReadTimeout{5000};
// A server that trickles its answer cannot hold the queue for ever, nor fill the memory: an
// exchange ends after this long, and an answer larger than this is cut off. The game's
// answers are a few kilobytes.
constexpr long kTotalTimeoutMs = 30000;
constexpr std::size_t kMaxBodyBytes = 16u << 20;

void initCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

struct HttpTransport::Impl {
  struct Completion {
    std::shared_ptr<HttpRequest> request;
    HttpResponse response;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;  // the network thread: work queued or stop asked
  std::condition_variable idle;  // waitUntilIdle: an exchange has finished
  std::deque<std::shared_ptr<HttpRequest>> queue;
  std::deque<Completion> completions;
  std::shared_ptr<HttpRequest> droppedOnWire;
  bool onWire = false;
  bool stopping = false;
  std::atomic<bool> abort{false};
  std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
  std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
  std::function<void()> answerSignal;  // called under the mutex, so never after it is cleared
  std::thread thread;

  void run();
  HttpResponse perform(CURL* curl, const HttpRequest& request, std::chrono::milliseconds connect,
                       std::chrono::milliseconds read);
  // The library's own authorities file, restored for a request that names none.
  std::string systemCaFile;

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::vector<char>*>(user);
    std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxBodyBytes) return 0;  // ends the transfer as failed
    body->insert(body->end(), data, data + bytes);
    return bytes;
  }
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Non-zero aborts the transfer: the client is shutting down.
    return static_cast<Impl*>(user)->abort.load() ? 1 : 0;
  }
};

void HttpTransport::Impl::run() {
  // One easy handle for the thread's whole life, so its connection cache keeps the
  // connection to the server alive between requests.
  CURL* curl = curl_easy_init();
  if (curl != nullptr) {
    char* builtIn = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr)
      systemCaFile = builtIn;
  }
  while (true) {
    std::shared_ptr<HttpRequest> request;
    std::chrono::milliseconds connect{};
    std::chrono::milliseconds read{};
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) break;
      request = std::move(queue.front());
      queue.pop_front();
      onWire = true;
      connect = connectTimeout;
      read = readTimeout;
    }
    HttpResponse response;
    if (curl == nullptr) {
      response.error = "the HTTP library could not be initialised";
    } else {
      response = perform(curl, *request, connect, read);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      onWire = false;
      if (stopping) {
        // Shut down while on the wire: dropped with the rest, released by shutdown().
        droppedOnWire = std::move(request);
        break;
      }
      // The request moves on to the main thread, which runs its callback and releases it; the
      // network thread never holds the last reference to anything the game owns.
      completions.push_back(Completion{std::move(request), std::move(response)});
      if (answerSignal) answerSignal();
    }
    idle.notify_all();
  }
  if (curl != nullptr) curl_easy_cleanup(curl);
  idle.notify_all();
}

HttpResponse HttpTransport::Impl::perform(CURL* curl, const HttpRequest& request,
                                       std::chrono::milliseconds connect,
                                       std::chrono::milliseconds read) {
  HttpResponse response;
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers)
    headers = curl_slist_append(headers, header.c_str());

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  // The read time-out: less than one byte a second for that long ends the exchange.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(
      curl, CURLOPT_LOW_SPEED_TIME,
      static_cast<long>((read.count() + 999) / 1000 > 0 ? (read.count() + 999) / 1000 : 1));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // https: the certificate must verify and name the host, over TLS 1.2 or later.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const std::string& authorities = request.caFile.empty() ? systemCaFile : request.caFile;
  curl_easy_setopt(curl, CURLOPT_CAINFO, authorities.empty() ? nullptr : authorities.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);

  if (result == CURLE_OK) {
    response.succeeded = true;
    response.statusCode = status;
  } else {
    // No whole answer came back (refused, broken, timed out): the status and any partial body
    // mean nothing to the game.
    response.succeeded = false;
    response.statusCode = 0;
    response.body.clear();
    response.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
    response.certificateRefused =
        result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE;
  }
  return response;
}

HttpTransport::HttpTransport() : impl_(std::make_unique<Impl>()) {
  initCurlOnce();
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpTransport::~HttpTransport() { shutdown(); }

void HttpTransport::send(std::shared_ptr<HttpRequest> request) {
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping) return;  // after shutdown nothing goes out
    impl_->queue.push_back(std::move(request));
  }
  impl_->wake.notify_one();
}

int HttpTransport::dispatchCompletions() {
  // Take only what has finished so far: a callback that sends a new request does not see its
  // own completion in this frame, and callbacks run without the lock held.
  std::deque<Impl::Completion> ready;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ready.swap(impl_->completions);
  }
  for (Impl::Completion& completion : ready) {
    if (!completion.response.succeeded) {
      logWarning("http: no answer for a request: %s", completion.response.error.c_str());
    }
    if (completion.request->callback) completion.request->callback(this, completion.response);
  }
  return static_cast<int>(ready.size());
}

bool HttpTransport::hasPendingExchanges() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->onWire || !impl_->queue.empty();
}

bool HttpTransport::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->idle.wait_for(lock, timeout,
                              [this] { return !impl_->onWire && impl_->queue.empty(); });
}

void HttpTransport::setAnswerSignal(std::function<void()> signal) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->answerSignal = std::move(signal);
}

void HttpTransport::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->connectTimeout = connect;
  impl_->readTimeout = read;
}

void HttpTransport::shutdown() {
  std::deque<std::shared_ptr<HttpRequest>> dropped;
  std::deque<Impl::Completion> undelivered;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    impl_->abort = true;
    dropped.swap(impl_->queue);
    undelivered.swap(impl_->completions);
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::shared_ptr<HttpRequest> lastOnWire = std::move(impl_->droppedOnWire);
  // Released here, on the caller's thread, without running their callbacks.
}

}  // namespace engine
