// The web root against the real binary: its files at / with their content types and
// validators, HEAD, the refusals of every way out of the folder, and the game's own routes
// beside it.

#include <gtest/gtest.h>

#include <filesystem>

#include "WireFixture.h"
#include "support/TempDir.h"

namespace velmora::test {
namespace {

// Each test starts from one tree: a web root holding real files plus links that stay inside or
// lead out, and two secret files beyond it. The server is started on that root last, once every
// file and link is in place.
class WireWebRootTest : public WireTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "web" / "assets" / "res");
    std::filesystem::create_directories(dir.path() / "outside");
    dir.write("web/index.html", "<!doctype html><title>page</title>");
    dir.write("web/velmora.js", "var Module = {};");
    // The length is passed because the text begins with a zero byte; built from the bare literal,
    // the string would come out empty.
    dir.write("web/velmora.wasm", std::string("\0asm\1\0\0\0", 8));
    dir.write("web/manifest.webmanifest", "{}");
    dir.write("web/velmora-ca.crt", "-----BEGIN CERTIFICATE-----\n");
    dir.write("web/assets/res/board.png", "PNG");
    // Both secret texts contain the word "root", which the refusal test searches answers for.
    dir.write("secret.txt", "next to the root");
    dir.write("outside/secret.txt", "in a folder beside the root");
    std::filesystem::create_symlink("../secret.txt", dir.path() / "web" / "out");
    std::filesystem::create_directory_symlink("../outside", dir.path() / "web" / "outdir");
    std::filesystem::create_symlink("assets/res/board.png", dir.path() / "web" / "inner.png");
    // A folder whose index is a link out of the root, and one whose index stays inside.
    std::filesystem::create_directories(dir.path() / "web" / "leak");
    std::filesystem::create_symlink("../../secret.txt", dir.path() / "web" / "leak" / "index.html");
    std::filesystem::create_directories(dir.path() / "web" / "home");
    std::filesystem::create_symlink("../index.html", dir.path() / "web" / "home" / "index.html");
    startServer({"--web-root", (dir.path() / "web").string()});
  }

  // Holds the web root and the secrets together, so a path that climbs out of web reaches a file
  // that exists, and a refusal cannot pass merely because nothing was there.
  TempDir dir;
};

TEST_P(WireWebRootTest, FilesInsideTheRootAreServedWithTheirTypes) {
  struct Case {
    const char* target;
    const char* contentType;
    // A std::string, not a C string, so that the wasm body with its zero bytes is compared over
    // its full length.
    std::string body;
  };
  // Several targets name one file in different spellings: a query after index.html, a doubled
  // slash, a "." segment and %2E for the dot must not change what is served. "/" and "/home/" get
  // the folder's index, the latter through a link that stays inside.
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
      {"/index.html?script=demo.vms", "text/html; charset=utf-8",
       "<!doctype html><title>page</title>"},
      {"/velmora.js", "text/javascript; charset=utf-8", "var Module = {};"},
      {"/velmora.wasm", "application/wasm", std::string("\0asm\1\0\0\0", 8)},
      {"/manifest.webmanifest", "application/manifest+json", "{}"},
      {"/velmora-ca.crt", "application/x-x509-ca-cert", "-----BEGIN CERTIFICATE-----\n"},
      {"/assets/res/board.png", "image/png", "PNG"},
      {"/assets//res/./board.png", "image/png", "PNG"},
      {"/assets/res/board%2Epng", "image/png", "PNG"},
      {"/inner.png", "image/png", "PNG"},  // a link that stays inside the folder
      {"/home/", "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
  };
  for (const Case& c : cases) {
    std::optional<HttpAnswer> answer = client->get(c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, 200) << c.target;
    EXPECT_EQ(answer->header("content-type"), c.contentType) << c.target;
    EXPECT_EQ(answer->body, c.body) << c.target;
    // "no-cache" lets a browser keep its copy but makes it ask again before use; the ETag checked
    // next is what it asks with.
    EXPECT_EQ(answer->header("cache-control"), "no-cache") << c.target;
    EXPECT_FALSE(answer->header("etag").empty()) << c.target;
  }
}

// The first pass sends malformed and climbing targets and accepts no answer or anything but 200.
// The second takes targets that parse well and insists on 404.
TEST_P(WireWebRootTest, NothingOutsideTheRootNorAMissingFileIsServed) {
  // Beside the ways out of the root there are a folder without an index, an encoded zero byte, an
  // escape that is not hexadecimal, one cut short, and a target without its leading slash.
  for (const char* target :
       {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
        "/assets/..%2F..%2Fsecret.txt", "/out", "/outdir/secret.txt", "/missing.html", "/assets/",
        "/index.html%00.png", "/%zz", "/bad%4", "relative.html"}) {
    // A connection for each target, so one that the server closes over a bad request does not
    // spoil the next case.
    WireClient fresh(server->host(), server->port());
    // Sent raw so that the target goes out exactly as written.
    ASSERT_TRUE(fresh.sendRaw(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<HttpAnswer> answer = fresh.readAnswer();
    if (!answer) continue;  // a target the transport refuses to parse is refused just as well
    EXPECT_NE(answer->status, 200) << target;
    EXPECT_EQ(answer->body.find("root"), std::string::npos) << target << ": " << answer->body;
  }
  // Links out of the root get the same 404 as a missing file, so the status does not tell them
  // apart. "/leak" and "/leak/" cover an index that is itself such a link.
  for (const char* target :
       {"/out", "/outdir/secret.txt", "/missing.html", "/%2e%2e/secret.txt", "/leak", "/leak/"}) {
    std::optional<HttpAnswer> answer = client->get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 404) << target;
  }
}

// The steps build on each other: the tag from the HEAD must equal the GET's, that tag earns the
// 304, and the same tag must fail once the file has changed.
TEST_P(WireWebRootTest, HeadTellsTheSizeWithoutTheBodyAndAValidatorEarnsA304) {
  ASSERT_TRUE(client->sendRaw("HEAD /velmora.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  // True is passed for answers that carry no body: this one announces 16 bytes that never follow,
  // and waiting for them would run into the time-out.
  std::optional<HttpAnswer> head = client->readAnswer(std::chrono::seconds(30), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), "16");
  EXPECT_EQ(head->header("content-type"), "text/javascript; charset=utf-8");

  // The same connection goes on with the next answer: no body bytes followed the HEAD's.
  std::optional<HttpAnswer> full = client->get("/velmora.js");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body, "var Module = {};");
  EXPECT_EQ(full->header("etag"), head->header("etag"));

  ASSERT_TRUE(client->sendRaw("GET /velmora.js HTTP/1.1\r\nHost: x\r\nIf-None-Match: " +
                              full->header("etag") + "\r\n\r\n"));
  std::optional<HttpAnswer> unchanged = client->readAnswer(std::chrono::seconds(30), true);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->header("etag"), full->header("etag"));

  // Written while the server runs, so the next answer must come from the file as it is now. The
  // text grows from 16 to 29 bytes, so even a tag made from the size alone would change.
  dir.write("web/velmora.js", "var Module = {changed: true};");
  std::optional<HttpAnswer> changed =
      client->get("/velmora.js", {{"If-None-Match", full->header("etag")}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, "var Module = {changed: true};");
  EXPECT_NE(changed->header("etag"), full->header("etag"));
}

TEST_P(WireWebRootTest, OtherMethodsAreRefusedAndTheGameRoutesStillAnswer) {
  for (std::string method : {"POST", "PUT", "DELETE"}) {
    // A new connection for each method keeps the three refusals independent of each other and of
    // the shared client used below.
    WireClient other(server->host(), server->port());
    ASSERT_TRUE(
        other.sendRaw(method + " /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    std::optional<HttpAnswer> answer = other.readAnswer();
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->status, 405) << method;
    EXPECT_EQ(answer->header("allow"), "GET, HEAD");
  }
  // A web root at "/" could swallow every path, so a plain route and a game command are both asked
  // for on the same server.
  std::optional<HttpAnswer> health = client->get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok\n");
  std::optional<HttpAnswer> definitions = client->command("getDefinitions4OnlineMode", {});
  ASSERT_TRUE(definitions);
  EXPECT_EQ(definitions->status, 200);
  EXPECT_TRUE(definitions->json().HasMember("my_timer_limit"));
  // Game answers must not be stored at all, unlike the files, which may be kept and checked again.
  EXPECT_EQ(definitions->header("cache-control"), "no-store");
}

VELMORA_ON_EVERY_STORE(WireWebRootTest);

}  // namespace
}  // namespace velmora::test
