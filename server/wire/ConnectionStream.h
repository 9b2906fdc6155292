#pragma once
// One client connection as an HTTP session reads and writes it: plain TCP, or TLS over the same
// TCP stream (TlsStream, whose handshakes run on the server's handshake threads) once the
// session has started the handshake. It arms no timer of its own: the server's sweep keeps
// every connection's read and write time-outs. A port that serves plain HTTP pays nothing for
// the TLS it does not use: one null pointer and a flag. The stream refers to the TLS context and
// the handshake pool, which outlive it.
// The socket is bound to its event loop's own executor type rather than a type-erased one, and
// carries no timer or rate machinery: each read and write goes straight to the reactor, without
// a wrapping operation to allocate or a polymorphic executor to copy.

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include <cstddef>
#include <memory>
#include <utility>

#include "server/wire/TlsStream.h"

namespace velmora::server::wire {

class ConnectionStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using Socket = TlsStream::Socket;

  // What a port that speaks TLS hands each of its connections.
  struct Tls {
    SSL_CTX* context;
    TlsHandshakePool* handshakes;
  };

  // tls: null when the port speaks plain HTTP.
  ConnectionStream(Socket&& socket, const Tls* tls) : tcp_(std::move(socket)) {
    if (tls == nullptr) return;
    tls_ = std::make_unique<TlsStream>(tcp_, tls->context, *tls->handshakes);
    // The handshake's flight leaves in several writes; with Nagle's algorithm the later ones
    // would wait for the client's delayed acknowledgement of the first (tens of milliseconds).
    boost::beast::error_code ignored;
    tcp_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  }
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  executor_type get_executor() { return tcp_.get_executor(); }
  Socket& socket() { return tcp_; }
  void cancel() {
    boost::beast::error_code ignored;
    tcp_.cancel(ignored);
  }

  // Whether the port speaks TLS, and whether reads and writes now go through it.
  bool speaksTls() const { return tls_ != nullptr; }
  bool encrypted() const { return encrypted_; }

  // Starts the server's side of the handshake with the first bytes already read from the
  // client; from here on every read and write is encrypted. Completes with (error, bytes of
  // initial used).
  template <class ConstBuffers, class Token>
  auto async_handshake(const ConstBuffers& initial, Token&& token) {
    encrypted_ = true;
    return tls_->async_handshake(initial, std::forward<Token>(token));
  }
  // Sends the TLS close notification and waits for the client's (or the end of the stream).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return tls_->async_shutdown(std::forward<Token>(token));
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          if (encrypted_) {
            tls_->async_read_some(into, std::move(handler));
          } else {
            tcp_.async_read_some(into, std::move(handler));
          }
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          if (encrypted_) {
            tls_->async_write_some(from, std::move(handler));
          } else {
            tcp_.async_write_some(from, std::move(handler));
          }
        },
        token, buffers);
  }

 private:
  Socket tcp_;
  std::unique_ptr<TlsStream> tls_;  // declared after tcp_, which it refers to
  bool encrypted_ = false;
};

}  // namespace velmora::server::wire
