/*
 * Starts a child program for a test through posix_spawn and keeps track of how it ends. The
 * constructor builds the arguments, environment, redirections and signal state, then launches the
 * child. After that running, wait and kill go through reap, which alone calls waitpid and fills
 * status_. Once status_ is set, the pid is neither waited on nor signalled again, because the
 * system may hand that number to another process.
 */
#include "support/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::test {

std::string ExitStatus::describe() const {
  if (exited) return "exit " + std::to_string(code);
  return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

Subprocess::Subprocess(Options options) : options_(std::move(options)) {
  std::vector<std::string> argvStrings;
  argvStrings.push_back(options_.program.string());
  argvStrings.insert(argvStrings.end(), options_.args.begin(), options_.args.end());

  std::map<std::string, std::string> environment;
  if (options_.inheritEnv) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      std::size_t eq = text.find('=');
      if (eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
    }
  }
  // Removal comes before the explicit settings, so a name listed in both unsetEnv and env ends up
  // set to the value from env.
  for (const std::string& name : options_.unsetEnv) environment.erase(name);
  for (const auto& [name, value] : options_.env) environment[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);

  // The pointers refer into argvStrings and envStrings, so neither vector nor its strings may
  // change from here until posix_spawn has returned.
  std::vector<char*> argv;
  for (std::string& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string output = options_.outputFile.empty() ? "/dev/null" : options_.outputFile.string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND,
                                   0644);
  // File actions run in the order they were added: stdout must already be the output file when
  // stderr is duplicated from it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string workingDir = options_.workingDir.string();
  // Added after the opens, so a relative outputFile is resolved against the test's directory,
  // which is also where output() looks for it.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());

  // The child starts with default signal handling and nothing blocked, whatever the test
  // process has set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int error = posix_spawn(&pid_, argvStrings[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, hence strerror(error) rather than errno.
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argvStrings[0] + ": " + std::strerror(error));
  }
}

Subprocess::~Subprocess() {
  if (pid_ > 0 && !status_) kill();
}

bool Subprocess::reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  // Zero comes only from WNOHANG and means that the child is still running.
  if (result == 0) return false;
  ExitStatus status;
  if (result < 0) {
    status.exited = true;  // already reaped elsewhere; nothing more can be known
    status.code = -1;
  } else if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  status_ = status;
  return true;
}

bool Subprocess::running() { return !reap(false); }

// Polls every 5 ms. The child is checked before the deadline, so even a zero timeout picks up one
// that has already ended.
std::optional<ExitStatus> Subprocess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Subprocess::signal(int signal) {
  if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

ExitStatus Subprocess::kill() {
  signal(SIGKILL);
  reap(true);
  // The blocking reap has filled status_ by now. A child that was reaped earlier keeps its first
  // status, not signal 9.
  return *status_;
}

std::string Subprocess::output() const {
  if (options_.outputFile.empty()) return {};
  std::ifstream in(options_.outputFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmora::test
