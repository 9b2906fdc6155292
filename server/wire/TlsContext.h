#pragma once
// The TLS settings of a server that serves HTTPS: its certificate chain and private key, TLS 1.2
// or later, only ciphers with forward secrecy and authenticated encryption, and only the cheap
// key exchanges (X25519, P-256). One context is shared by every connection of the server, from
// every worker thread and handshake thread.

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace velmora::server::wire {

struct TlsFiles {
  std::string certificateFile;  // PEM: the server's certificate, then any intermediates
  std::string keyFile;          // PEM: its private key, not protected by a passphrase
};

struct TlsSummary {
  std::string subject;   // the certificate's subject, one line
  std::string notAfter;  // when it expires, as OpenSSL prints it
  bool expired = false;
};

// Throws std::runtime_error naming the file and the reason when a file cannot be read, holds
// no certificate or key, or the key does not belong to the certificate.
std::shared_ptr<boost::asio::ssl::context> makeServerTlsContext(const TlsFiles& files);

// What the operator should see of the context's certificate at start.
TlsSummary describeCertificate(boost::asio::ssl::context& context);

}  // namespace velmora::server::wire
