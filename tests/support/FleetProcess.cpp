/*
 * Runs the fleet script as a child process and turns its printed lines into the addresses a test
 * needs. The constructor does all the waiting: it returns only after the ready line has appeared
 * in the log, and then reads the instances from that same log. stop asks with SIGTERM first and
 * kills only after the time-out; the destructor goes the same way.
 */
#include "support/FleetProcess.h"

#include <signal.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace velmora::test {

FleetProcess::FleetProcess(Options options) : options_(std::move(options)) {
  dir_ = std::make_unique<TempDir>("velmora-fleet");
  Subprocess::Options child;
  child.program = "/bin/bash";
  child.args = {options_.script.string(),
                "--instances",
                std::to_string(options_.instances),
                "--listen",
                options_.listen,
                "--data",
                dir_->path().string()};
  if (!options_.db.empty()) child.args.insert(child.args.end(), {"--db", options_.db});
  if (!options_.tlsCertificate.empty()) {
    child.args.insert(child.args.end(), {"--tls-cert", options_.tlsCertificate.string(),
                                         "--tls-key", options_.tlsKey.string()});
  }
  // "--" ends the script's own options; what follows is meant for the servers.
  if (!options_.serverFlags.empty()) {
    child.args.push_back("--");
    child.args.insert(child.args.end(), options_.serverFlags.begin(), options_.serverFlags.end());
  }
  // A test that dies without its destructor still stops the fleet: the script watches it.
  child.env = {{"VELMORA_SERVER_BIN", options_.serverBinary.string()},
               {"VELMORA_FLEET_OWNER", std::to_string(::getpid())}};
  // Values set in the developer's shell would otherwise be inherited by the script.
  child.unsetEnv = {"VELMORA_LISTEN", "VELMORA_DB", "VELMORA_SECRET_FILE", "VELMORA_THREADS",
                    "VELMORA_LOG_LEVEL"};
  child.outputFile = dir_->path() / "fleet.log";
  process_ = std::make_unique<Subprocess>(child);

  const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  while (output().find("fleet ready on ") == std::string::npos) {
    if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so the script has to be ended here.
      process_->kill();
      throw std::runtime_error("scripts/fleet did not get ready:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string text = output();
  static const std::regex instanceLine(R"(fleet: instance \d+ pid (\d+) on 127\.0\.0\.1:(\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), instanceLine), end; it != end; ++it) {
    instances_.push_back(
        {static_cast<pid_t>(std::stol((*it)[1])), static_cast<std::uint16_t>(std::stol((*it)[2]))});
  }
  // The last colon splits host and port, so "[::1]:8080" keeps the colons of its address in the
  // host.
  const std::size_t colon = options_.listen.rfind(':');
  host_ = options_.listen.substr(0, colon);
  port_ = static_cast<std::uint16_t>(std::stol(options_.listen.substr(colon + 1)));
}

FleetProcess::~FleetProcess() {
  if (process_ && process_->running()) stop();
}

ExitStatus FleetProcess::stop(std::chrono::milliseconds timeout) {
  process_->signal(SIGTERM);
  if (std::optional<ExitStatus> status = process_->wait(timeout)) return *status;
  return process_->kill();
}

}  // namespace velmora::test
