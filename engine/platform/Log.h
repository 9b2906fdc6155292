#pragma once
// The debug log (standard error), and the trace (standard output) for the few progress lines
// that the program promises on its output, which scripts and tests read. printf-style; one
// line per call, kept whole when another thread writes at the same moment.

namespace engine {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushed at once, so that a reader of the output sees each line as it happens.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace engine
