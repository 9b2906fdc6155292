#pragma once
// One request as the game fills it in: a command name and its parameters, every value text,
// kept in ascending byte-wise order of the key. A plain value: copies are deep.

#include <map>
#include <string>

struct DataProtocol {
  std::string command;
  std::map<std::string, std::string> parameters;
};
