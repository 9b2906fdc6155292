// The client's layers as its sources include them. The build's layer checks catch a call that
// runs back up (an undefined symbol); this catches what they cannot: an include of a higher
// layer's header that uses only inline code or types.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The layer of a path under the source root: "engine/<layer>" ("engine/backend/<name>" for a
// backend; a platform's variant folder such as engine/platform/web is the platform), else the
// first folder ("net", "game", "scenes", "app").
std::string layerOf(const std::string& path) {
  const auto first = path.find('/');
  if (first == std::string::npos) return "";
  const std::string top = path.substr(0, first);
  if (top != "engine") return top;
  const auto second = path.find('/', first + 1);
  if (second == std::string::npos) return "engine";  // a file of the engine folder itself
  const std::string layer = path.substr(0, second);
  if (layer == "engine/backend") {
    const auto third = path.find('/', second + 1);
    return third == std::string::npos ? layer : path.substr(0, third);
  }
  return layer;
}

bool allowed(const std::string& from, const std::string& to) {
  if (from == to) return true;
  static const std::set<std::string> kEngineBase = {"engine/core", "engine/platform"};
  static const std::set<std::string> kAboveUi = {"engine/ui", "engine/core", "engine/platform"};
  static const std::map<std::string, std::set<std::string>> kBelow = {
      {"engine/core", {"engine/platform"}},
      {"engine/ui", kEngineBase},
      {"engine/loader", kAboveUi},
      {"engine/services", kAboveUi},
      {"engine/automation", kAboveUi},
      {"net", kEngineBase},
      {"game", {"net", "engine/loader", "engine/ui", "engine/core", "engine/platform"}},
      {"scenes",
       {"game", "net", "engine/services", "engine/loader", "engine/ui", "engine/core",
        "engine/platform"}},
  };
  if (from.rfind("engine/backend/", 0) == 0)
    return to == "engine/automation" || kAboveUi.count(to) > 0;
  if (from == "engine/startup")
    return to == "engine/automation" || to.rfind("engine/backend/", 0) == 0 || kAboveUi.count(to);
  // The application puts everything together.
  if (from == "app") return to != "" && to != "engine";
  auto it = kBelow.find(from);
  return it != kBelow.end() && it->second.count(to) > 0;
}

TEST(SourceLayersTest, EveryIncludePointsToTheSameLayerOrOneBelowIt) {
  const fs::path root = VELMORA_SOURCE_ROOT;
  const std::regex include(R"(^\s*#\s*include\s*"((engine|net|game|scenes|app)/[^"]+)\")");
  int files = 0;
  for (const char* top : {"engine", "net", "game", "scenes", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      const std::string path = fs::relative(entry.path(), root).generic_string();
      const std::string from = layerOf(path);
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string to = layerOf(match[1].str());
        EXPECT_TRUE(allowed(from, to)) << path << ":" << number << " (" << from << ") includes "
                                       << match[1] << " (" << to << ")";
      }
    }
  }
  EXPECT_GT(files, 0) << "no sources found under " << root;
}

TEST(SourceLayersTest, TheRuleRefusesTheArrowsThatWereRemoved) {
  // The arrows that ran back up before the layers were separated, each refused by the rule.
  const std::pair<const char*, const char*> removed[] = {
      {"engine/core/Runtime.cpp", "engine/backend/headless/HeadlessBackend.h"},
      {"engine/core/Runtime.cpp", "engine/automation/ScriptRunner.h"},
      {"engine/core/SceneManager.cpp", "engine/services/Ads.h"},
      {"engine/core/Node.cpp", "engine/ui/EditBox.h"},
      {"engine/platform/Browser.cpp", "engine/core/Backend.h"},
      {"game/UI.cpp", "scenes/MainMenu.h"},
      {"net/HTTPClient.cpp", "game/Game.h"},
      {"engine/backend/sdl/SdlInput.cpp", "engine/backend/web/WebBackend.h"},
  };
  for (const auto& [from, to] : removed)
    EXPECT_FALSE(allowed(layerOf(from), layerOf(to))) << from << " -> " << to;
  EXPECT_TRUE(allowed(layerOf("engine/platform/web/HttpTransportWeb.cpp"),
                      layerOf("engine/platform/HttpTransport.h")));
  EXPECT_TRUE(allowed(layerOf("net/web/Md5Web.cpp"), layerOf("engine/platform/web/WebCalls.h")));
}

}  // namespace
