#pragma once
// The debug log (standard error). printf-style; one line per call.

namespace engine {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace engine
