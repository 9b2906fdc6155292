#pragma once
// A whole local fleet for tests, as an operator starts it: scripts/fleet with its instances,
// the front and (unless a database URI is given) a PostgreSQL server of its own, in a data
// folder owned by this object. Waits for "fleet ready on HOST:PORT", knows each instance's
// process id and port from the script's lines, and stops everything with SIGTERM.
//
//   velmora::test::FleetProcess::Options options;
//   options.script = std::string(VELMORA_SOURCE_ROOT) + "/scripts/fleet";
//   options.serverBinary = VELMORA_SERVER_BIN;
//   options.listen = "127.0.0.1:18080";
//   velmora::test::FleetProcess fleet(options);   // throws with the script's output on failure

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {

class FleetProcess {
 public:
  struct Options {
    std::filesystem::path script;        // scripts/fleet (required)
    std::filesystem::path serverBinary;  // the velmora-server it runs (required: no build)
    int instances = 3;
    std::string listen = "127.0.0.1:8080";
    std::string db;                        // empty: the fleet's own PostgreSQL
    std::vector<std::string> serverFlags;  // for every instance
    // The front serves HTTPS with this certificate and key (--tls-cert, --tls-key) when set.
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;
    std::chrono::milliseconds startTimeout{120000};
  };
  struct Instance {
    pid_t pid = 0;
    std::uint16_t port = 0;  // on 127.0.0.1
  };

  explicit FleetProcess(Options options);
  ~FleetProcess();  // stops what still runs
  FleetProcess(const FleetProcess&) = delete;
  FleetProcess& operator=(const FleetProcess&) = delete;

  const std::string& host() const { return host_; }  // the front's
  std::uint16_t port() const { return port_; }
  const std::vector<Instance>& instances() const { return instances_; }
  const std::filesystem::path& dataDir() const { return dir_->path(); }
  std::string output() const { return process_->output(); }

  // SIGTERM to the script, which stops the front, the instances and its database; the status.
  ExitStatus stop(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  Options options_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<Subprocess> process_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::vector<Instance> instances_;
};

}  // namespace velmora::test
