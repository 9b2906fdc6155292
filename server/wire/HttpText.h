#pragma once
// The small pieces of HTTP's header grammar that the transport's readers of header fields share
// (the framing check, the plain-HTTP redirect, X-Forwarded-For, Accept-Encoding, the list of
// trusted fronts): the optional whitespace around a value or a list's element, and names and
// tokens compared whatever the case of their letters. They hold no state.

#include <boost/beast/core/string.hpp>
#include <string_view>

namespace velmora::server::wire {

// text without the spaces and tabs at its ends.
inline std::string_view trimmedField(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a and b are the same but for the case of ASCII letters.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                               boost::beast::string_view(b.data(), b.size()));
}

}  // namespace velmora::server::wire
