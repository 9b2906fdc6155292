/*
 * Makes short-lived TLS keys and certificates by running the openssl command. The authority's
 * constructor creates ca.pem and ca.key first; issue then signs server certificates with them,
 * while selfSigned needs neither. Each openssl run goes through runOpenssl, which turns a failure
 * into an exception carrying the command's output. Everything is written to the one folder, and
 * file names come from the name argument, so reusing a name overwrites the earlier files.
 */
#include "support/TestCertificates.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/Subprocess.h"

namespace velmora::test {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
// Arguments shared by the commands that create a key: an elliptic curve key on P-256, written
// without a passphrase (-nodes) so that a server can load it unattended.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                          "-nodes"};

std::string subjectAltNames(const std::vector<std::string>& hosts) {
  std::string names;
  for (const std::string& host : hosts) {
    // Only digits and dots counts as IPv4, and a colon anywhere as IPv6; the rest are DNS names.
    bool address = host.find_first_not_of("0123456789.") == std::string::npos ||
                   host.find(':') != std::string::npos;
    names += (names.empty() ? "" : ",") + std::string(address ? "IP:" : "DNS:") + host;
  }
  return names;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

}  // namespace

void runOpenssl(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  Subprocess::Options options;
  options.program = kOpenssl;
  options.args = args;
  options.workingDir = folder;
  options.outputFile = folder / "openssl.log";
  Subprocess openssl(options);
  std::optional<ExitStatus> status = openssl.wait(std::chrono::seconds(60));
  // On a time-out the child is still running; the exception then destroys the Subprocess, which
  // kills it.
  if (!status || !status->exitedWith(0)) {
    std::string command = "openssl";
    for (const std::string& arg : args) command += " " + arg;
    throw std::runtime_error(command + " failed (" + (status ? status->describe() : "time-out") +
                             "):\n" + openssl.output());
  }
}

TestCertificateAuthority::TestCertificateAuthority(std::filesystem::path folder) {
  if (folder.empty()) {
    // The member keeps the temporary folder alive as long as the authority; a folder passed in by
    // the caller is left in place.
    ownedFolder_ = std::make_unique<TempDir>("velmora-ca");
    folder = ownedFolder_->path();
  }
  std::filesystem::create_directories(folder);
  folder_ = folder;
  certificate_ = folder_ / "ca.pem";
  key_ = folder_ / "ca.key";
  runOpenssl(folder_, joined({"req", "-x509"}, joined(kNewKey, {
                                  "-keyout", key_.string(), "-out", certificate_.string(),
                                  "-days", "2", "-subj", "/CN=Velmora test authority",
                                  "-addext", "basicConstraints=critical,CA:TRUE",
                                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"})));
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

// Takes two steps, a signing request with a new key and then the authority's signature on it.
// hosts must not be empty, since its first entry becomes the common name, and name must not be
// "ca", which would overwrite the authority's own files.
TestCertificate TestCertificateAuthority::issue(const std::string& name,
                                                const std::vector<std::string>& hosts) const {
  TestCertificate issued{folder_ / (name + ".pem"), folder_ / (name + ".key")};
  const std::filesystem::path request = folder_ / (name + ".csr");
  const std::filesystem::path extensions = folder_ / (name + ".ext");
  {
    // The inner scope closes the stream, and so flushes it, before openssl reads the file.
    std::ofstream file(extensions);
    file << "subjectAltName=" << subjectAltNames(hosts)
         << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n";
    if (!file) throw std::runtime_error("cannot write " + extensions.string());
  }
  runOpenssl(folder_, joined({"req"}, joined(kNewKey, {"-keyout", issued.key.string(), "-out",
                                                        request.string(), "-subj",
                                                        "/CN=" + hosts.front()})));
  // The names and usage limits enter here through -extfile, as the request does not carry them.
  // The clock's tick count serves as serial number, so certificates issued one after another
  // differ.
  runOpenssl(folder_, {"x509", "-req", "-in", request.string(), "-CA", certificate_.string(),
                       "-CAkey", key_.string(), "-set_serial",
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()),
                       "-days", "2", "-extfile", extensions.string(), "-out",
                       issued.certificate.string()});
  return issued;
}

TestCertificate TestCertificateAuthority::selfSigned(const std::string& name,
                                                     const std::vector<std::string>& hosts) const {
  TestCertificate made{folder_ / (name + ".pem"), folder_ / (name + ".key")};
  runOpenssl(folder_, joined({"req", "-x509"},
                             joined(kNewKey, {"-keyout", made.key.string(), "-out",
                                              made.certificate.string(), "-days", "2", "-subj",
                                              "/CN=" + hosts.front(), "-addext",
                                              "subjectAltName=" + subjectAltNames(hosts)})));
  return made;
}

}  // namespace velmora::test
