#pragma once
// A real PostgreSQL server of the tests' own: initdb into a fresh temporary folder, then
// postgres listening only on a Unix socket in that folder (no TCP port to choose or collide
// on), stopped with a fast shutdown and the folder removed when the object goes away. The
// server refuses to run as root, so under root (as in CI) initdb and postgres run as the
// unprivileged "postgres" user through setpriv, in a folder that user owns. A small shell
// watchdog stops the server when the test process dies without tearing it down.
//
//   velmora::test::PostgresServer& pg = velmora::test::PostgresServer::shared();  // one per binary
//   std::string uri = pg.createDatabase();   // a fresh, empty database for this test
//
// The binaries come from Debian's postgresql-15 package (/usr/lib/postgresql/15/bin).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {

class PostgresServer {
 public:
  struct Options {
    // Off for speed in rules tests; on where a test kills or stops the server and then checks
    // that acknowledged writes survived.
    bool durable = false;
    // Run the server through this command line first (for example `ip netns exec NAME`, to
    // put it in a network namespace of its own); empty: directly.
    std::vector<std::string> launcher;
    // Also listen on TCP at these addresses (port 5432), and let any client of this network
    // (ADDRESS/BITS) in without a password, as the Unix socket does; empty: the socket only.
    std::string listenAddresses;
    std::string trustedNetwork;
    // Further settings, each "name=value".
    std::vector<std::string> settings;
  };

  // initdb and start; throws std::runtime_error with the server's log when either fails.
  explicit PostgresServer(Options options);
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The server this test program shares between its tests, started on first use and stopped
  // when the program ends.
  static PostgresServer& shared();

  // A new, empty database with a name not used before; returns its connection URI.
  std::string createDatabase();
  // The URI of a database on this server, as the superuser.
  std::string uri(const std::string& database) const;
  // Runs fixed SQL text on the database a URI names; throws with the server's message.
  static void execute(const std::string& uri, const std::string& sql);

  // Fast shutdown (the clients are disconnected), then waits for the exit.
  void stop();
  // Starts again on the same data folder and waits until it accepts connections.
  void start();
  bool running();

  const std::filesystem::path& socketDir() const { return folder_->path(); }
  std::string log() const;

 private:
  void runAsServerUser(const std::string& program, std::vector<std::string> args,
                       const std::string& logName);

  Options options_;
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<Subprocess> server_;
  int databases_ = 0;
  int runs_ = 0;
};

}  // namespace velmora::test
