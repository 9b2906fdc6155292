#include "server/wire/Logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
  // Each thread composes its lines in a buffer of its own, kept from line to line, and
  // re-formats the date only when the second changes: gmtime_r takes a process-wide lock,
  // which every worker thread would otherwise queue on once per request.
  struct Scratch {
    std::string line;
    std::int64_t second = -1;
    char stamp[64] = {};  // "YYYY-MM-DDTHH:MM:SS." without the milliseconds
    std::size_t stampSize = 0;
  };
  thread_local Scratch scratch;

  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t second = sinceEpoch / 1000;
  const int millis = static_cast<int>(sinceEpoch % 1000);
  if (second != scratch.second) {
    std::time_t seconds = static_cast<std::time_t>(second);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    int size = std::snprintf(scratch.stamp, sizeof scratch.stamp, "%04d-%02d-%02dT%02d:%02d:%02d.",
                             utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    scratch.stampSize = size > 0 ? std::min(static_cast<std::size_t>(size), sizeof scratch.stamp - 1) : 0;
    scratch.second = second;
  }

  std::string& line = scratch.line;
  line.clear();
  line.append(scratch.stamp, scratch.stampSize);
  line += static_cast<char>('0' + millis / 100);
  line += static_cast<char>('0' + millis / 10 % 10);
  line += static_cast<char>('0' + millis % 10);
  line += "Z ";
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
      break;  // nowhere left to report a broken log
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // A rare long line (a long reason) does not keep its memory for the thread's lifetime.
  if (line.capacity() > 4096) std::string().swap(line);
}

}  // namespace velmora::server::wire
