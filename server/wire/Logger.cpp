#include "server/wire/Logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace velmora::server::wire {

bool parseLogLevel(std::string_view text, LogLevel& level) {
  if (text == "error") {
    level = LogLevel::error;
  } else if (text == "warn") {
    level = LogLevel::warn;
  } else if (text == "info") {
    level = LogLevel::info;
  } else if (text == "debug") {
    level = LogLevel::debug;
  } else {
    return false;
  }
  return true;
}

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "error";
    case LogLevel::warn: return "warn";
    case LogLevel::info: return "info";
    case LogLevel::debug: return "debug";
  }
  return "info";
}

void Logger::always(std::string_view message) const { write(LogLevel::info, message); }

void Logger::log(LogLevel level, std::string_view message) const {
  if (enabled(level)) write(level, message);
}

void Logger::write(LogLevel level, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  std::string line;
  line.reserve(message.size() + 48);
  line += stamp;
  line += logLevelName(level);
  line += ' ';
  line += message;
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken log
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace velmora::server::wire
