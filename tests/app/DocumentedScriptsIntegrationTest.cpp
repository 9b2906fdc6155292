// Every automation script the documentation shows runs as shown: each fenced block marked
// velmora-script in README.md and docs/*.md is run with the real velmora executable, headless,
// and must pass. An unmarked block that reads like a script is reported too, so that a new
// example cannot slip past the check.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/HeadlessVelmora.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

struct DocumentedBlock {
  fs::path file;
  int line = 0;      // of the opening fence
  std::string info;  // the text after the opening fence
  std::string text;
};

std::vector<fs::path> documentationFiles() {
  std::vector<fs::path> files = {fs::path(VELMORA_SOURCE_ROOT) / "README.md"};
  for (const auto& entry : fs::directory_iterator(fs::path(VELMORA_SOURCE_ROOT) / "docs")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  return files;
}

std::vector<DocumentedBlock> fencedBlocks(const fs::path& file) {
  std::vector<DocumentedBlock> blocks;
  std::ifstream in(file);
  std::string line;
  int number = 0;
  DocumentedBlock* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (open) {
        open = nullptr;
      } else {
        blocks.push_back({file, number, line.substr(3), ""});
        open = &blocks.back();
      }
      continue;
    }
    if (open) open->text += line + "\n";
  }
  return blocks;
}

// True when the block's first line that is not blank starts with a script command.
bool readsLikeScript(const std::string& text) {
  static const std::set<std::string> kCommands = {
      "wait", "click", "tap", "key", "type", "expect", "until", "dump", "shot", "echo", "#"};
  std::istringstream lines(text);
  std::string word;
  if (!(lines >> word)) return false;
  return kCommands.count(word) > 0 || word[0] == '#';
}

std::string where(const DocumentedBlock& block) {
  return fs::relative(block.file, VELMORA_SOURCE_ROOT).string() + ":" + std::to_string(block.line);
}

TEST(DocumentedScripts, EveryScriptInTheDocumentationRunsAndPasses) {
  if (!fs::exists(velmora::test::velmoraBinary()))
    GTEST_SKIP() << "the velmora executable is not built";
  std::vector<DocumentedBlock> scripts;
  for (const fs::path& file : documentationFiles()) {
    for (DocumentedBlock& block : fencedBlocks(file)) {
      if (block.info == "velmora-script") {
        scripts.push_back(std::move(block));
      } else {
        EXPECT_FALSE(readsLikeScript(block.text))
            << where(block) << ": this block reads like a script; mark it ```velmora-script so "
            << "that it is run";
      }
    }
  }
  ASSERT_FALSE(scripts.empty()) << "no ```velmora-script block found: the documentation's "
                                   "examples are no longer marked";

  for (const DocumentedBlock& script : scripts) {
    SCOPED_TRACE(where(script));
    velmora::test::TempDir dir("velmora-doc-script");
    velmora::test::Subprocess child(velmora::test::headlessRun(dir, script.text));
    auto status = child.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status) << "velmora did not end\n" << child.output();
    EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << child.output();
  }
}

}  // namespace
