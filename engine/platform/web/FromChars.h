#pragma once
// The browser build's standard library predates std::from_chars for floating point; the
// engine parses numbers (script durations, option values) with it. This header, included
// first in every source of that build, supplies the double overload with the same contract:
// no leading blanks or '+', the longest prefix that is a number, ERANGE as
// result_out_of_range, nothing changed on failure.

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(__EMSCRIPTEN__) && defined(__cplusplus)
namespace std {
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  char buffer[128];
  const size_t length = static_cast<size_t>(last - first);
  if (length == 0 || length >= sizeof buffer || *first == '+' || *first == ' ' || *first == '\t')
    return {first, errc::invalid_argument};
  memcpy(buffer, first, length);
  buffer[length] = '\0';
  // Hexadecimal floats are not the general format.
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] == 'x' || buffer[i] == 'X') buffer[i] = '\0';
  }
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod(buffer, &end);
  if (end == buffer) return {first, errc::invalid_argument};
  if (errno == ERANGE) return {first + (end - buffer), errc::result_out_of_range};
  value = parsed;
  return {first + (end - buffer), errc{}};
}
}  // namespace std
#endif
