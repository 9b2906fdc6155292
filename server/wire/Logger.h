#pragma once
// The server's log: one line per event on standard error, each written with a single write so
// that lines from several worker threads never interleave. Shared by every thread; it holds no
// state beyond its level.

#include <string_view>

namespace velmora::server::wire {

enum class LogLevel { error = 0, warn = 1, info = 2, debug = 3 };

// "error", "warn", "info", "debug"; false when the text names no level.
bool parseLogLevel(std::string_view text, LogLevel& level);
std::string_view logLevelName(LogLevel level);

class Logger {
 public:
  explicit Logger(LogLevel level) : level_(level) {}

  bool enabled(LogLevel level) const { return level <= level_; }
  // Writes "<UTC time> <level> <message>\n" when the level is enabled. The caller is
  // responsible for keeping secrets out of the message.
  void log(LogLevel level, std::string_view message) const;

  void error(std::string_view message) const { log(LogLevel::error, message); }
  void warn(std::string_view message) const { log(LogLevel::warn, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  // Start and stop lines ("listening on ADDRESS:PORT" among them) are written whatever the
  // level, since operators' scripts and the tests read them.
  void always(std::string_view message) const;

 private:
  static void write(LogLevel level, std::string_view message);

  LogLevel level_;
};

}  // namespace velmora::server::wire
