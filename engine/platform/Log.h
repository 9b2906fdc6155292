#pragma once
// The debug log (standard error), and the trace (standard output) for the few progress lines
// that the program promises on its output, which scripts and tests read. printf-style; one
// line per call, kept whole when another thread writes at the same moment.
//
// The log has three levels: a normal line (a request's text, the window opened), a warning
// (something was refused or put right, and the game goes on) and an error (something the
// player will miss: a file that cannot be read or saved, a scene that cannot be built). The
// desktop writes them alike to standard error; the browser's console shows each at its own
// level.

namespace engine {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushed at once, so that a reader of the output sees each line as it happens.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace engine
