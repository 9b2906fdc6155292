#include "engine/platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#ifdef __EMSCRIPTEN__
#include <emscripten/console.h>
#endif

namespace engine {

namespace {

enum class Level { Normal, Warning, Error };

// One line per call, kept whole even when the network thread writes at the same moment.
void writeLine(std::FILE* stream, bool flush, const char* format, va_list args) {
  flockfile(stream);
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
  if (flush) std::fflush(stream);
  funlockfile(stream);
}

void writeLog(Level level, const char* format, va_list args) {
#ifdef __EMSCRIPTEN__
  // Standard error would reach the console as an error whatever the line: each level goes to
  // the console's own.
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size < 0) return;
  std::string line(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, args);
  line.resize(static_cast<std::size_t>(size));
  switch (level) {
    case Level::Normal:
      emscripten_console_log(line.c_str());
      break;
    case Level::Warning:
      emscripten_console_warn(line.c_str());
      break;
    case Level::Error:
      emscripten_console_error(line.c_str());
      break;
  }
#else
  (void)level;
  writeLine(stderr, false, format, args);
#endif
}

}  // namespace

void log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLog(Level::Normal, format, args);
  va_end(args);
}

void logWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLog(Level::Warning, format, args);
  va_end(args);
}

void logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLog(Level::Error, format, args);
  va_end(args);
}

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(stdout, true, format, args);
  va_end(args);
}

}  // namespace engine
