// The web root against the real binary: its files at / with their content types and
// validators, HEAD, their compressed forms as the request's Accept-Encoding allows, the
// refusals of every way out of the folder, the security fields of every web root answer (over
// HTTPS too), and the game's own routes beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "WireFixture.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TlsClient.h"

namespace velmora::test {
namespace {

// A file of a few megabytes that a socket takes in many writes, each byte telling its place.
std::string bigFile() {
  std::string bytes(3u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

// Runs a shell command and returns what it printed.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

class WireWebRootTest : public WireTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "web" / "assets" / "res");
    std::filesystem::create_directories(dir.path() / "outside");
    dir.write("web/index.html", "<!doctype html><title>page</title>");
    dir.write("web/velmora.js", "var Module = {};");
    dir.write("web/velmora.wasm", std::string("\0asm\1\0\0\0", 8));
    dir.write("web/manifest.webmanifest", "{}");
    dir.write("web/velmora-ca.crt", "-----BEGIN CERTIFICATE-----\n");
    dir.write("web/assets/res/board.png", "PNG");
    dir.write("web/big.wasm", bigFile());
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
    std::string body;
  };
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
      {"/big.wasm", "application/wasm", bigFile()},
      {"/big.wasm", "application/wasm", bigFile()},  // the kept buffer, on the same connection
  };
  for (const Case& c : cases) {
    std::optional<HttpAnswer> answer = client->get(c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, 200) << c.target;
    EXPECT_EQ(answer->header("content-type"), c.contentType) << c.target;
    EXPECT_TRUE(answer->body == c.body) << c.target << ": " << answer->body.size() << " bytes";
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

// The forms are made as the web build makes them, with Debian's brotli and gzip, and the
// answers are decoded by the same tools, so each form is proven to be the file itself.
TEST_P(WireWebRootTest, EachFormIsTheFileOnceDecodedWithItsOwnValidator) {
  std::string page = "<!doctype html><title>page</title>";
  for (int i = 0; i < 200; ++i) page += "<p>Velmora " + std::to_string(i) + "</p>\n";
  dir.write("web/index.html", page);
  dir.write("web/velmora.wasm", bigFile());
  const std::string web = (dir.path() / "web").string();
  for (const char* name : {"index.html", "velmora.wasm"}) {
    const std::string file = web + "/" + name;
    // Written through a pipe, so that each form is newer than its file (the tools would copy
    // the file's time, brotli's cut to whole seconds).
    ASSERT_EQ(std::system(("brotli -c -q 5 '" + file + "' > '" + file + ".br' && gzip -c -n '" +
                           file + "' > '" + file + ".gz'")
                              .c_str()),
              0);
  }
  auto decode = [&](const std::string& coding, const std::string& body) {
    const std::filesystem::path sent = dir.write("sent.bin", body);
    if (coding.empty()) return body;
    return commandOutput((coding == "br" ? "brotli -d -c '" : "gzip -d -c '") + sent.string() +
                         "'");
  };

  struct Case {
    const char* target;
    const char* acceptEncoding;  // null: no such field
    const char* coding;          // the Content-Encoding expected; "" for the plain file
  };
  const std::vector<Case> cases = {
      {"/", "gzip, deflate, br, zstd", "br"},
      {"/", "gzip", "gzip"},
      {"/", nullptr, ""},
      {"/", "identity", ""},
      {"/velmora.wasm", "gzip, deflate, br", "br"},
      {"/velmora.wasm", "br;q=0.5, gzip;q=0.9", "gzip"},
      {"/velmora.wasm", "br;q=0.5;level=5, gzip;q=0.9;x", "gzip"},  // parameters besides q
      {"/velmora.wasm", "deflate, zstd", ""},
      {"/velmora.wasm", "*;q=0", ""},
  };
  std::map<std::string, std::set<std::string>> etags;  // target -> one per form
  for (const Case& c : cases) {
    const std::string what = std::string(c.target) + " with Accept-Encoding: " +
                             (c.acceptEncoding ? c.acceptEncoding : "(none)");
    std::map<std::string, std::string> fields;
    if (c.acceptEncoding != nullptr) fields["Accept-Encoding"] = c.acceptEncoding;
    std::optional<HttpAnswer> answer = client->get(c.target, fields);
    ASSERT_TRUE(answer) << what;
    ASSERT_EQ(answer->status, 200) << what;
    EXPECT_EQ(answer->header("content-encoding"), c.coding) << what;
    EXPECT_EQ(answer->header("vary"), "Accept-Encoding") << what;
    EXPECT_EQ(answer->header("content-type"),
              std::string(c.target) == "/" ? "text/html; charset=utf-8" : "application/wasm")
        << what;
    EXPECT_TRUE(decode(c.coding, answer->body) == (std::string(c.target) == "/" ? page : bigFile()))
        << what;
    if (*c.coding != '\0') {
      EXPECT_LT(answer->body.size(), std::string(c.target) == "/" ? page.size() : bigFile().size())
          << what;
    }
    const std::string etag = answer->header("etag");
    etags[std::string(c.target) + " " + c.coding].insert(etag);

    // HEAD describes the same form; the form's own validator earns a 304 that names it, and
    // another form's does not.
    std::string head = std::string("HEAD ") + c.target + " HTTP/1.1\r\nHost: x\r\n";
    if (c.acceptEncoding != nullptr)
      head += std::string("Accept-Encoding: ") + c.acceptEncoding + "\r\n";
    ASSERT_TRUE(client->sendRaw(head + "\r\n"));
    std::optional<HttpAnswer> described = client->readAnswer(std::chrono::seconds(30), true);
    ASSERT_TRUE(described) << what;
    EXPECT_EQ(described->header("content-length"), std::to_string(answer->body.size())) << what;
    EXPECT_EQ(described->header("content-encoding"), c.coding) << what;
    EXPECT_EQ(described->header("etag"), etag) << what;
    ASSERT_TRUE(client->sendRaw("GET" + head.substr(4) + "If-None-Match: " + etag + "\r\n\r\n"));
    std::optional<HttpAnswer> unchanged = client->readAnswer(std::chrono::seconds(30), true);
    ASSERT_TRUE(unchanged) << what;
    EXPECT_EQ(unchanged->status, 304) << what;
    EXPECT_EQ(unchanged->header("etag"), etag) << what;
    EXPECT_EQ(unchanged->header("vary"), "Accept-Encoding") << what;
  }
  std::set<std::string> all;
  for (const auto& [form, seen] : etags) {
    EXPECT_EQ(seen.size(), 1u) << form << ": one validator per form";
    all.insert(*seen.begin());
  }
  EXPECT_EQ(all.size(), etags.size()) << "each form has a validator of its own";

  // A validator of the brotli form, sent by a client that now takes gzip only: the gzip form.
  std::optional<HttpAnswer> br = client->get("/velmora.wasm", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(br);
  std::optional<HttpAnswer> other = client->get(
      "/velmora.wasm", {{"Accept-Encoding", "gzip"}, {"If-None-Match", br->header("etag")}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->header("content-encoding"), "gzip");
  EXPECT_TRUE(decode("gzip", other->body) == bigFile());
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

// The fields every answer of the web root carries, whatever its status.
void expectPageFields(const HttpAnswer& answer, const std::string& what) {
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(answer.header("referrer-policy"), "no-referrer") << what;
  const std::string policy = answer.header("content-security-policy");
  for (const char* directive :
       {"default-src 'none'", "script-src 'self' 'wasm-unsafe-eval'", "style-src 'self'",
        "font-src 'self'", "manifest-src 'self'", "worker-src 'self'", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos)
        << what << ": " << directive << " in " << policy;
  }
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << what << ": " << policy;
  EXPECT_EQ(answer.header("strict-transport-security"), "") << what << ": plain HTTP";
}

// The connect-src directive of a policy, up to its ';'.
std::string connectSources(const std::string& policy) {
  std::size_t at = policy.find("connect-src ");
  if (at == std::string::npos) return "";
  return policy.substr(at, policy.find(';', at) - at);
}

TEST_P(WireWebRootTest, EveryWebRootAnswerCarriesThePageSecurityFields) {
  std::optional<HttpAnswer> page = client->get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  expectPageFields(*page, "200");

  std::optional<HttpAnswer> js = client->get("/velmora.js");
  ASSERT_TRUE(js);
  ASSERT_TRUE(client->sendRaw(
      "GET /velmora.js HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + js->header("etag") + "\r\n\r\n"));
  std::optional<HttpAnswer> unchanged = client->readAnswer(std::chrono::seconds(30), true);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  expectPageFields(*unchanged, "304");

  std::optional<HttpAnswer> missing = client->get("/missing.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  expectPageFields(*missing, "404");

  WireClient other(server->host(), server->port());
  ASSERT_TRUE(other.sendRaw("POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  std::optional<HttpAnswer> refused = other.readAnswer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  expectPageFields(*refused, "405");

  // The game's answers keep their own fields.
  std::optional<HttpAnswer> definitions = client->command("getDefinitions4OnlineMode", {});
  ASSERT_TRUE(definitions);
  EXPECT_EQ(definitions->header("content-security-policy"), "");
  EXPECT_EQ(definitions->header("cache-control"), "no-store");
}

TEST_P(WireWebRootTest, ThePageMayConnectToTheGamePortOfItsOwnHostOnly) {
  struct Case {
    const char* hostField;  // nullptr: none (HTTP/1.0)
    const char* connect;
  };
  const std::vector<Case> cases = {
      {"play.example.org", "connect-src 'self' http://play.example.org:8080"},
      {"Play.Example.org:443", "connect-src 'self' http://Play.Example.org:8080"},
      {"192.0.2.7:8080", "connect-src 'self' http://192.0.2.7:8080"},
      // The developer's own machine, where a ?server= link may name any game server.
      {"127.0.0.1:8080", "connect-src 'self' http://*:8080 https://*:8080"},
      {"127.2.3.4", "connect-src 'self' http://*:8080 https://*:8080"},
      {"localhost:8080", "connect-src 'self' http://*:8080 https://*:8080"},
      {"[::1]:8080", "connect-src 'self' http://*:8080 https://*:8080"},
      // A source expression cannot name an IPv6 address: the page's own origin only.
      {"[fd00::2]:8080", "connect-src 'self'"},
      // Whatever is not a plain host[:port] is never written into the policy.
      {"evil.example; script-src *", "connect-src 'self'"},
      {"evil.example:80 https://other.example", "connect-src 'self'"},
      {"evil.example:8080/x", "connect-src 'self'"},
      {"127.0.0.1.evil.example", "connect-src 'self' http://127.0.0.1.evil.example:8080"},
      {"'self'", "connect-src 'self'"},
      {"", "connect-src 'self'"},
      {nullptr, "connect-src 'self'"},
  };
  for (const Case& c : cases) {
    WireClient fresh(server->host(), server->port());
    std::string request = c.hostField == nullptr
                              ? "GET / HTTP/1.0\r\n\r\n"
                              : std::string("GET / HTTP/1.1\r\nHost: ") + c.hostField + "\r\n\r\n";
    ASSERT_TRUE(fresh.sendRaw(request));
    std::optional<HttpAnswer> answer = fresh.readAnswer();
    const std::string what = c.hostField == nullptr ? "no Host" : c.hostField;
    ASSERT_TRUE(answer) << what;
    EXPECT_EQ(answer->status, 200) << what;
    EXPECT_EQ(connectSources(answer->header("content-security-policy")), c.connect) << what;
  }
}

VELMORA_ON_EVERY_STORE(WireWebRootTest);

// Over HTTPS the same fields, with the game's port over HTTPS and HSTS besides.
TEST(WireWebRootTlsTest, AnswersOverHttpsTellTheBrowserToKeepToHttps) {
  TempDir web;
  web.write("index.html", "<!doctype html><title>page</title>");
  web.write("big.wasm", bigFile());
  TestCertificateAuthority authority;
  TestCertificate certificate = authority.issue("server", {"127.0.0.1"});
  ServerProcess::Options options;
  options.binary = VELMORA_SERVER_BIN;
  options.tls = ServerProcess::Options::Tls{certificate.certificate, certificate.key,
                                            authority.certificate()};
  options.args = {"--web-root", web.path().string()};
  ServerProcess server(options);

  TlsClient::Options trusting;
  trusting.caFile = authority.certificate();
  TlsClient client(server.host(), server.port(), trusting);
  ASSERT_TRUE(client.connected()) << client.error();
  for (const char* target : {"/", "/missing.html"}) {
    ASSERT_TRUE(
        client.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: play.example.org\r\n\r\n"));
    std::optional<std::string> raw = client.readAnswer();
    ASSERT_TRUE(raw) << target;
    std::string head = raw->substr(0, raw->find("\r\n\r\n") + 2);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(head.find("\r\nstrict-transport-security: max-age=31536000\r\n"), std::string::npos)
        << *raw;
    EXPECT_NE(head.find("\r\nx-content-type-options: nosniff\r\n"), std::string::npos) << *raw;
    EXPECT_NE(head.find("connect-src 'self' https://play.example.org:8080;"), std::string::npos)
        << *raw;
    EXPECT_NE(head.find("frame-ancestors 'none'"), std::string::npos) << *raw;
  }
  // A body of many TLS records, from the shared buffer, then the connection goes on.
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> big = client.get("/big.wasm");
    ASSERT_TRUE(big);
    EXPECT_EQ(statusOf(*big), 200);
    EXPECT_TRUE(bodyOf(*big) == bigFile()) << bodyOf(*big).size() << " bytes";
  }
  std::optional<std::string> page = client.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(bodyOf(*page), "<!doctype html><title>page</title>");
}

}  // namespace
}  // namespace velmora::test
