#include "server/wire/TlsStream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/ssl/error.hpp>
#include <utility>

#include "server/wire/TlsHandshakePool.h"

namespace velmora::server::wire {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class TlsStreamCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "velmora.tls"; }
  std::string message(int) const override { return "too many TLS handshakes at once"; }
};

// A large answer's output buffer is not kept while the connection idles.
constexpr std::size_t kKeptOutput = 16 * 1024;

}  // namespace

beast::error_code TlsStream::busy() {
  static const TlsStreamCategory category;
  return beast::error_code(1, category);
}

TlsStream::TlsStream(Socket& socket, SSL_CTX* context, TlsHandshakePool& handshakes)
    : socket_(socket), handshakes_(handshakes) {
  ssl_ = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || in == nullptr || out == nullptr) {
    // Out of memory: every operation fails, and the session ends as after a failed handshake.
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  // An empty read BIO says "retry" rather than "end of stream": the end of the client's bytes
  // is the socket's to tell.
  BIO_set_mem_eof_return(in, -1);
  SSL_set_bio(ssl_, in, out);  // the session owns both from here
  SSL_set_accept_state(ssl_);
  // An idle kept connection gives its record buffers back.
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  // Reads are tried at once and waited for only when the socket has nothing (takeInput).
  beast::error_code ignored;
  socket_.non_blocking(true, ignored);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

std::size_t TlsStream::feed(const void* data, std::size_t size) {
  if (ssl_ == nullptr || size == 0) return size;
  BIO_write(SSL_get_rbio(ssl_), data, static_cast<int>(size));
  return size;
}

beast::error_code TlsStream::takeInput() {
  // Closed by the sweep's time-out or a stop while a step ran on a handshake thread.
  if (!socket_.is_open()) return asio::error::operation_aborted;
  // One buffer per loop thread: what is read goes into the read BIO at once, so a connection
  // keeps no input buffer of its own while it waits. A full record fits.
  thread_local std::array<char, 17 * 1024> scratch;
  beast::error_code error;
  std::size_t got = socket_.read_some(asio::buffer(scratch), error);
  if (error == asio::error::eof) return asio::ssl::error::stream_truncated;
  if (error) return error;
  feed(scratch.data(), got);
  return {};
}

TlsStream::Step TlsStream::perform(Call call, void* data, std::size_t size) {
  if (ssl_ == nullptr)
    return Step{false, make_error_code(boost::system::errc::not_enough_memory), 0};
  // The error queue is the calling thread's: cleared first so that SSL_get_error reads this
  // call's outcome only.
  ERR_clear_error();
  int result = 0;
  switch (call) {
    case Call::handshake:
      result = SSL_do_handshake(ssl_);
      if (result == 1) return Step{};
      break;
    case Call::read:
      if (size == 0) return Step{};
      result = SSL_read(ssl_, data, static_cast<int>(size));
      if (result > 0) return Step{false, {}, static_cast<std::size_t>(result)};
      break;
    case Call::write:
      if (size == 0) return Step{};
      // The write BIO takes every byte, so a write is never partial.
      result = SSL_write(ssl_, data, static_cast<int>(size));
      if (result > 0) return Step{false, {}, static_cast<std::size_t>(result)};
      break;
    case Call::shutdown:
      result = SSL_shutdown(ssl_);
      if (result == 1) return Step{};
      if (result == 0) return Step{true, {}, 0};  // sent: now the client's notification
      break;
  }
  return failed(result);
}

TlsStream::Step TlsStream::failed(int result) {
  const int reason = SSL_get_error(ssl_, result);
  Step step;
  if (reason == SSL_ERROR_WANT_READ) {
    step.wantsInput = true;
  } else if (reason == SSL_ERROR_ZERO_RETURN) {
    step.error = asio::error::eof;  // the client's close notification
  } else if (reason == SSL_ERROR_SSL) {
    // The reason OpenSSL gives ("no suitable key share", "unsupported protocol"), as a
    // socket's TLS error would carry it.
    step.error =
        beast::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  } else {
    step.error = asio::ssl::error::stream_truncated;
  }
  ERR_clear_error();
  return step;
}

void TlsStream::collectOutput() {
  if (ssl_ == nullptr) return;
  BIO* out = SSL_get_wbio(ssl_);
  const std::size_t pending = BIO_ctrl_pending(out);
  if (pending == 0) return;
  const std::size_t at = output_.size();
  output_.resize(at + pending);
  BIO_read(out, output_.data() + at, static_cast<int>(pending));
}

void TlsStream::releaseOutput() {
  if (output_.capacity() > kKeptOutput) {
    std::string().swap(output_);
  } else {
    output_.clear();
  }
}

void TlsStream::offload(std::shared_ptr<void> held, void (*resume)(const std::shared_ptr<void>&)) {
  // The operation is moved from job to post so that the last reference to it, and to the
  // session it holds, is always dropped on the loop, never on a handshake thread.
  const executor_type loop = socket_.get_executor();
  auto shared = std::make_shared<std::shared_ptr<void>>(std::move(held));
  bool taken = handshakes_.offer([this, loop, shared, resume] {
    offloaded_ = perform(Call::handshake, nullptr, 0);
    asio::post(loop, [op = std::move(*shared), resume] { resume(op); });
  });
  if (taken) return;
  offloaded_ = Step{false, busy(), 0};
  asio::post(loop, [op = std::move(*shared), resume] { resume(op); });
}

}  // namespace velmora::server::wire
