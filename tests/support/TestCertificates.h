#pragma once
// Certificates for the tests that speak TLS, made at run time with the openssl command so that
// no private key is ever committed: a private certificate authority of the test's own, server
// certificates it signs for the loopback addresses a test listens on, and self-signed ones
// that nothing trusts. Every file lives in a folder the object owns (or one the test names).
//
//   velmora::test::TestCertificateAuthority ca;                  // ca.pem, ca.key
//   auto server = ca.issue("server", {"127.0.0.1"});            // server.pem, server.key
//   ... --tls-cert server.certificate --tls-key server.key; clients trust ca.certificate() ...

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace velmora::test {

struct TestCertificate {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM, no passphrase, mode 0600
};

class TestCertificateAuthority {
 public:
  // Makes the authority's key and certificate in folder (empty: a temporary folder of its own).
  // Throws std::runtime_error with openssl's output when the command fails.
  explicit TestCertificateAuthority(std::filesystem::path folder = {});
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::filesystem::path& certificate() const { return certificate_; }
  const std::filesystem::path& folder() const { return folder_; }

  // A server certificate for hosts (IP addresses or DNS names), signed by this authority.
  TestCertificate issue(const std::string& name, const std::vector<std::string>& hosts) const;

  // A certificate for hosts that signs itself: no client that trusts only the system's
  // authorities or this one accepts it.
  TestCertificate selfSigned(const std::string& name, const std::vector<std::string>& hosts) const;

 private:
  std::unique_ptr<TempDir> ownedFolder_;
  std::filesystem::path folder_;
  std::filesystem::path certificate_;
  std::filesystem::path key_;
};

// Runs the openssl command with args in folder; throws with its output when it fails.
void runOpenssl(const std::filesystem::path& folder, const std::vector<std::string>& args);

}  // namespace velmora::test
