// The web root's body buffers: one per version of a file, shared by every answer of it, a new
// one as soon as the file changes or is replaced, and the bytes of the buffers alive bounded;
// and the choice of a file's compressed form from the request's Accept-Encoding.

#include "server/wire/StaticFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(StaticFilesTest, TheValidatorTheClientHoldsSparesTheBodyOfThatFormOnly) {
  dir.write("web/velmora.wasm", "plain wasm");
  dir.write("web/velmora.wasm.br", "br wasm");
  StaticFiles files(dir.path() / "web");
  const StaticFile br = files.find("/velmora.wasm", false, "br");
  const StaticFile plain = files.find("/velmora.wasm", false);
  ASSERT_EQ(br.status, Status::found);
  ASSERT_EQ(plain.status, Status::found);

  StaticFile held = files.find("/velmora.wasm", true, "br", br.etag);
  EXPECT_EQ(held.status, Status::found);
  EXPECT_EQ(held.etag, br.etag);
  EXPECT_FALSE(held.body) << "the client has this form already";
  EXPECT_EQ(files.heldBytes(), 0u);
  // A validator of another form (the client now takes no brotli) is no reason to skip the body.
  StaticFile other = files.find("/velmora.wasm", true, "", br.etag);
  ASSERT_TRUE(other.body);
  EXPECT_EQ(*other.body, "plain wasm");
  EXPECT_EQ(other.etag, plain.etag);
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

TEST(StaticFilesCodingsTest, AcceptEncodingIsReadWithItsWeights) {
  struct Case {
    const char* field;
    std::vector<std::string> codings;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"identity", {}},
      {"gzip, deflate, br, zstd", {"br", "gzip"}},  // a browser's: br first on a tie
      {"gzip", {"gzip"}},
      {"x-gzip", {"gzip"}},
      {"BR", {"br"}},
      {"gzip;q=1.0, br;q=0.5", {"gzip", "br"}},  // the client's weights come first
      {"br;q=0, gzip", {"gzip"}},                // q=0: not acceptable
      {"br ; q=0.000 , gzip ;Q=0.001", {"gzip"}},
      {"*", {"br", "gzip"}},
      {"*;q=0", {}},
      {"*;q=0.2, gzip;q=0.8", {"gzip", "br"}},
      {"*, br;q=0", {"gzip"}},     // a named coding overrides the wildcard
      {"br;q=2, gzip", {"gzip"}},  // a weight past 1 is no weight
      {"br;q=0.5x, gzip;q=1.001", {}},
      {"deflate, compress", {}},
      {" , ,br", {"br"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const char* coding : StaticFiles::acceptedCodings(c.field)) got.emplace_back(coding);
    EXPECT_EQ(got, c.codings) << "Accept-Encoding: " << c.field;
  }
}

// An element may carry parameters besides its weight: each is read once, up to the element's
// end, and a request that has several never holds its worker.
TEST(StaticFilesCodingsTest, AnElementWithSeveralParametersIsReadToItsEnd) {
  struct Case {
    const char* field;
    std::vector<std::string> codings;
  };
  const std::vector<Case> cases = {
      {"gzip;q=1;x", {"gzip"}},
      {"br;q=0.5;level=5, gzip", {"gzip", "br"}},
      {"gzip;x;q=0, br", {"br"}},
      {"br;a;b;c", {"br"}},
      {"br;;;", {"br"}},
      {"gzip;level=9;q=0.1;x=y, br;q=0.2", {"br", "gzip"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const char* coding : StaticFiles::acceptedCodings(c.field)) got.emplace_back(coding);
    EXPECT_EQ(got, c.codings) << "Accept-Encoding: " << c.field;
  }
}

TEST_F(StaticFilesTest, TheCompressedFormThatIsThereAndFreshIsChosen) {
  dir.write("web/velmora.wasm", "plain wasm");
  dir.write("web/velmora.wasm.br", "br wasm");
  dir.write("web/velmora.wasm.gz", "gz wasm");
  dir.write("web/page.css", "plain css");
  dir.write("web/page.css.gz", "gz css");  // no brotli form
  dir.write("web/index.html", "plain page");
  dir.write("web/index.html.br", "br page");
  StaticFiles files(dir.path() / "web");

  struct Case {
    const char* path;
    const char* acceptEncoding;
    const char* body;
    const char* coding;  // null: the plain file
  };
  const std::vector<Case> cases = {
      {"/velmora.wasm", "gzip, deflate, br", "br wasm", "br"},
      {"/velmora.wasm", "gzip", "gz wasm", "gzip"},
      {"/velmora.wasm", "br;q=0.1, gzip", "gz wasm", "gzip"},
      {"/velmora.wasm", "", "plain wasm", nullptr},
      {"/velmora.wasm", "deflate", "plain wasm", nullptr},
      {"/page.css", "br, gzip", "gz css", "gzip"},
      {"/page.css", "br", "plain css", nullptr},
      {"/", "br", "br page", "br"},  // a folder's index has its forms too
  };
  std::vector<std::string> etags;
  for (const Case& c : cases) {
    const std::string what = std::string(c.path) + " with Accept-Encoding: " + c.acceptEncoding;
    StaticFile found = files.find(c.path, true, c.acceptEncoding);
    ASSERT_EQ(found.status, Status::found) << what;
    EXPECT_EQ(*found.body, c.body) << what;
    EXPECT_EQ(found.size, found.body->size()) << what;
    EXPECT_STREQ(found.contentType, StaticFiles::contentTypeFor(c.path[1] ? c.path : "/index.html"))
        << what;
    if (c.coding == nullptr) {
      EXPECT_EQ(found.contentEncoding, nullptr) << what;
    } else {
      EXPECT_STREQ(found.contentEncoding, c.coding) << what;
    }
    StaticFile head = files.find(c.path, false, c.acceptEncoding);
    EXPECT_EQ(head.etag, found.etag) << what;
    EXPECT_EQ(head.size, found.size) << what;
    if (std::find(etags.begin(), etags.end(), found.etag) == etags.end()) {
      etags.push_back(found.etag);
    }
  }
  EXPECT_EQ(etags.size(), 6u) << "one validator per form of each file";
}

TEST_F(StaticFilesTest, AFormOlderThanItsFileOrLeadingOutOfTheFolderIsNotUsed) {
  const std::filesystem::path plain = dir.write("web/velmora.js", "plain js, rebuilt");
  const std::filesystem::path br = dir.write("web/velmora.js.br", "br of the last build");
  dir.write("web/velmora.js.gz", "gz of this build");
  std::filesystem::last_write_time(
      br, std::filesystem::last_write_time(plain) - std::chrono::seconds(5));
  dir.write("secret.txt.br", "beside the root");
  dir.write("web/secret.txt", "inside");
  std::filesystem::create_symlink("../secret.txt.br", dir.path() / "web" / "secret.txt.br");
  StaticFiles files(dir.path() / "web");

  StaticFile js = files.find("/velmora.js", true, "br, gzip");
  ASSERT_EQ(js.status, Status::found);
  EXPECT_STREQ(js.contentEncoding, "gzip") << "the stale brotli form is passed over";
  EXPECT_EQ(*js.body, "gz of this build");
  StaticFile secret = files.find("/secret.txt", true, "br");
  ASSERT_EQ(secret.status, Status::found);
  EXPECT_EQ(secret.contentEncoding, nullptr);
  EXPECT_EQ(*secret.body, "inside");
  EXPECT_EQ(files.find("/secret.txt.br", true).status, Status::missing);
  EXPECT_EQ(files.find("/missing.js", true, "br").status, Status::missing)
      << "a form is never found without its file";
}

}  // namespace
}  // namespace velmora::server::wire
