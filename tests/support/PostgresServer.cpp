/*
 * Gives tests a private PostgreSQL server that can be stopped and started again on the same data.
 * The constructor prepares the folder, runs initdb and calls start, which launches a shell keeper
 * with postgres as its child and polls until connections are accepted. Signals from stop go to the
 * keeper, which passes the shutdown on. Each test then takes a database of its own from
 * createDatabase and connects by the URI it returns.
 */
#include "support/PostgresServer.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::test {

namespace {

const std::string kBinaries = "/usr/lib/postgresql/15/bin/";

// Starts postgres in the background and stays as its keeper: SIGTERM or SIGINT stops it with a
// fast shutdown, and so does the end of the test process whose pid is $4 (checked five times a
// second), so that no server outlives its tests.
const char* const kKeeper = R"sh(
bin=$1; data=$2; sockets=$3; owner=$4; shift 4
"$bin" -D "$data" -k "$sockets" "$@" &
pg=$!
trap 'kill -INT $pg 2>/dev/null; wait $pg; exit 0' TERM INT
while [ -d "/proc/$owner" ] && kill -0 $pg 2>/dev/null; do sleep 0.2; done
kill -INT $pg 2>/dev/null
wait $pg
)sh";

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace

PostgresServer::PostgresServer() : PostgresServer(Options{}) {}

// The order matters: the folder must belong to the server's user before initdb writes there, and
// the access rule must be in pg_hba.conf before postgres reads it.
PostgresServer::PostgresServer(Options options) : options_(options) {
  folder_ = std::make_unique<TempDir>("velmora-pg");
  if (runningAsRoot()) {
    passwd* user = ::getpwnam("postgres");
    if (user == nullptr)
      throw std::runtime_error(
          "PostgresServer: running as root, but there is no user \"postgres\"");
    if (::chown(folder_->path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("PostgresServer: cannot hand " + folder_->path().string() +
                               " to the postgres user");
    }
  }
  // "trust" and the superuser name "postgres" are what let the URIs from uri() connect without a
  // password.
  runAsServerUser(kBinaries + "initdb",
                  {"-D", (folder_->path() / "data").string(), "-U", "postgres", "-A", "trust",
                   "--no-sync", "--no-instructions", "-E", "UTF8", "--locale=C"},
                  "initdb.log");
  if (!options_.trustedNetwork.empty()) {
    std::ofstream(folder_->path() / "data" / "pg_hba.conf", std::ios::app)
        << "host all all " << options_.trustedNetwork << " trust\n";
  }
  start();
}

PostgresServer::~PostgresServer() {
  // stop may throw, and an exception leaving a destructor would end the program.
  try {
    if (server_ && server_->running()) stop();
  } catch (const std::exception&) {
  }
  server_.reset();
}

PostgresServer& PostgresServer::shared() {
  // Built on the first call; if that throws, the next call tries again.
  static PostgresServer server;
  return server;
}

void PostgresServer::runAsServerUser(const std::string& program, std::vector<std::string> args,
                                     const std::string& logName) {
  Subprocess::Options child;
  if (runningAsRoot()) {
    // setpriv takes on the postgres user and its groups, then replaces itself with the program, so
    // the exit status seen below is the program's own.
    child.program = "/usr/bin/setpriv";
    child.args = {"--reuid=postgres", "--regid=postgres", "--init-groups", "--", program};
  } else {
    child.program = program;
  }
  child.args.insert(child.args.end(), args.begin(), args.end());
  child.outputFile = folder_->path() / logName;
  child.workingDir = folder_->path();
  Subprocess process(child);
  std::optional<ExitStatus> status = process.wait(std::chrono::seconds(120));
  if (!status || !status->exitedWith(0)) {
    throw std::runtime_error(program + " failed (" + (status ? status->describe() : "time-out") +
                             "):\n" + process.output());
  }
}

void PostgresServer::start() {
  // Every start gets its own log file, postgres-1.log, then postgres-2.log, and log() reads the
  // one of the latest run.
  ++runs_;
  Subprocess::Options child;
  // After "-c" and the script text, sh takes "keeper" as $0, so the binary is $1, the data folder
  // $2, the socket folder $3 and this process's id $4. The script shifts those four away and hands
  // the rest to postgres.
  std::vector<std::string> keeper = {"/bin/sh",
                                     "-c",
                                     kKeeper,
                                     "keeper",
                                     kBinaries + "postgres",
                                     (folder_->path() / "data").string(),
                                     folder_->path().string(),
                                     std::to_string(::getpid()),
                                     "-c",
                                     "listen_addresses=" + options_.listenAddresses,
                                     "-c",
                                     "max_connections=200",
                                     "-c",
                                     "shared_buffers=32MB"};
  // Without synchronous commits a write is acknowledged before it reaches the log on disk, so a
  // killed server may lose it; tests that check for survival need durable.
  if (!options_.durable) {
    keeper.insert(keeper.end(), {"-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                                 "full_page_writes=off"});
  }
  // These come last, and postgres lets a later setting win, so "max_connections=50" here overrides
  // the 200 above.
  for (const std::string& setting : options_.settings) keeper.insert(keeper.end(), {"-c", setting});
  // The launcher stands in front of setpriv, so it still has root's rights, which `ip netns exec`
  // needs, before they are given up.
  std::vector<std::string> command = options_.launcher;
  if (runningAsRoot())
    command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres",
                                   "--init-groups", "--"});
  command.insert(command.end(), keeper.begin(), keeper.end());
  child.program = command.front();
  child.args.assign(command.begin() + 1, command.end());
  child.outputFile = folder_->path() / ("postgres-" + std::to_string(runs_) + ".log");
  child.workingDir = folder_->path();
  server_ = std::make_unique<Subprocess>(child);

  // The probe uses the Unix socket, which is a path in the file system, so it also reaches a
  // server placed in another network namespace.
  const std::string probe = uri("postgres");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The keeper exits soon after postgres does, so a failed start is reported with its log
    // instead of waiting out the 60 seconds.
    if (!server_->running()) throw std::runtime_error("postgres ended at start:\n" + log());
    if (PQping(probe.c_str()) == PQPING_OK) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("postgres did not accept connections within 60 s:\n" + log());
}

void PostgresServer::stop() {
  if (!server_) return;
  // The keeper's trap turns this into SIGINT for postgres, a fast shutdown, and waits for it.
  // server_ is kept afterwards, so log() still works.
  server_->signal(SIGTERM);
  if (!server_->wait(std::chrono::seconds(60))) server_->kill();
}

bool PostgresServer::running() { return server_ && server_->running(); }

std::string PostgresServer::log() const { return server_ ? server_->output() : std::string(); }

std::string PostgresServer::uri(const std::string& database) const {
  // The URI has no host part; libpq reads a host parameter that begins with a slash as the folder
  // of the socket.
  return "postgresql:///" + database + "?host=" + folder_->path().string() + "&user=postgres";
}

void PostgresServer::execute(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  // The message is copied and thrown only at the end, so that the result and the connection are
  // released on every path, a failed connection included.
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(connection);
  if (!error.empty()) throw std::runtime_error("PostgresServer: " + sql + ": " + error);
}

std::string PostgresServer::createDatabase() {
  // Names run t1, t2 and so on. The counter goes on across stop and start, so no name meets a
  // database already in the data folder.
  const std::string name = "t" + std::to_string(++databases_);
  execute(uri("postgres"), "CREATE DATABASE " + name);
  return uri(name);
}

}  // namespace velmora::test
