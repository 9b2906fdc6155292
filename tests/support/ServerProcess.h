#pragma once
// A real velmora-server for tests: started on a loopback address with a fresh database in a
// temporary folder (or a folder the test names), waited for until /healthz answers, and stopped
// with SIGTERM. The object owns the process and, unless the test gave a folder, the folder: a
// test that fails never leaves a server or a database behind.
//
//   velmora::test::ServerProcess::Options options;
//   options.binary = VELMORA_SERVER_BIN;        // the test target's compile definition
//   options.args = {"--my-timer-limit", "12"};  // extra flags
//   velmora::test::ServerProcess server(options);   // throws with the server's log when it fails
//   ... talk to server.host() / server.port() ...
//   velmora::test::ExitStatus status = server.stop();   // SIGTERM, wait, report
//
// With the default listen address "127.0.0.1:0" the server picks a free port, writes
// "listening on 127.0.0.1:PORT" to its log, and the fixture reads the port from there, so tests
// run side by side without choosing ports. Any fixed ADDRESS:PORT may be given instead.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {

class ServerProcess {
 public:
  struct Options {
    std::filesystem::path binary;        // the velmora-server executable (required)
    std::string listen = "127.0.0.1:0";  // --listen
    // Holds velmora.db (and its secret file); empty: a fresh temporary folder owned by this
    // object. Give a folder to keep the database across several server objects.
    std::filesystem::path dataDir;
    // --db: empty for velmora.db in the data folder; else a path or a PostgreSQL URI, and the
    // secret file is then velmora.db.secret in the data folder all the same.
    std::string db;
    std::vector<std::string> args;              // further flags, after --listen and --db
    std::map<std::string, std::string> env;     // extra environment
    std::chrono::milliseconds startTimeout{60000};  // generous: busy machines, sanitizer builds
    // HTTPS with this certificate and key (--tls-cert, --tls-key; left empty when the test
    // sets them itself, in env); the readiness check then speaks TLS and trusts caFile.
    struct Tls {
      std::filesystem::path certificate;
      std::filesystem::path key;
      std::filesystem::path caFile;
    };
    std::optional<Tls> tls;
  };

  // Starts the server and waits until /healthz answers 200; throws std::runtime_error with the
  // server's log when it exits or does not answer within startTimeout.
  explicit ServerProcess(Options options);
  ~ServerProcess();  // SIGKILL when still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  std::string address() const { return host_ + ":" + std::to_string(port_); }  // "127.0.0.1:PORT"
  // "http://127.0.0.1:PORT" ("https://" with TLS), no trailing slash
  std::string baseUrl() const { return (options_.tls ? "https://" : "http://") + address(); }

  const std::filesystem::path& dataDir() const { return dataDir_; }
  std::filesystem::path dbPath() const { return dataDir_ / "velmora.db"; }
  std::filesystem::path logPath() const;  // the current run's captured stdout and stderr
  std::string log() const;                // everything the current run has written
  pid_t pid() const;
  bool running();

  // SIGTERM, then waits up to timeout for the exit; SIGKILL after that. Returns the status.
  ExitStatus stop(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // SIGKILL at once, as a crash or a power cut would end it; returns the status.
  ExitStatus kill();
  // Sends any signal without waiting (see process() to wait).
  void signal(int signal);
  Subprocess& process() { return *process_; }

  // Starts the server again, after stop() or kill(), on the same data folder with the same
  // options (a fresh port when the listen port is 0), and waits until it answers.
  void restart();

 private:
  void launch();

  Options options_;
  std::unique_ptr<TempDir> ownedDir_;
  std::filesystem::path dataDir_;
  std::unique_ptr<Subprocess> process_;
  int runs_ = 0;
  std::string host_;
  std::uint16_t port_ = 0;
};

// One HTTP/1.1 GET over a fresh loopback connection ("Connection: close"); returns the status
// code, or std::nullopt when nothing answered. For readiness checks; tests that look at answers
// use their own client.
std::optional<int> httpGetStatus(const std::string& host, std::uint16_t port, const std::string& target,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace velmora::test
