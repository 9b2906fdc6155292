#pragma once
// The key that signs session tokens, kept in a file of its own next to the database.

#include <string>

namespace velmora::server {

// Reads the token secret from path; when the file does not exist, generates a random one and
// writes it with mode 0600. Throws std::runtime_error with the path and reason on failure.
std::string loadOrCreateSecret(const std::string& path);

}  // namespace velmora::server
