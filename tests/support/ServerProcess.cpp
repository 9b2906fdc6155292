/*
 * Runs a server binary as a child process and returns to the test only once it answers its health
 * check. The constructor settles the data folder and launches; launching builds the command line
 * and environment, starts the child, learns the bound port from its log and polls until a 200
 * arrives. Restarting goes through the same launch with the same options, so the folder persists
 * while the log file, host and port belong to the current run. A failed launch kills the child and
 * throws with its output.
 */
#include "support/ServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/TlsClient.h"

namespace velmora::test {

namespace {

// Connects, sends, and reads the status line of the answer, all within the deadline.
std::optional<int> getStatus(const std::string& host, std::uint16_t port, const std::string& target,
                             std::chrono::steady_clock::time_point deadline) {
  auto remaining = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at zero because poll takes a negative timeout as waiting without limit.
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Closes the socket on every return below, early failures included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string answer;
  char buffer[1024];
  // The first line break completes the status line; whatever follows it is not needed. An answer
  // that ends or stalls before that counts as none.
  while (answer.find("\r\n") == std::string::npos) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, remaining()) <= 0) return std::nullopt;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  // "HTTP/1.1 200 OK"
  std::size_t space = answer.find(' ');
  // In "HTTP/1.1 200 OK" the space is at index 8, so at least 12 characters are needed for the
  // three digits at 9 to 11.
  if (space == std::string::npos || answer.size() < space + 4) return std::nullopt;
  try {
    return std::stoi(answer.substr(space + 1, 3));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<int> httpGetStatus(const std::string& host, std::uint16_t port, const std::string& target,
                                 std::chrono::milliseconds timeout) {
  // Fixes one end time up front, so that repeated reads share a single budget and do not each
  // start a new one.
  return getStatus(host, port, target, std::chrono::steady_clock::now() + timeout);
}

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
  if (options_.binary.empty()) throw std::runtime_error("ServerProcess: no server binary given");
  if (options_.dataDir.empty()) {
    ownedDir_ = std::make_unique<TempDir>("velmora-server");
    // dataDir_ has to be set before launch, which derives the database and log paths from it.
    dataDir_ = ownedDir_->path();
  } else {
    dataDir_ = options_.dataDir;
    std::filesystem::create_directories(dataDir_);
  }
  launch();
}

// process_ is declared after ownedDir_ and so is destroyed first: the child is gone before its
// temporary folder is released.
ServerProcess::~ServerProcess() {
  if (process_ && process_->running()) process_->kill();
}

std::filesystem::path ServerProcess::logPath() const {
  return dataDir_ / ("server-" + std::to_string(runs_) + ".log");
}

std::string ServerProcess::log() const { return process_ ? process_->output() : std::string(); }

pid_t ServerProcess::pid() const { return process_ ? process_->pid() : -1; }

bool ServerProcess::running() { return process_ && process_->running(); }

void ServerProcess::launch() {
  // Counted before logPath is used, so each run writes its own file: server-1.log, then
  // server-2.log after a restart.
  ++runs_;
  Subprocess::Options child;
  child.program = options_.binary;
  child.args = {"--listen", options_.listen, "--db",
                options_.db.empty() ? dbPath().string() : options_.db};
  // With a database named by the test, the secret file is still placed in the data folder by an
  // explicit flag.
  if (!options_.db.empty())
    child.args.insert(child.args.end(), {"--secret-file", dbPath().string() + ".secret"});
  if (options_.tls && !options_.tls->certificate.empty()) {
    child.args.insert(child.args.end(), {"--tls-cert", options_.tls->certificate.string(),
                                         "--tls-key", options_.tls->key.string()});
  }
  child.args.insert(child.args.end(), options_.args.begin(), options_.args.end());
  // The developer's own settings must not reach a test server.
  for (const char* name :
       {"VELMORA_LISTEN", "VELMORA_DB", "VELMORA_SECRET_FILE", "VELMORA_THREADS",
        "VELMORA_LOG_LEVEL", "VELMORA_QUIET", "VELMORA_READ_TIMEOUT", "VELMORA_SHUTDOWN_GRACE",
        "VELMORA_LOBBY_LIVENESS", "VELMORA_TOKEN_LIFETIME", "VELMORA_DELAY_LOAD_OPPONENT_LIST",
        "VELMORA_DELAY_STATE_WAITING_OPPONENT", "VELMORA_DELAY_4_MY_TIMER",
        "VELMORA_DELAY_4_OPPONENT_TIMER", "VELMORA_MY_TIMER_LIMIT", "VELMORA_OPPONENT_TIMER_LIMIT",
        "VELMORA_DB_POOL_SIZE", "VELMORA_TLS_CERT", "VELMORA_TLS_KEY"}) {
    child.unsetEnv.push_back(name);
  }
  child.env = options_.env;
  child.outputFile = logPath();
  process_ = std::make_unique<Subprocess>(child);

  std::size_t colon = options_.listen.rfind(':');
  host_ = options_.listen.substr(0, colon);
  // The wildcard address is for listening only; the checks and the tests need one they can connect
  // to.
  if (host_ == "0.0.0.0") host_ = "127.0.0.1";
  long requested = std::stol(options_.listen.substr(colon + 1));

  auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  // Kills the child before reading its output, so the log in the message is final. It returns the
  // exception and leaves the throw to the caller.
  auto failure = [&](const std::string& what) {
    process_->kill();
    return std::runtime_error("velmora-server " + what + "\n--- its log ---\n" + process_->output());
  };
  // After a restart this still holds the previous run's port; zero means not yet known and makes
  // the loop read the new log.
  port_ = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Tested on each round, so a server that exits early is reported at once with its exit status
    // and not after the whole start timeout.
    if (!process_->running()) {
      throw failure("ended before answering: " + process_->wait(std::chrono::milliseconds(0))->describe());
    }
    if (port_ == 0) {
      // The line "listening on ADDRESS:PORT" carries the port actually bound.
      std::string text = process_->output();
      std::size_t at = text.find("listening on ");
      if (at != std::string::npos) {
        std::size_t end = text.find_first_of(" \n", at + 13);
        std::string bound = text.substr(at + 13, end - at - 13);
        port_ = static_cast<std::uint16_t>(std::stol(bound.substr(bound.rfind(':') + 1)));
        // A requested port of 0 accepts whichever port was bound; a fixed one must match exactly.
        if (requested != 0 && port_ != requested) throw failure("listens on " + bound + ", not on " + options_.listen);
      }
    }
    if (port_ != 0) {
      std::optional<int> status =
          options_.tls ? httpsGetStatus(host_, port_, "/healthz", options_.tls->caFile)
                       : httpGetStatus(host_, port_, "/healthz", std::chrono::seconds(5));
      // An empty result compares unequal to 200, so no answer and any other status both lead to
      // another try after a short pause.
      if (status == 200) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw failure("did not answer /healthz within " + std::to_string(options_.startTimeout.count()) + " ms");
}

ExitStatus ServerProcess::stop(std::chrono::milliseconds timeout) {
  process_->signal(SIGTERM);
  // An empty result means the timeout passed with the child still running, and only then is it
  // killed.
  if (std::optional<ExitStatus> status = process_->wait(timeout)) return *status;
  return process_->kill();
}

ExitStatus ServerProcess::kill() { return process_->kill(); }

void ServerProcess::signal(int signal) { process_->signal(signal); }

void ServerProcess::restart() {
  // Launching replaces process_ and reuses the data folder, so the earlier server must have ended
  // first.
  if (process_ && process_->running()) throw std::runtime_error("ServerProcess::restart: the server still runs");
  launch();
}

}  // namespace velmora::test
