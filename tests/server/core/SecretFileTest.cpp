// The token secret file: made once, private to its owner, read back unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "server/core/SecretFile.h"
#include "support/TempDir.h"

namespace velmora::server {
namespace {

// Checks loadOrCreateSecret() on real files: a missing file is created with 32 bytes and later
// calls return the same bytes, while a file that cannot serve as a secret makes it throw.
TEST(SecretFileTest, AMissingSecretIsGeneratedPrivateAndThenReused) {
  velmora::test::TempDir dir("velmora-secret");
  // Nothing here makes the "state" folder, so the call has to create it too.
  std::string path = (dir / "state" / "token.secret").string();
  std::string first = loadOrCreateSecret(path);
  EXPECT_EQ(first.size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits; 0600 lets only the owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(loadOrCreateSecret(path), first);
  EXPECT_NE(loadOrCreateSecret((dir / "other.secret").string()), first);
}

TEST(SecretFileTest, AnUnusableSecretFileIsReportedWithItsPath) {
  velmora::test::TempDir dir("velmora-secret");
  auto shortFile = dir.write("short.secret", "tiny");
  // A four-byte file and a folder: too short, and not a file at all.
  for (const std::string& path : {shortFile.string(), dir.path().string()}) {
    try {
      loadOrCreateSecret(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace velmora::server
