#pragma once
// The request target of a game command as the game client builds it: the JSON text with its
// parameters in key order, percent-encoded into the "params" query value. Shared by the
// benchmark programs that talk to a running server.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <map>
#include <string>

namespace velmora::bench {

inline std::string urlencode(const std::string& text) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

inline std::string gameTarget(const std::string& command,
                              const std::map<std::string, std::string>& parameters) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("command");
  w.String(command.c_str());
  w.Key("parameters");
  w.StartObject();
  for (const auto& [name, value] : parameters) {
    w.Key(name.c_str());
    w.String(value.c_str());
  }
  w.EndObject();
  w.EndObject();
  return "/QuorvixServer/hola.data?params=" + urlencode(buffer.GetString());
}

}  // namespace velmora::bench
