#include "engine/platform/Settings.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <limits>

#include "engine/platform/AtomicFile.h"
#include "engine/platform/Log.h"

namespace engine {

// The file is one JSON object; each member keeps its value's type: a string, an integer
// (a JSON number without a fraction part) or a float (a JSON number written with one).
// Members of any other type are skipped when the file is read.

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) { load(); }

void Settings::load() {
  values_.clear();
  std::string error;
  std::optional<std::string> text = detail::readWholeFile(file_, &error);
  if (!text) {
    if (!error.empty()) logError("settings: %s (%s); starting empty", file_.c_str(), error.c_str());
    return;
  }
  rapidjson::Document document;
  // Iterative: a damaged file nested a million levels deep must not overflow the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(text->c_str(), text->size());
  if (document.HasParseError() || !document.IsObject()) {
    // A damaged file (cut short, hand-edited) must not stop the game: start from defaults.
    logError("settings: %s is damaged (%s at offset %zu); starting empty", file_.c_str(),
             document.HasParseError() ? rapidjson::GetParseError_En(document.GetParseError())
                                      : "not an object",
             document.HasParseError() ? document.GetErrorOffset() : std::size_t{0});
    return;
  }
  for (auto& member : document.GetObject()) {
    std::string key(member.name.GetString(), member.name.GetStringLength());
    const rapidjson::Value& value = member.value;
    if (value.IsString()) {
      values_[key] = std::string(value.GetString(), value.GetStringLength());
    } else if (value.IsInt()) {
      values_[key] = value.GetInt();
    } else if (value.IsDouble() &&
               std::fabs(value.GetDouble()) <= std::numeric_limits<float>::max()) {
      values_[key] = static_cast<float>(value.GetDouble());
    } else if (value.IsDouble()) {
      // As a float it would be infinite, which the file cannot hold: the next write would
      // leave it broken and every setting would be lost with it.
      logWarning("settings: %s: ignoring \"%s\", which is too large for a float", file_.c_str(),
                 key.c_str());
    } else {
      logWarning("settings: %s: ignoring \"%s\", which is not a string, integer or float",
                 file_.c_str(), key.c_str());
    }
  }
}

std::string Settings::getString(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return fallback;
}

int Settings::getInteger(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (const auto* i = std::get_if<int>(&it->second)) return *i;
  if (const auto* f = std::get_if<float>(&it->second)) {
    // A float read as an integer is truncated toward zero; one out of range gives the fallback.
    double d = std::trunc(static_cast<double>(*f));
    if (d >= static_cast<double>(std::numeric_limits<int>::min()) &&
        d <= static_cast<double>(std::numeric_limits<int>::max())) {
      return static_cast<int>(d);
    }
  }
  return fallback;
}

float Settings::getFloat(const std::string& key, float fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (const auto* f = std::get_if<float>(&it->second)) return *f;
  if (const auto* i = std::get_if<int>(&it->second)) return static_cast<float>(*i);
  return fallback;
}

bool Settings::has(const std::string& key) const { return values_.count(key) > 0; }

void Settings::setString(const std::string& key, const std::string& value) {
  values_[key] = value;
  save();
}

void Settings::setInteger(const std::string& key, int value) {
  values_[key] = value;
  save();
}

void Settings::setFloat(const std::string& key, float value) {
  if (!std::isfinite(value)) {
    // JSON has no infinity or NaN; keep the earlier value rather than write a broken file.
    logWarning("settings: refusing a non-finite value for \"%s\"", key.c_str());
    return;
  }
  values_[key] = value;
  save();
}

void Settings::remove(const std::string& key) {
  if (values_.erase(key) > 0) save();
}

void Settings::save() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [key, value] : values_) {
    writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    if (const auto* s = std::get_if<std::string>(&value)) {
      writer.String(s->data(), static_cast<rapidjson::SizeType>(s->size()));
    } else if (const auto* i = std::get_if<int>(&value)) {
      writer.Int(*i);
    } else {
      // Written as a double so that a whole number keeps its ".0" and reads back as a float.
      writer.Double(static_cast<double>(std::get<float>(value)));
    }
  }
  writer.EndObject();
  std::string error;
  if (!detail::writeFileAtomically(file_, std::string(buffer.GetString(), buffer.GetSize()),
                                   &error)) {
    logError("settings: cannot save %s: %s", file_.c_str(), error.c_str());
  }
}

}  // namespace engine
