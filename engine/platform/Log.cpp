#include "engine/platform/Log.h"

#include <cstdarg>
#include <cstdio>

namespace engine {

void log(const char* format, ...) {
  // One line per call, kept whole even when the network thread logs at the same moment.
  flockfile(stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  funlockfile(stderr);
}

}  // namespace engine
