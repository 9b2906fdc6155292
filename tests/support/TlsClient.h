#pragma once
// A blocking HTTPS client over one loopback connection for the tests of the server's TLS: it
// verifies the server's certificate against a test authority and the host name (or address),
// can be held to one protocol version, a cipher list or key exchange groups to prove what the
// server refuses, and sends exactly the bytes a test asks for. OpenSSL, as the server uses it.
//
//   velmora::test::TlsClient::Options options;
//   options.caFile = ca.certificate();
//   velmora::test::TlsClient client("127.0.0.1", port, options);
//   ASSERT_TRUE(client.connected()) << client.error();
//   auto answer = client.get("/healthz");   // "HTTP/1.1 200 OK\r\n...\r\n\r\nok"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace velmora::test {

class TlsClient {
 public:
  struct Options {
    std::filesystem::path caFile;  // the authority to trust; empty: verify nothing
    int minVersion = 0;            // TLS1_2_VERSION and the like; 0: OpenSSL's default
    int maxVersion = 0;
    std::string ciphers;  // a TLS 1.2 cipher list; empty: OpenSSL's default
    std::string groups;   // key exchange groups, best first ("ffdhe8192:X25519"); empty: the default
    std::chrono::milliseconds timeout{10000};  // for the connection, the handshake and each read
  };

  // Connects and completes the handshake; connected() tells whether it worked, error() why not.
  TlsClient(const std::string& host, std::uint16_t port, Options options);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool connected() const { return ssl_ != nullptr; }
  const std::string& error() const { return error_; }
  std::string protocol() const;  // "TLSv1.3"
  std::string cipher() const;
  std::string group() const;  // the key exchange's group, as OpenSSL names it ("x25519")

  // The first flight such a client sends (its ClientHello record), made without a connection:
  // the bytes a flood of hellos replays. Empty when the options are refused.
  static std::string hello(const Options& options);

  bool send(std::string_view bytes);
  // One whole answer (status line, header fields and a Content-Length body) as its raw text;
  // std::nullopt when the connection ends or nothing comes in time.
  std::optional<std::string> readAnswer();
  // GET target, keep-alive, on this connection.
  std::optional<std::string> get(const std::string& target);
  // True when the server ends the connection (close notification or end of the stream) within
  // the time, without sending anything more.
  bool waitForClose(std::chrono::milliseconds timeout);

 private:
  std::string host_;
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
  std::string pending_;
  std::chrono::milliseconds timeout_;
};

// The status code of an answer's raw text ("HTTP/1.1 200 OK..." gives 200); 0 when there is none.
int statusOf(const std::string& answer);
// The body of an answer's raw text.
std::string bodyOf(const std::string& answer);

// GET target over a fresh TLS connection trusting caFile; the status, or std::nullopt when
// nothing answered. For readiness checks.
std::optional<int> httpsGetStatus(const std::string& host, std::uint16_t port, const std::string& target,
                                  const std::filesystem::path& caFile,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace velmora::test
