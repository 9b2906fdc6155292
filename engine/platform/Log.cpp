#include "engine/platform/Log.h"

#include <cstdarg>
#include <cstdio>

namespace engine {

namespace {

// One line per call, kept whole even when the network thread writes at the same moment.
void writeLine(std::FILE* stream, bool flush, const char* format, va_list args) {
  flockfile(stream);
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
  if (flush) std::fflush(stream);
  funlockfile(stream);
}

}  // namespace

void log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(stderr, false, format, args);
  va_end(args);
}

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(stdout, true, format, args);
  va_end(args);
}

}  // namespace engine
