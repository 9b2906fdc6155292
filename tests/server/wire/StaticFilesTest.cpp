// The web root's body buffers: one per version of a file, shared by every answer of it, a new
// one as soon as the file changes or is replaced, and the bytes of the buffers alive bounded.

#include "server/wire/StaticFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace velmora::server::wire {
namespace {

using velmora::test::TempDir;
using Status = StaticFile::Status;

class StaticFilesTest : public ::testing::Test {
 protected:
  StaticFilesTest() { std::filesystem::create_directories(dir.path() / "web"); }

  TempDir dir;
};

TEST_F(StaticFilesTest, AnUnchangedFileIsOneBufferAndAChangedOneANewBuffer) {
  dir.write("web/velmora.js", "var Module = {};");
  StaticFiles files(dir.path() / "web");

  StaticFile first = files.find("/velmora.js", true);
  StaticFile second = files.find("/velmora.js", true);
  ASSERT_EQ(first.status, Status::found);
  ASSERT_EQ(second.status, Status::found);
  EXPECT_EQ(*first.body, "var Module = {};");
  EXPECT_EQ(first.body.get(), second.body.get()) << "a second copy of an unchanged file";
  EXPECT_EQ(files.heldBytes(), first.size);
  EXPECT_FALSE(files.find("/velmora.js", false).body) << "the metadata alone reads no body";

  // Rewritten in place: a new size and time.
  dir.write("web/velmora.js", "var Module = {changed: true};");
  StaticFile changed = files.find("/velmora.js", true);
  ASSERT_EQ(changed.status, Status::found);
  EXPECT_NE(changed.body.get(), first.body.get());
  EXPECT_EQ(*changed.body, "var Module = {changed: true};");
  EXPECT_NE(changed.etag, first.etag);
  // An answer still being written keeps the version it started with, whole.
  EXPECT_EQ(*first.body, "var Module = {};");
  EXPECT_EQ(files.heldBytes(), first.size + changed.size);
  first = {};
  second = {};
  EXPECT_EQ(files.heldBytes(), changed.size)
      << "the old version is counted off once its answers end";
}

TEST_F(StaticFilesTest, AFileReplacedWhileKeptIsServedNewEvenWithTheSameSizeAndTime) {
  const std::filesystem::path served = dir.write("web/velmora.wasm", "build-1");
  StaticFiles files(dir.path() / "web");
  StaticFile old = files.find("/velmora.wasm", true);
  ASSERT_EQ(old.status, Status::found);

  // As a build installs its output: a new file renamed over the old one, here with the very
  // same size and modification time, so that only the file itself tells them apart.
  const std::filesystem::path fresh = dir.write("web/.velmora.wasm.new", "build-2");
  std::filesystem::last_write_time(fresh, std::filesystem::last_write_time(served));
  std::filesystem::rename(fresh, served);

  StaticFile now = files.find("/velmora.wasm", true);
  ASSERT_EQ(now.status, Status::found);
  EXPECT_EQ(*now.body, "build-2");
  EXPECT_EQ(*old.body, "build-1");
  EXPECT_EQ(files.find("/velmora.wasm", true).body.get(), now.body.get());
}

TEST_F(StaticFilesTest, BuffersPastTheBoundAreRefusedUntilAnswersLetTheirsGo) {
  const std::string big(1000, 'x');
  dir.write("web/big.bin", big);
  dir.write("web/small.txt", "small");
  StaticFilesLimits limits;
  limits.keptFileLimit = 100;  // big.bin is read for each request
  limits.heldLimit = 3 * big.size() + 100;
  StaticFiles files(dir.path() / "web", limits);

  std::vector<StaticFile> inFlight;
  for (int i = 0; i < 3; ++i) {
    inFlight.push_back(files.find("/big.bin", true));
    ASSERT_EQ(inFlight.back().status, Status::found) << i;
  }
  EXPECT_NE(inFlight[0].body.get(), inFlight[1].body.get())
      << "a file past the kept size is not kept";
  EXPECT_EQ(files.heldBytes(), 3 * big.size());

  StaticFile refused = files.find("/big.bin", true);
  EXPECT_EQ(refused.status, Status::busy);
  EXPECT_FALSE(refused.body);
  EXPECT_EQ(files.find("/big.bin", false).status, Status::found) << "HEAD and 304 need no buffer";
  // A kept small file fits the room left; once kept it costs nothing more per answer.
  StaticFile small = files.find("/small.txt", true);
  ASSERT_EQ(small.status, Status::found);
  EXPECT_EQ(files.find("/small.txt", true).body.get(), small.body.get());
  EXPECT_EQ(files.find("/missing.txt", true).status, Status::missing);

  inFlight.pop_back();
  StaticFile again = files.find("/big.bin", true);
  ASSERT_EQ(again.status, Status::found);
  EXPECT_EQ(*again.body, big);
  inFlight.clear();
  again = {};
  small = {};
  EXPECT_EQ(files.heldBytes(), 5u) << "only the kept small file is left";
}

TEST_F(StaticFilesTest, TheKeptBuffersStayWithinTheirBoundLeastRecentlyUsedFirst) {
  dir.write("web/a.txt", std::string(40, 'a'));
  dir.write("web/b.txt", std::string(40, 'b'));
  dir.write("web/c.txt", std::string(40, 'c'));
  StaticFilesLimits limits;
  limits.keptLimit = 100;  // two of the three
  StaticFiles files(dir.path() / "web", limits);

  const std::string* a = files.find("/a.txt", true).body.get();
  files.find("/b.txt", true);
  EXPECT_EQ(files.find("/a.txt", true).body.get(), a);  // a is now the more recent
  files.find("/c.txt", true);                           // b goes
  EXPECT_EQ(files.heldBytes(), 80u);
  EXPECT_EQ(files.find("/a.txt", true).body.get(), a);
}

}  // namespace
}  // namespace velmora::server::wire
