// velmora-bench-handshakes: how much a flood of TLS handshakes slows a cheap read on connections
// that are already open. It opens READERS kept HTTPS connections, then times a cheap game read
// ("getDefinitions4OnlineMode") on them, one request at a time on each, for SECONDS alone and
// then as long again while FLOOD other connections each send a replayed ClientHello offering
// only GROUPS, read the server's first answer and start again (an attacker's cheapest flood: no
// key exchange on its side). Prints the reads' p50 and p99 in both runs, their ratio, and what
// became of the hellos: answered with a handshake, refused with an alert, or closed.
//
//   velmora-bench-handshakes PORT [READERS] [FLOOD] [GROUPS] [SECONDS]
//   velmora-bench-handshakes 8443 4 512 X25519 10

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* kTarget =
    "/QuorvixServer/"
    "hola.data?params=%7B%22command%22%3A%22getDefinitions4OnlineMode%22%2C%22parameters%22%3A%7B%"
    "7D%7D";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}

// The ClientHello a client offering only groups sends first, made once and replayed.
std::string makeHello(const std::string& groups) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  if (SSL_CTX_set1_groups_list(context, groups.c_str()) != 1) {
    std::fprintf(stderr, "velmora-bench-handshakes: OpenSSL does not know the groups %s\n",
                 groups.c_str());
    std::exit(2);
  }
  SSL* ssl = SSL_new(context);
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  SSL_connect(ssl);
  std::string hello(BIO_ctrl_pending(out), '\0');
  BIO_read(out, hello.data(), static_cast<int>(hello.size()));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

// One kept HTTPS connection that sends the cheap read and waits for its whole answer.
class Reader {
 public:
  Reader(SSL_CTX* context, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    request_ = std::string("GET ") + kTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  ~Reader() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return ssl_ != nullptr; }

  bool read() {
    if (SSL_write(ssl_, request_.data(), static_cast<int>(request_.size())) <= 0) return false;
    std::string answer;
    char buffer[4096];
    for (;;) {
      int got = SSL_read(ssl_, buffer, sizeof buffer);
      if (got <= 0) return false;
      answer.append(buffer, static_cast<std::size_t>(got));
      std::size_t head = answer.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      std::size_t at = answer.find("Content-Length: ");
      std::size_t length =
          at == std::string::npos ? 0 : std::strtoul(answer.c_str() + at + 16, nullptr, 10);
      if (answer.size() >= head + 4 + length) return answer.compare(0, 12, "HTTP/1.1 200") == 0;
    }
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string request_;
};

struct Latencies {
  std::vector<double> ms;
  long failures = 0;
  double at(double quantile) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(quantile * static_cast<double>(ms.size())))];
  }
};

Latencies timeReads(std::vector<std::unique_ptr<Reader>>& readers, std::chrono::seconds length) {
  std::vector<Latencies> each(readers.size());
  std::vector<std::thread> threads;
  const auto end = Clock::now() + length;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (Clock::now() < end) {
        const auto started = Clock::now();
        bool ok = readers[i]->read();
        each[i].ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!ok) {
          ++each[i].failures;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Latencies all;
  for (auto& part : each) {
    all.ms.insert(all.ms.end(), part.ms.begin(), part.ms.end());
    all.failures += part.failures;
  }
  return all;
}

struct FloodCounts {
  std::atomic<long> sent{0}, handshakes{0}, alerts{0}, closed{0};
};

// connections sockets, each: connect, send the hello, read the first answer, reset, again.
void flood(int port, int connections, const std::string& hello, const std::atomic<bool>& stop,
           FloodCounts& counts) {
  const sockaddr_in address = loopback(port);
  int poller = epoll_create1(0);
  auto open = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Reset on close: no TIME_WAIT, so the loopback's ports last the whole run.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = static_cast<std::uint64_t>(fd);  // high bit: the hello has been sent
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
  };
  for (int i = 0; i < connections; ++i) open();
  std::vector<epoll_event> ready(1024);
  constexpr std::uint64_t kSent = 1ull << 63;
  while (!stop.load()) {
    int n = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 100);
    for (int i = 0; i < n; ++i) {
      const bool sent = (ready[i].data.u64 & kSent) != 0;
      const int fd = static_cast<int>(ready[i].data.u64 & ~kSent);
      bool again = false;
      if (!sent && (ready[i].events & EPOLLOUT) && !(ready[i].events & (EPOLLERR | EPOLLHUP))) {
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(hello.size())) {
          counts.sent.fetch_add(1);
          epoll_event event{};
          event.events = EPOLLIN;
          event.data.u64 = static_cast<std::uint64_t>(fd) | kSent;
          epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event);
          continue;
        }
        again = true;
      } else if (sent) {
        unsigned char first = 0;
        ssize_t got = ::recv(fd, &first, 1, 0);
        if (got < 0 && errno == EAGAIN) continue;
        if (got == 1 && first == 0x16) {
          counts.handshakes.fetch_add(1);
        } else if (got == 1 && first == 0x15) {
          counts.alerts.fetch_add(1);
        } else {
          counts.closed.fetch_add(1);
        }
        again = true;
      } else {
        again = true;  // the connection failed
      }
      if (again) {
        ::close(fd);
        open();
      }
    }
  }
  ::close(poller);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: velmora-bench-handshakes PORT [READERS] [FLOOD] [GROUPS] [SECONDS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int readerCount = argc > 2 ? std::atoi(argv[2]) : 4;
  const int floodCount = argc > 3 ? std::atoi(argv[3]) : 512;
  const std::string groups = argc > 4 ? argv[4] : "X25519";
  const std::chrono::seconds length(argc > 5 ? std::atoi(argv[5]) : 10);

  const std::string hello = makeHello(groups);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < readerCount; ++i) {
    readers.push_back(std::make_unique<Reader>(context, port));
    if (!readers.back()->ok()) {
      std::fprintf(stderr, "velmora-bench-handshakes: no TLS connection to port %d\n", port);
      return 1;
    }
  }
  Latencies alone = timeReads(readers, length);

  std::atomic<bool> stop{false};
  FloodCounts counts;
  std::thread flooding([&] { flood(port, floodCount, hello, stop, counts); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood at full strength first
  Latencies flooded = timeReads(readers, length);
  stop = true;
  flooding.join();

  const double seconds = static_cast<double>(length.count()) + 0.5;
  const double p50 = alone.at(0.50), p99 = alone.at(0.99);
  const double floodP50 = flooded.at(0.50), floodP99 = flooded.at(0.99);
  std::printf("read alone:      %8zu reads  p50 %7.3f ms  p99 %7.3f ms  failures %ld\n",
              alone.ms.size(), p50, p99, alone.failures);
  std::printf("read with flood: %8zu reads  p50 %7.3f ms  p99 %7.3f ms  failures %ld\n",
              flooded.ms.size(), floodP50, floodP99, flooded.failures);
  std::printf("ratio flood / alone: p50 %.2f  p99 %.2f\n", p50 > 0 ? floodP50 / p50 : 0,
              p99 > 0 ? floodP99 / p99 : 0);
  std::printf(
      "flood of %d parallel hellos offering %s: %.0f hellos/s sent, %.0f/s answered with a "
      "handshake, "
      "%.0f/s refused with an alert, %.0f/s closed\n",
      floodCount, groups.c_str(), counts.sent / seconds, counts.handshakes / seconds,
      counts.alerts / seconds, counts.closed / seconds);
  SSL_CTX_free(context);
  return alone.failures + flooded.failures > 0 ? 1 : 0;
}
