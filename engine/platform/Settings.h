#pragma once
// The persistent key-value settings store of the user's profile (settings.json in the profile
// folder). Every write lands whole, through a temporary file and a rename, so a crash never
// leaves a torn file; values survive restarts. A damaged file is logged and read as empty.
//
// Each value keeps its type. getFloat of an integer value gives it as a float; getInteger of a
// float value truncates it toward zero. A string is never read as a number, nor a number as a
// string: those give the fallback.

#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace engine {

class Settings {
 public:
  explicit Settings(std::filesystem::path file);

  std::string getString(const std::string& key, const std::string& fallback = "") const;
  int getInteger(const std::string& key, int fallback = 0) const;
  float getFloat(const std::string& key, float fallback = 0) const;
  bool has(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setInteger(const std::string& key, int value);
  void setFloat(const std::string& key, float value);
  void remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  using Value = std::variant<std::string, int, float>;
  void load();
  void save();
  std::filesystem::path file_;
  std::map<std::string, Value> values_;
};

}  // namespace engine
