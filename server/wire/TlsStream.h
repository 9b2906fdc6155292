#pragma once
// The server's side of TLS on one connection, pumped by hand over an OpenSSL session with two
// memory BIOs: the socket's reads and writes stay on the connection's event loop, and the steps
// of the handshake, which cost the key exchange and the signature, run on the server's handshake
// threads (TlsHandshakePool) and come back to the loop. Once the handshake is done, records are
// read and written on the loop. Whatever OpenSSL puts in the write BIO is sent after every call
// into it, so the client always has what the call produced.
//
// One operation at a time: a session reads or writes, never both, which keeps the pump to one
// state machine. Operations complete on the connection's loop, never inside the call that
// starts them. The stream refers to the socket and the handshake pool, which outlive it; an
// operation holds its completion handler (and through it the session) until it ends, also while
// its step runs on a handshake thread.

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace velmora::server::wire {

class TlsHandshakePool;

class TlsStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, executor_type>;

  TlsStream(Socket& socket, SSL_CTX* context, TlsHandshakePool& handshakes);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The error a handshake ends with when the handshake threads already have as many steps as
  // they may hold.
  static boost::beast::error_code busy();

  // The server's side of the handshake, with the first bytes already read from the client
  // (all of them are taken). Completes with (error, bytes of initial used).
  template <class ConstBuffers, class Token>
  auto async_handshake(const ConstBuffers& initial, Token&& token) {
    std::size_t used = 0;
    for (auto it = boost::asio::buffer_sequence_begin(initial);
         it != boost::asio::buffer_sequence_end(initial); ++it) {
      boost::asio::const_buffer part(*it);
      used += feed(part.data(), part.size());
    }
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        Pump<true>{*this, Call::handshake, nullptr, 0, used}, token, socket_);
  }

  // Sends the close notification and waits for the client's (or the end of the stream).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code)>(
        Pump<false>{*this, Call::shutdown, nullptr, 0, 0}, token, socket_);
  }

  // Like a socket's: the first non-empty buffer only, as much of it as one record batch holds.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer into = firstOf<boost::asio::mutable_buffer>(buffers);
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        Pump<true>{*this, Call::read, into.data(), into.size(), 0}, token, socket_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    boost::asio::const_buffer from = firstOf<boost::asio::const_buffer>(buffers);
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        Pump<true>{*this, Call::write, const_cast<void*>(from.data()),
                   std::min(from.size(), kLargestWrite), 0},
        token, socket_);
  }

 private:
  enum class Call { handshake, read, write, shutdown };
  // What one call into OpenSSL left: the operation ends (with error, or bytes read or written),
  // or it needs more of the client's bytes and is called again.
  struct Step {
    bool wantsInput = false;
    boost::beast::error_code error;
    std::size_t bytes = 0;
  };

  // A write encrypts at most one record's worth at once: the ciphertext waits in memory until
  // sent, so a slow reader of a large answer holds one record of it, not more.
  static constexpr std::size_t kLargestWrite = 16 * 1024;

  template <class Buffer, class Buffers>
  static Buffer firstOf(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  std::size_t feed(const void* data, std::size_t size);  // into the read BIO
  // The client's bytes the socket holds now, into the read BIO: would_block when it has none.
  boost::beast::error_code takeInput();
  Step perform(Call call, void* data, std::size_t size);  // on the loop, or a handshake thread
  Step failed(int result);
  void collectOutput();  // the write BIO's bytes into output_, to be sent
  void releaseOutput();  // once sent
  // Runs a handshake step on a handshake thread (its outcome in offloaded_), then resume(held)
  // on the loop; a step refused past the pool's bound resumes at once with busy().
  void offload(std::shared_ptr<void> held, void (*resume)(const std::shared_ptr<void>&));

  // One operation: calls into OpenSSL, sends what the call wrote, reads what it wants, and
  // calls again, until the call has what it needs; then completes on the loop.
  template <bool WithBytes>
  struct Pump {
    TlsStream& tls;
    Call call;
    void* data;
    std::size_t size;
    std::size_t used;  // the handshake's: completes with it
    enum class State { start, stepped, flushed, waited, done } state = State::start;
    Step step{};
    bool suspended = false;  // has waited on something: may complete at once

    template <class Self>
    void operator()(Self& self, boost::beast::error_code error = {}, std::size_t = 0) {
      switch (state) {
        case State::start:
          break;
        case State::stepped:  // back from a handshake thread
          step = tls.offloaded_;
          return afterStep(self);
        case State::flushed:
          tls.releaseOutput();
          if (error && !step.error) step = Step{false, error, 0};
          return afterFlush(self);
        case State::waited:
          if (error) {
            step = Step{false, error, 0};
            return finish(self);
          }
          return readInput(self);
        case State::done:
          return complete(self);
      }
      if (call == Call::handshake) return handOff(self);
      step = tls.perform(call, data, size);
      afterStep(self);
    }

    template <class Self>
    void handOff(Self& self) {
      state = State::stepped;
      suspended = true;
      TlsStream& stream = tls;  // *this moves with self
      auto held = std::make_shared<Self>(std::move(self));
      stream.offload(held,
                     [](const std::shared_ptr<void>& op) { (*static_cast<Self*>(op.get()))(); });
    }

    template <class Self>
    void afterStep(Self& self) {
      tls.collectOutput();
      if (tls.output_.empty()) return afterFlush(self);
      state = State::flushed;
      suspended = true;
      boost::asio::async_write(tls.socket_, boost::asio::buffer(tls.output_), std::move(self));
    }

    template <class Self>
    void afterFlush(Self& self) {
      if (step.error || !step.wantsInput) return finish(self);
      readInput(self);
    }

    template <class Self>
    void readInput(Self& self) {
      boost::beast::error_code error = tls.takeInput();
      if (error == boost::asio::error::would_block) {
        state = State::waited;
        suspended = true;
        return tls.socket_.async_wait(Socket::wait_read, std::move(self));
      }
      if (error) {
        step = Step{false, error, 0};
        return finish(self);
      }
      if (call == Call::handshake) return handOff(self);
      step = tls.perform(call, data, size);
      afterStep(self);
    }

    template <class Self>
    void finish(Self& self) {
      state = State::done;
      if (!suspended) return boost::asio::post(tls.socket_.get_executor(), std::move(self));
      complete(self);
    }

    template <class Self>
    void complete(Self& self) {
      if constexpr (WithBytes) {
        std::size_t bytes = step.error ? 0 : call == Call::handshake ? used : step.bytes;
        self.complete(step.error, bytes);
      } else {
        self.complete(step.error);
      }
    }
  };

  Socket& socket_;
  TlsHandshakePool& handshakes_;
  SSL* ssl_ = nullptr;
  std::string output_;  // ciphertext being sent
  Step offloaded_;      // a handshake step's outcome, written on a handshake thread
};

}  // namespace velmora::server::wire
