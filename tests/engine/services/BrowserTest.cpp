/*
 * Checks which URLs the engine agrees to open and how it passes them on. A URL is filtered first,
 * then offered to the installed backend, and goes to xdg-open if the backend declines. The
 * recording backend shows what got past the filter, and a script placed first on PATH shows what
 * the launched program received. Environment, engine and backend are shared by the whole process,
 * so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/core/Backend.h"
#include "engine/core/Engine.h"
#include "engine/services/Browser.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::readFile;
using velmora::test::TempDir;

// Notes each URL it is offered and answers with the flag given at construction, so even a
// declining backend shows that it was asked.
class RecordingBackend : public engine::Backend {
 public:
  explicit RecordingBackend(bool opens) : opens_(opens) {}
  bool openView(const std::string&, std::string*) override { return true; }
  void pollEvents() override {}
  void render() override {}
  bool saveScreenshot(const std::string&, std::string*) override { return false; }
  bool openUrl(const std::string& url) override {
    urls.push_back(url);
    return opens_;
  }
  bool usesWallClock() const override { return false; }
  std::vector<std::string> urls;

 private:
  bool opens_;
};

// A stand-in xdg-open first on PATH that writes how many arguments it got and the first one.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Options options;
    options.headless = true;
    options.profileDir = dir / "profile";
    engine::resetEngine(options);
    // The script writes to a temporary name and then renames it, so launched() cannot find the
    // output file half written.
    std::filesystem::path script =
        dir.write("bin/xdg-open",
                  "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \"$VELMORA_TEST_OUT.tmp\" && "
                  "mv \"$VELMORA_TEST_OUT.tmp\" \"$VELMORA_TEST_OUT\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Copied, because changing the environment may invalidate the pointer that getenv returned.
    savedPath = path != nullptr ? path : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + savedPath).c_str(), 1);
    ::setenv("VELMORA_TEST_OUT", out.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    ::unsetenv("VELMORA_TEST_OUT");
    // The backend is a local of the test body and already destroyed by now, so the engine has to
    // drop its pointer before shutting down.
    engine::setBackend(nullptr);
    engine::shutdownEngine();
  }
  // The launched program runs on its own, so its output is polled for up to 30 s.
  std::string launched() {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    return readFile(out);
  }

  TempDir dir{"velmora-browser"};
  std::filesystem::path out = dir / "launched.txt";
  std::string savedPath;
};

TEST_F(BrowserTest, OnlyWebUrlsAreOpened) {
  RecordingBackend backend(true);
  engine::setBackend(&backend);
  for (const char* url :
       {"", "ftp://example.org/", "file:///etc/passwd", "javascript:alert(1)", "http://",
        "http://a b", " http://x", "http://x\n--new-window", "-http://x", "xdg-open"}) {
    EXPECT_FALSE(engine::openUrl(url)) << url;
  }
  EXPECT_TRUE(backend.urls.empty());
  // The scheme is matched regardless of case, and the URL is passed on as written.
  EXPECT_TRUE(engine::openUrl("HTTPS://example.org/privacy"));
  EXPECT_TRUE(engine::openUrl("http://example.org/"));
  EXPECT_EQ(backend.urls,
            (std::vector<std::string>{"HTTPS://example.org/privacy", "http://example.org/"}));
}

TEST_F(BrowserTest, OfLocalFilesOnlyThePagesTheGameShipsAreOpened) {
  RecordingBackend backend(true);
  engine::setBackend(&backend);
  // Gives an absolute path with symlinks resolved, as the file URLs below need.
  const std::string assets = std::filesystem::canonical(engine::assetPath("")).string();
  const std::string page = "file://" + assets + "/privacy.html";
  for (const std::string& url :
       {std::string("file:///etc/passwd"), "file://" + assets + "/../CMakeLists.txt",
        "file://" + assets + "/no-such-page.html", "file://" + assets,
        "file://" + assets + "/privacy.html%00.png", "file://" + assets + "/privacy%2"}) {
    // Turned down are files outside the asset folder, a path that climbs out with "..", a missing
    // page and the folder itself. %00 would decode to a zero byte that ends a C string at
    // privacy.html, and %2 lacks its second digit.
    EXPECT_FALSE(engine::openUrl(url)) << url;
  }
  EXPECT_TRUE(backend.urls.empty());
  EXPECT_TRUE(engine::openUrl(page));
  // Percent-escapes are decoded before the file is looked for.
  EXPECT_TRUE(engine::openUrl("file://" + assets + "/privacy%2Ehtml"));
  // Both spellings were passed on; %2E decodes to the dot.
  EXPECT_EQ(backend.urls.size(), 2u);
}

TEST_F(BrowserTest, WithoutABackendThatOpensItTheUrlIsOneArgumentOfXdgOpen) {
  // Characters a shell would act on reach xdg-open untouched, as a single argument.
  const std::string url = "https://example.org/p?a=1&b=$(touch${IFS}pwned)`id`;x='y'|z";
  RecordingBackend declining(false);
  engine::setBackend(&declining);
  ASSERT_TRUE(engine::openUrl(url));
  // The script prints the argument count first, so "1" shows that the URL was not split at & or ;
  // or |.
  EXPECT_EQ(launched(), "1\n" + url + "\n");
  EXPECT_EQ(declining.urls, std::vector<std::string>{url});
  // Had a shell expanded the URL, touch would have created this file in the working directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

}  // namespace
