#include "server/wire/TlsContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509err.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <stdexcept>

namespace velmora::server::wire {

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2 suites with ECDHE key exchange and AEAD ciphers only; TLS 1.3 has nothing weaker.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The key exchanges a client may choose, set here whatever the machine's OpenSSL configuration
// says: the library's defaults also offer finite-field groups, and one ffdhe8192 hello costs the
// server about 400 times the CPU of an X25519 one, so a few replayed hellos a second would fill
// its cores. X25519 first; P-256 for clients without it.
constexpr const char* kGroups = "X25519:P-256";

// The reason OpenSSL gives for its latest failure, as one line.
std::string lastOpenSslError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  // "error:0A080002:SSL routines::system lib": the readable part follows the codes.
  std::string line(text);
  std::size_t tail = line.rfind(':');
  std::string reason = tail == std::string::npos ? line : line.substr(tail + 1);
  const char* library = ERR_lib_error_string(code);
  return library == nullptr ? reason : reason + " (" + library + ")";
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::shared_ptr<ssl::context> makeServerTlsContext(const TlsFiles& files) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 || SSL_CTX_set1_groups_list(native, kGroups) != 1) {
    throw std::runtime_error("cannot set up TLS: " + lastOpenSslError());
  }
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                  SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_SINGLE_ECDH_USE);
  // A key behind a passphrase would make OpenSSL ask for it on the terminal; a server started
  // by a service manager has none, so it is refused with a clear reason instead.
  SSL_CTX_set_default_passwd_cb(native, [](char*, int, int, void*) { return 0; });

  if (SSL_CTX_use_certificate_chain_file(native, files.certificateFile.c_str()) != 1) {
    throw std::runtime_error("cannot read the TLS certificate " + files.certificateFile + ": " +
                             lastOpenSslError());
  }
  if (SSL_CTX_use_PrivateKey_file(native, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      throw std::runtime_error("the TLS key " + files.keyFile +
                               " does not belong to the certificate " + files.certificateFile);
    }
    throw std::runtime_error("cannot read the TLS key " + files.keyFile + ": " +
                             lastOpenSslError() +
                             " (it must be a PEM key without a passphrase)");
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("the TLS key " + files.keyFile + " does not belong to the certificate " +
                             files.certificateFile);
  }
  return context;
}

TlsSummary describeCertificate(ssl::context& context) {
  TlsSummary summary;
  X509* certificate = SSL_CTX_get0_certificate(context.native_handle());
  if (certificate == nullptr) return summary;
  std::unique_ptr<BIO, decltype(&BIO_free)> subject(BIO_new(BIO_s_mem()), &BIO_free);
  X509_NAME_print_ex(subject.get(), X509_get_subject_name(certificate), 0, XN_FLAG_ONELINE);
  summary.subject = bioText(subject.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> notAfter(BIO_new(BIO_s_mem()), &BIO_free);
  ASN1_TIME_print(notAfter.get(), X509_get0_notAfter(certificate));
  summary.notAfter = bioText(notAfter.get());
  summary.expired = X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0;
  return summary;
}

}  // namespace velmora::server::wire
