#pragma once
// Reading a decimal number from text, the same on every build. std::from_chars does it where
// the standard library has its floating-point form; the browser build's library predates that,
// so there the same contract is kept over strtod: no leading blanks or '+', the longest prefix
// that is a number, ERANGE as result_out_of_range, nothing changed on failure.

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#if defined(__EMSCRIPTEN__)
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace engine {

inline std::from_chars_result fromChars(const char* first, const char* last, double& value) {
#if defined(__EMSCRIPTEN__)
  char buffer[128];
  const std::size_t length = static_cast<std::size_t>(last - first);
  if (length == 0 || length >= sizeof buffer || *first == '+' || *first == ' ' || *first == '\t')
    return {first, std::errc::invalid_argument};
  std::memcpy(buffer, first, length);
  buffer[length] = '\0';
  // Hexadecimal floats are not the general format.
  for (std::size_t i = 0; i < length; ++i) {
    if (buffer[i] == 'x' || buffer[i] == 'X') buffer[i] = '\0';
  }
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(buffer, &end);
  if (end == buffer) return {first, std::errc::invalid_argument};
  if (errno == ERANGE) return {first + (end - buffer), std::errc::result_out_of_range};
  value = parsed;
  return {first + (end - buffer), std::errc{}};
#else
  return std::from_chars(first, last, value);
#endif
}

// True when the whole of text is one finite number.
inline bool parseFiniteNumber(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = fromChars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

}  // namespace engine
