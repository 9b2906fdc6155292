#include "server/core/store/postgres/PgConnection.h"

namespace velmora::server {

std::string scrubPassword(std::string text, const std::string& password) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (password.size() < 2) return text;
  for (std::size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at)) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

}  // namespace velmora::server
