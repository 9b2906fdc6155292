#include "support/TlsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velmora::test {

namespace {

// Reports the oldest error in OpenSSL's queue for this thread and empties the queue, so that a
// later failure is not explained by a stale entry.
std::string openSslError(const char* step) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(step) + ": " + text;
}

// A client context for the options; null with error set when OpenSSL refuses them.
SSL_CTX* makeContext(const TlsClient::Options& options, std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (options.minVersion != 0) SSL_CTX_set_min_proto_version(context, options.minVersion);
  if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(context, options.maxVersion);
  if (!options.ciphers.empty() && SSL_CTX_set_cipher_list(context, options.ciphers.c_str()) != 1) {
    error = openSslError("cipher list");
  } else if (!options.groups.empty() && SSL_CTX_set1_groups_list(context, options.groups.c_str()) != 1) {
    error = openSslError("groups");
  } else if (!options.caFile.empty() &&
             SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr) != 1) {
    error = openSslError("load the authority");
  } else {
    if (!options.caFile.empty()) SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
  }
  SSL_CTX_free(context);
  return nullptr;
}

}  // namespace

std::string TlsClient::hello(const Options& options) {
  std::string error;
  SSL_CTX* context = makeContext(options, error);
  if (context == nullptr) return {};
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);  // wants the server's answer: the hello waits in the write BIO
  ERR_clear_error();
  std::string bytes(BIO_ctrl_pending(out), '\0');
  BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return bytes;
}

TlsClient::TlsClient(const std::string& host, std::uint16_t port, Options options)
    : host_(host), timeout_(options.timeout) {
  // OpenSSL writes to the socket itself: a server that has closed the connection must fail the
  // write (and the test that made it), not end the test program with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + host;
    return;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{static_cast<time_t>(timeout_.count() / 1000),
                static_cast<suseconds_t>(timeout_.count() % 1000 * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = "connect failed";
    return;
  }
  context_ = makeContext(options, error_);
  if (context_ == nullptr) return;
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, fd_);
  // The certificate must name the address connected to, as a browser requires.
  if (!options.caFile.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  if (SSL_connect(ssl) != 1) {
    long verify = SSL_get_verify_result(ssl);
    error_ = verify != X509_V_OK ? std::string("certificate: ") + X509_verify_cert_error_string(verify)
                                 : openSslError("handshake");
    SSL_free(ssl);
    return;
  }
  ssl_ = ssl;
}

TlsClient::~TlsClient() {
  if (ssl_ != nullptr) {
    // Sends the close notification, so the socket must still be open. SSL_set_fd leaves the
    // descriptor with the caller, which is why it is closed separately at the end.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

std::string TlsClient::protocol() const { return ssl_ ? SSL_get_version(ssl_) : ""; }
std::string TlsClient::cipher() const { return ssl_ ? SSL_get_cipher_name(ssl_) : ""; }
std::string TlsClient::group() const {
  const char* name = ssl_ ? SSL_group_to_name(ssl_, SSL_get_negotiated_group(ssl_)) : nullptr;
  return name ? name : "";
}

bool TlsClient::send(std::string_view bytes) {
  if (ssl_ == nullptr) return false;
  while (!bytes.empty()) {
    int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until pending_ holds a complete head and body, then cuts exactly that much off the front.
// Without a Content-Length field the body counts as empty.
std::optional<std::string> TlsClient::readAnswer() {
  if (ssl_ == nullptr) return std::nullopt;
  char buffer[4096];
  for (;;) {
    std::size_t headEnd = pending_.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      std::size_t length = 0;
      std::string head = pending_.substr(0, headEnd);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The head is in lower case by now, so the field matches in any spelling. The leading line
      // break ties the match to the start of a line, and 17 is the length of the searched text;
      // stoul skips the blank after the colon.
      if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
      }
      // The 4 is the blank line's "\r\n\r\n". With headEnd at 40 and a length of 2, the answer is
      // complete at 46 bytes.
      if (pending_.size() >= headEnd + 4 + length) {
        std::string answer = pending_.substr(0, headEnd + 4 + length);
        pending_.erase(0, answer.size());
        return answer;
      }
    }
    int got = SSL_read(ssl_, buffer, sizeof buffer);
    // A closed connection, an error and an expired receive limit all end up here.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> TlsClient::get(const std::string& target) {
  if (!send("GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n")) return std::nullopt;
  return readAnswer();
}

bool TlsClient::waitForClose(std::chrono::milliseconds timeout) {
  if (ssl_ == nullptr) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[256];
  while (std::chrono::steady_clock::now() < deadline) {
    // Bytes that OpenSSL has already decrypted are invisible to poll, so poll is used only when
    // there are none.
    if (SSL_pending(ssl_) == 0) {
      pollfd waiting{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (::poll(&waiting, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
    }
    int got = SSL_read(ssl_, buffer, sizeof buffer);
    if (got > 0) return false;  // more data instead of the end
    int reason = SSL_get_error(ssl_, got);
    ERR_clear_error();
    // No application data arrived before the socket's receive limit; the loop condition decides
    // whether time is left.
    if (reason == SSL_ERROR_WANT_READ) continue;
    // ZERO_RETURN is a proper close notification. The other two cover a stream that ended without
    // one, which OpenSSL reports differently between versions.
    return reason == SSL_ERROR_ZERO_RETURN || reason == SSL_ERROR_SYSCALL || reason == SSL_ERROR_SSL;
  }
  return false;
}

int statusOf(const std::string& answer) {
  std::size_t space = answer.find(' ');
  if (answer.rfind("HTTP/", 0) != 0 || space == std::string::npos) return 0;
  // atoi stops at the first character that is not a digit, so "HTTP/1.1 200 OK" yields 200.
  return std::atoi(answer.c_str() + space + 1);
}

std::string bodyOf(const std::string& answer) {
  std::size_t headEnd = answer.find("\r\n\r\n");
  return headEnd == std::string::npos ? std::string() : answer.substr(headEnd + 4);
}

// An answer without a readable status line gives 0, while std::nullopt means that no connection or
// no complete answer was had.
std::optional<int> httpsGetStatus(const std::string& host, std::uint16_t port, const std::string& target,
                                  const std::filesystem::path& caFile, std::chrono::milliseconds timeout) {
  TlsClient::Options options;
  options.caFile = caFile;
  options.timeout = timeout;
  TlsClient client(host, port, options);
  if (!client.connected()) return std::nullopt;
  std::optional<std::string> answer = client.get(target);
  if (!answer) return std::nullopt;
  return statusOf(*answer);
}

}  // namespace velmora::test
