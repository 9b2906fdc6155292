#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/platform/CredentialStore.h"
#include "support/TempDir.h"

namespace {

using velmora::test::readFile;
using velmora::test::TempDir;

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
  std::filesystem::path file = dir / "credentials";
};

TEST_F(CredentialStoreTest, StoresReadsAndRemovesAcrossInstancesInAnOwnerOnlyFile) {
  {
    engine::CredentialStore store(dir.path());
    EXPECT_EQ(store.backendName(), "file");
    EXPECT_FALSE(store.get("password").has_value());
    ASSERT_TRUE(store.set("password", "0cc175b9c0f1b6a831c399e269772661"));
    ASSERT_TRUE(store.set("other", "x\"y\\z \xC3\xA9"));
  }
  EXPECT_EQ(modeOf(file), 0600u);
  engine::CredentialStore store(dir.path());
  EXPECT_EQ(store.get("password"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(store.get("other"), "x\"y\\z \xC3\xA9");
  ASSERT_TRUE(store.remove("password"));
  EXPECT_TRUE(store.remove("never-there"));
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
  EXPECT_EQ(store.get("password"), "secret");
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(CredentialStoreTest, DamagedFileReadsAsEmptyAndIsReplacedWhole) {
  dir.write("credentials", R"({"password":"sec)");
  engine::CredentialStore store(dir.path());
  EXPECT_FALSE(store.get("password").has_value());
  ASSERT_TRUE(store.set("password", "new"));
  EXPECT_EQ(engine::CredentialStore(dir.path()).get("password"), "new");
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(CredentialStoreTest, SymlinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  TempDir elsewhere{"velmora-elsewhere"};
  std::filesystem::path target = elsewhere.write("target", R"({"password":"planted"})");
  std::filesystem::create_symlink(target, file);
  engine::CredentialStore store(dir.path());
  EXPECT_FALSE(store.get("password").has_value());
  ASSERT_TRUE(store.set("password", "mine"));
  EXPECT_EQ(readFile(target), R"({"password":"planted"})");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(store.get("password"), "mine");
}

}  // namespace
