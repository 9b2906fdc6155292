#pragma once
// The MD5 digest (RFC 1321) of a text's bytes as 32 lowercase hexadecimal characters: the
// form in which a password travels to the game server.

#include <string>

std::string md5Hex(const std::string& bytes);
