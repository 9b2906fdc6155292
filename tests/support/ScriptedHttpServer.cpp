/*
 * Answers HTTP requests on a loopback socket from a queue of canned responses and keeps a record
 * of what came in. An accept thread gives each connection its own worker, which parses a request,
 * records it, takes the next response and sends it, looping while the connection stays open. The
 * script, the records, the open descriptors and the stop flag are shared under one mutex, and a
 * condition variable announces new requests and shutdown. Shutdown runs in a fixed order: the
 * acceptor ends first, then the sockets are shut down, then the workers are joined.
 */
#include "support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velmora::test {

// --- canned responses ---------------------------------------------------------------------

CannedResponse CannedResponse::json(std::string body, int status) {
  CannedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

CannedResponse CannedResponse::plain(int status, std::string body) {
  CannedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "text/plain";
  return r;
}

// The status and body keep their defaults and are never sent, because serve leaves its loop on
// this kind before it builds any text.
CannedResponse CannedResponse::drop() {
  CannedResponse r;
  r.kind = Kind::Drop;
  return r;
}

CannedResponse CannedResponse::truncate(std::string body) {
  CannedResponse r;
  r.kind = Kind::Truncate;
  r.body = std::move(body);
  return r;
}

// Works on a copy, so the response it is called on keeps its own delay and can be queued again.
CannedResponse CannedResponse::after(std::chrono::milliseconds wait) const {
  CannedResponse r = *this;
  r.delay = wait;
  return r;
}

namespace {

// Folds ASCII letters only, which makes header comparison independent of the process locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  // Text made only of blanks has no first character to start from; without this return, substr
  // would be given npos and throw.
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// send may take only part of the data, so the pointer and the remaining size advance until nothing
// is left. MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
// could end the whole test process.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t kMaxHead = 1 << 20;

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// --- the server ---------------------------------------------------------------------------

std::string ScriptedHttpServer::nextLoopbackAddress() {
  // Shared by all servers of the process and atomic, so that threads creating servers at the same
  // time draw different numbers. The number wraps after 1000 calls, and the addresses repeat from
  // there.
  static std::atomic<unsigned> counter{0};
  while (true) {
    unsigned n = counter.fetch_add(1) % 1000;
    // pid and counter spread over 127.0.0.0/8, the last byte kept within 1..254.
    unsigned key = (static_cast<unsigned>(::getpid()) % 16000u) * 1000u + n;
    // Process id 1234 with counter 5 gives key 1234005. The remainder by 254 is 73, so the last
    // byte is 74; the quotient 4858 splits into 18 and 250 for the second and third bytes. The
    // largest key, 15999999, gives 246 for the second byte, so each part fits in a byte.
    unsigned c = key % 254u + 1u;
    unsigned rest = key / 254u;
    unsigned b = rest % 256u;
    unsigned a = rest / 256u;
    if (a == 0 && b == 0 && c == 1) continue;  // 127.0.0.1 belongs to everyone else
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  }
}

std::string ScriptedHttpServer::percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text and be hexadecimal, or the percent sign is copied as an
    // ordinary character. For "%41" the digits 4 and 1 give 65, the letter A, and the index skips
    // them.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The destructor does not run when a constructor throws, so each failure path closes what was
// opened before it. The accept thread starts last: it needs the listening socket and the pipe, and
// a throw after its start would destroy a joinable thread and terminate the process.
ScriptedHttpServer::ScriptedHttpServer(std::string address, std::uint16_t port)
    : address_(std::move(address)), port_(port) {
  default_ = CannedResponse::json("{}");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) {
    ::close(listenFd_);
    throw std::runtime_error("not an IPv4 address: " + address_);
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    // Saved before close, which may overwrite errno.
    std::string error = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on " + address_ + ":" + std::to_string(port_) + ": " +
                             error);
  }
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

std::string ScriptedHttpServer::url() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

void ScriptedHttpServer::enqueue(CannedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(response));
}

void ScriptedHttpServer::setDefaultResponse(CannedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(response);
}

std::size_t ScriptedHttpServer::pendingResponses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.size();
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::size_t ScriptedHttpServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool ScriptedHttpServer::waitForRequests(std::size_t count,
                                         std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before the first wait and again at the deadline, so requests that
  // arrived earlier count and a spurious wakeup does no harm. The mutex is released while waiting,
  // which lets workers record.
  return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

void ScriptedHttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated call, such as the destructor after an explicit stop, finds the acceptor already
    // joined and has nothing left to do.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
  }
  // Ends the delays that workers are sitting out; their wait predicate reads stopping_, which is
  // why the flag is set first.
  changed_.notify_all();
  if (wakePipe_[1] >= 0) {
    char byte = 1;
    // The accept loop sleeps in poll without a timeout, and this byte makes the pipe readable and
    // wakes it.
    [[maybe_unused]] ssize_t ignored = ::write(wakePipe_[1], &byte, 1);
  }
  // Must come before the sockets are shut down: once the acceptor has ended, no new connection can
  // slip into openFds_ or workers_ behind the steps below.
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Wakes every worker blocked in recv; each closes its own socket.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [number, fd] : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding the mutex, since each worker needs it to leave serve; holding it here
  // would deadlock. The list no longer changes, because only the accept loop adds to it.
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ScriptedHttpServer::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same mutex that stop uses to set the flag, so a connection accepted during
    // shutdown is closed here and gets no worker.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Connections are keyed by a running number because the system reuses descriptor values. The
    // entry goes in before the worker starts, so the worker's erase at its end always finds it.
    std::size_t number = ++connections_;
    openFds_[number] = fd;
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

CannedResponse ScriptedHttpServer::nextResponse() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The default is copied and stays in place, so it can answer any number of requests, while a
  // scripted response is used once.
  if (script_.empty()) return default_;
  CannedResponse next = std::move(script_.front());
  script_.pop_front();
  return next;
}

void ScriptedHttpServer::serve(int fd, std::size_t number) {
  std::string buffer;
  bool keepOpen = true;
  while (keepOpen) {
    // The request head.
    std::size_t headEnd;
    // Reads until the blank line that ends a head. The buffer outlives one request, so bytes of a
    // following request that arrived early are found here without another recv. A closed or failed
    // connection, or a head grown past the limit, ends the worker.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || buffer.size() > kMaxHead) {
        keepOpen = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!keepOpen) break;
    std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd + 4);

    RecordedRequest request;
    request.connection = number;
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    // When there is no first space, the search starts at npos and finds nothing, so the check
    // below catches both cases. A line without two spaces closes the connection unanswered and
    // unrecorded.
    std::size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) break;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = requestLine.substr(sp2 + 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      // The last header line has no line break of its own, because the head was cut before the
      // blank line.
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      }
      pos = next + 2;
    }
    std::size_t query = request.target.find('?');
    request.path = request.target.substr(0, query);
    if (query != std::string::npos) {
      std::string rest = request.target.substr(query + 1);
      std::size_t start = 0;
      // The last pair sets start to one past the size, which ends the loop. For
      // "a=1&params=%7B%7D" the second pass stores "{}". Only the first such pair is kept, and its
      // name is compared undecoded.
      while (start <= rest.size()) {
        std::size_t amp = rest.find('&', start);
        if (amp == std::string::npos) amp = rest.size();
        std::string pair = rest.substr(start, amp - start);
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == "params" && !request.params) {
          request.params = percentDecode(pair.substr(eq + 1));
        }
        start = amp + 1;
      }
    }
    if (auto length = request.header("Content-Length")) {
      std::size_t wanted = std::strtoul(length->c_str(), nullptr, 10);
      while (buffer.size() < wanted && wanted <= kMaxHead) {
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(0, std::min(wanted, buffer.size()));
      buffer.erase(0, request.body.size());
    }
    // Read before the request is moved into requests_ below, after which its headers are gone.
    auto connectionHeader = request.header("Connection");
    bool clientCloses =
        (connectionHeader && lower(*connectionHeader) == "close") ||
        (version == "HTTP/1.0" && !(connectionHeader && lower(*connectionHeader) == "keep-alive"));
    {
      // Recorded before any answer goes out, so a client that has its answer can rely on the
      // request being listed. Dropped and delayed requests are counted too.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();

    CannedResponse response = nextResponse();
    if (response.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait returns true only when the server is stopping, and the connection then closes
      // without an answer; running out the delay returns false and goes on.
      if (changed_.wait_for(lock, response.delay, [this] { return stopping_; })) break;
    }
    if (response.kind == CannedResponse::Kind::Drop) break;

    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reason(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) +
                       (clientCloses ? "\r\nConnection: close" : "\r\nConnection: keep-alive");
    for (const std::string& header : response.headers) text += "\r\n" + header;
    text += "\r\n\r\n";
    if (response.kind == CannedResponse::Kind::Truncate) {
      // The head above announced the full size. A body of 10 bytes is promised as 10 and sent as
      // 5, so the client sees the connection end too early.
      text.append(response.body, 0, response.body.size() / 2);
      sendAll(fd, text.data(), text.size());
      break;
    }
    text += response.body;
    if (!sendAll(fd, text.data(), text.size())) break;
    if (clientCloses) break;
  }
  // Every way out of the loop arrives here. Erasing and closing under one lock keeps stop from
  // shutting down a descriptor value that has already been closed and reused.
  std::lock_guard<std::mutex> lock(mutex_);
  openFds_.erase(number);
  ::close(fd);
}

}  // namespace velmora::test
