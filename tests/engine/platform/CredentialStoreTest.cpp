/*
 * Runs the credential store's file backend in a temporary folder. Values set through one instance
 * are read through another, so a match shows that they went through the disk and not just through
 * memory. The first fixture forces the backend with an environment variable before a store is
 * built; the probe fixture clears that variable and steers the choice through the session bus
 * address instead. The permission bits of the credentials file are checked along the way, since
 * writing and reading both have to leave it at 0600.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "engine/platform/CredentialStore.h"
#include "support/TempDir.h"

namespace {

using velmora::test::readFile;
using velmora::test::TempDir;

// Uses lstat, so a symlink reports its own mode and not that of its target. The mask drops the
// file type bits: 0100600 for a regular file becomes 0600. If lstat fails, the test is marked
// failed and the zeroed struct gives 0.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The file backend, forced so that the tests never touch the user's keyring.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VELMORA_CREDENTIALS", "file", 1); }
  void TearDown() override { ::unsetenv("VELMORA_CREDENTIALS"); }
  TempDir dir{"velmora-credentials"};
  // Declared after dir, because its initialiser uses dir and members are initialised in
  // declaration order.
  std::filesystem::path file = dir / "credentials";
};

TEST_F(CredentialStoreTest, StoresReadsAndRemovesAcrossInstancesInAnOwnerOnlyFile) {
  {
    // The inner scope destroys this instance before the second one reads the file.
    engine::CredentialStore store(dir.path());
    EXPECT_EQ(store.backendName(), "file");
    EXPECT_FALSE(store.get("password").has_value());
    ASSERT_TRUE(store.set("password", "0c9669ec677a29edba9daea8a68227df"));
    // The quote and the backslash need escaping in JSON text, and C3 A9 is one two-byte UTF-8
    // character.
    ASSERT_TRUE(store.set("other", "x\"y\\z \xC3\xA9"));
  }
  EXPECT_EQ(modeOf(file), 0600u);
  engine::CredentialStore store(dir.path());
  EXPECT_EQ(store.get("password"), "0c9669ec677a29edba9daea8a68227df");
  EXPECT_EQ(store.get("other"), "x\"y\\z \xC3\xA9");
  ASSERT_TRUE(store.remove("password"));
  // Removing a key that is not there counts as success.
  EXPECT_TRUE(store.remove("never-there"));
  // A fresh instance shows that the removal reached the file, and the next line that rewriting it
  // kept the other key.
  EXPECT_FALSE(engine::CredentialStore(dir.path()).get("password").has_value());
  EXPECT_EQ(engine::CredentialStore(dir.path()).get("other"), "x\"y\\z \xC3\xA9");
  EXPECT_EQ(modeOf(file), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

TEST_F(CredentialStoreTest, WidenedModeIsNarrowedBackBeforeUse) {
  engine::CredentialStore store(dir.path());
  ASSERT_TRUE(store.set("password", "secret"));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Reading alone has to restore the mode; no set comes in between.
  EXPECT_EQ(store.get("password"), "secret");
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(CredentialStoreTest, DamagedFileReadsAsEmptyAndIsReplacedWhole) {
  // Cut short, and nested deeper than any recursive reader's stack could follow.
  for (const std::string& damaged :
       {std::string(R"({"password":"sec)"), R"({"password":)" + std::string(1'000'000, '[')}) {
    // The damage is on disk before the store is built. Getting "sec" back would mean that the
    // cut-off text had been partly accepted.
    dir.write("credentials", damaged);
    engine::CredentialStore store(dir.path());
    EXPECT_FALSE(store.get("password").has_value());
    ASSERT_TRUE(store.set("password", "new"));
    EXPECT_EQ(engine::CredentialStore(dir.path()).get("password"), "new");
    EXPECT_EQ(modeOf(file), 0600u);
  }
}

TEST_F(CredentialStoreTest, SymlinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  TempDir elsewhere{"velmora-elsewhere"};
  std::filesystem::path target = elsewhere.write("target", R"({"password":"planted"})");
  std::filesystem::create_symlink(target, file);
  engine::CredentialStore store(dir.path());
  EXPECT_FALSE(store.get("password").has_value());
  ASSERT_TRUE(store.set("password", "mine"));
  // The write has to replace the link itself: the target, in another folder, keeps its text.
  EXPECT_EQ(readFile(target), R"({"password":"planted"})");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(store.get("password"), "mine");
}

// Without VELMORA_CREDENTIALS the store asks the session bus whether a Secret Service is
// there; a bus that cannot be reached, or one where nobody owns the name, means the file.
class CredentialProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied into an optional, so that TearDown can tell an unset address from an empty one.
    if (bus != nullptr) savedBus = bus;
    ::unsetenv("VELMORA_CREDENTIALS");
  }
  void TearDown() override {
    // busPid stays 0 unless a daemon was started, and kill with pid 0 would signal the test's own
    // process group.
    if (busPid > 0) ::kill(busPid, SIGTERM);
    if (savedBus) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  std::optional<std::string> savedBus;
  pid_t busPid = 0;
  TempDir dir{"velmora-credentials-probe"};
};

TEST_F(CredentialProbeTest, NoSecretServiceMeansTheFile) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(engine::CredentialStore(dir.path()).backendName(), "file");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  EXPECT_EQ(engine::CredentialStore(dir.path()).backendName(), "file");

  // A real session bus of our own on which no Secret Service runs.
  FILE* daemon =
      ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
  ASSERT_NE(daemon, nullptr);
  char address[512] = {0};
  long pid = 0;
  // The address line is read before the pid, matching the order of the daemon's output. fgets
  // keeps the line end, which is trimmed below.
  bool started = std::fgets(address, sizeof address, daemon) != nullptr &&
                 std::fscanf(daemon, "%ld", &pid) == 1;
  ::pclose(daemon);
  if (!started) GTEST_SKIP() << "dbus-daemon is not available";
  // Kept in the fixture at once, so that TearDown stops the bus even if a later assertion ends the
  // test.
  busPid = static_cast<pid_t>(pid);
  std::string bus(address);
  while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  engine::CredentialStore store(dir.path());
  EXPECT_EQ(store.backendName(), "file");
  ASSERT_TRUE(store.set("password", "on file"));
  EXPECT_EQ(modeOf(dir / "credentials"), 0600u);
}

}  // namespace
