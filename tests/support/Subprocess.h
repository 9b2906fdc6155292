#pragma once
// A child process for tests: started with its arguments and environment, its standard output
// and standard error captured together in a file, then waited for, signalled or killed. The
// object owns the child: destroying it while the child still runs kills it (SIGKILL) and
// reaps it, so a failing test never leaves a process behind.
//
//   velmora::test::Subprocess::Options options;
//   options.program = "/path/to/tool";
//   options.args = {"--flag", "value"};
//   options.env = {{"VELMORA_DB", "/tmp/x.db"}};   // added to (or replacing) the inherited ones
//   options.outputFile = dir / "tool.log";
//   velmora::test::Subprocess child(options);
//   auto status = child.wait(std::chrono::seconds(30));   // std::nullopt on time-out
//   EXPECT_TRUE(status && status->exitedWith(0)) << child.output();

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// How a child ended: an exit code or a signal.
struct ExitStatus {
  bool exited = false;  // true: code is set; false: the child was ended by signal
  int code = 0;
  int signal = 0;

  bool exitedWith(int expected) const { return exited && code == expected; }
  bool killedBy(int expected) const { return !exited && signal == expected; }
  std::string describe() const;  // "exit 0", "signal 9 (Killed)"
};

class Subprocess {
 public:
  struct Options {
    std::filesystem::path program;  // a path; the search path is not used
    std::vector<std::string> args;  // without the program name
    // Variables set in the child, over the inherited environment (or alone, see below).
    std::map<std::string, std::string> env;
    // Names removed from the inherited environment (for example VELMORA_LISTEN, so that the
    // developer's own settings cannot reach a test).
    std::vector<std::string> unsetEnv;
    bool inheritEnv = true;
    // stdout and stderr both go here (created or truncated); empty: /dev/null.
    std::filesystem::path outputFile;
    std::filesystem::path workingDir;  // empty: the test's own
  };

  // Starts the child; throws std::runtime_error when it cannot be started.
  explicit Subprocess(Options options);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  const Options& options() const { return options_; }

  // True until the child has ended (and been reaped by one of the calls below).
  bool running();
  // Waits until the child ends or the time-out passes; returns its status, or std::nullopt on
  // time-out. Once the child has ended, every later call returns the same status at once.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // Sends a signal (ignored once the child has ended).
  void signal(int signal);
  // SIGKILL and reap; returns the status.
  ExitStatus kill();

  // Everything the child has written so far (the output file; empty without one).
  std::string output() const;

 private:
  bool reap(bool block);

  Options options_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace velmora::test
