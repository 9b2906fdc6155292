// Fuzzes the server's request path as one request meets it after the transport: the request
// target, the envelope, the command handlers and a real SQLite store.
//
// One input is a script of requests, one per line, so that it can play a whole match:
//   +SECONDS        moves the server's clock on and runs its timed rules (abandoned games)
//   S REQUEST       sends REQUEST with the session token of player slot S (0 to 3), or with
//                   none when S is '-'. The "id_player" and "token" of an answer fill slot S.
//                   Slots 0 and 1 send from one address, 2 and 3 from another, the rest from
//                   a third.
//   S* REQUEST      the same with a damaged copy of the slot's token
//   #TEXT REQUEST   the same with the Authorization value "Bearer TEXT"
//   ~TEXT REQUEST   with no token and the Accept-Encoding value TEXT (the web root's forms)
// REQUEST is either a request target (starting with '/'), sent as it is, or the JSON text of a
// request, which is percent-encoded into the game endpoint's "params" as the client does. In
// both, "$0" to "$3" stand for the ids of the players in those slots, "$g" for the last
// "id_game" an answer gave and "$p" for the one before it (the finished game of a rematch).
//
// Every other path is served from a web root in the scratch folder, which holds a page, a
// folder, compressed forms, and symbolic links that lead out of it (one of them as a file's
// brotli form) to a file whose text must never be served.
//
// The store lives in one folder for the whole run (on /dev/shm when there is one, so that the
// fsync of every commit costs nothing; VELMORA_FUZZ_DB_DIR chooses another parent). Its rows are
// emptied before each input and the rules start afresh with the clock at the same instant, so
// a finding replays from its one input. A crash, a sanitizer report, an answer with a status the
// rules never give (500 means an unexpected failure), a JSON answer that is not an object, or
// the text of the file outside the web root in any answer stops the run. VELMORA_FUZZ_TRACE=1
// prints each line with its answer (for writing seeds).

#include <rapidjson/document.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/support/ScratchFolder.h"
#include "net/HTTPClient.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "server/core/Store.h"
#include "server/wire/HttpServer.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"
#include "server/wire/RequestHandler.h"
#include "server/wire/StaticFiles.h"
#include "tests/support/ForwardingStore.h"

namespace {

using namespace velmora::server;
using namespace velmora::server::wire;
namespace http = boost::beast::http;

constexpr std::int64_t kStartMs = 1'800'000'000'000;
constexpr std::size_t kMaxLines = 64;
constexpr std::string_view kOutside = "the text of a file outside the web root";

// Lends the run's one store to the service of one input, which takes ownership of its store.
using BorrowedStore = velmora::server::test::ForwardingStore;

struct World {
  std::string databasePath;
  std::unique_ptr<Store> store;
  sqlite3* cleaner = nullptr;  // a connection of its own that empties the tables
  std::unique_ptr<StaticFiles> webRoot;
  Metrics metrics;
  Logger logger{LogLevel::error};
  std::atomic<std::int64_t> nowMs{kStartMs};
};

World* world = nullptr;

ServiceConfig fuzzConfig() {
  ServiceConfig config;
  config.tokenSecret = "the fuzzing run's token secret, long enough";
  // The lowest argon2id cost: the rules do not depend on it, and registering stays fast.
  config.passwordOpsLimit = 1;
  config.passwordMemLimit = 8192;
  return config;
}

void emptyTables() {
  char* error = nullptr;
  int rc = sqlite3_exec(world->cleaner,
                        "BEGIN IMMEDIATE; DELETE FROM moves; DELETE FROM login_failures; DELETE FROM game_sources; DELETE FROM pair_results; "
                        "DELETE FROM games; DELETE FROM players; COMMIT;",
                        nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "emptying the store failed: %s\n", error ? error : "?");
    std::abort();
  }
}

struct Slot {
  std::string id = "0";
  std::string token;
};

struct Script {
  std::array<Slot, 4> slots;
  std::string gameId = "0";
  std::string previousGameId = "0";

  std::string substitute(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '$' && i + 1 < text.size()) {
        char what = text[i + 1];
        if (what >= '0' && what <= '3') {
          out += slots[what - '0'].id;
          ++i;
          continue;
        }
        if (what == 'g' || what == 'p') {
          out += what == 'g' ? gameId : previousGameId;
          ++i;
          continue;
        }
      }
      out += text[i];
    }
    return out;
  }

  // Keeps the ids and tokens that an answer hands out.
  void remember(const rapidjson::Document& body, int slot) {
    if (body.HasMember("id_game") && body["id_game"].IsInt64()) {
      std::string id = std::to_string(body["id_game"].GetInt64());
      if (id != gameId) previousGameId = std::exchange(gameId, id);
    }
    if (slot >= 0 && body.HasMember("id_player") && body["id_player"].IsInt64() &&
        body.HasMember("token") && body["token"].IsString()) {
      slots[slot].id = std::to_string(body["id_player"].GetInt64());
      slots[slot].token = body["token"].GetString();
    }
  }
};

bool knownStatus(int status) {
  switch (status) {
    case 200:
    case 304:
    case 400:
    case 403:
    case 404:
    case 405:
    case 409:
    case 414:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void finding(const char* what, const HttpRequest& request, const HttpAnswer& answer) {
  std::fprintf(stderr, "%s\n  target: %.*s\n  status: %d\n  body: %s\n", what,
               static_cast<int>(request.target().size()), request.target().data(), answer.status,
               answer.body.c_str());
  std::abort();
}

void runLine(std::string_view line, Script& script, RequestHandler& handler, Service& service) {
  if (line.empty()) return;
  if (line[0] == '+') {
    std::int64_t seconds = 0;
    for (std::size_t i = 1; i < line.size() && i < 8 && line[i] >= '0' && line[i] <= '9'; ++i) {
      seconds = seconds * 10 + (line[i] - '0');
    }
    world->nowMs += seconds * 1000;
    service.maintain();
    return;
  }
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view who = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);

  int slot = -1;
  std::string token;
  if (who[0] == '#') {
    token = std::string(who.substr(1));
  } else if (who[0] >= '0' && who[0] <= '3') {
    slot = who[0] - '0';
    token = script.slots[slot].token;
    if (who.size() > 1 && who[1] == '*' && !token.empty()) token[token.size() / 2] ^= 0x01;
  }

  std::string text = script.substitute(rest);
  std::string target = !text.empty() && text[0] == '/'
                           ? text
                           : std::string(RequestHandler::kGamePath) + "?params=" + urlencode(text);
  HttpRequest request{http::verb::get, target, 11};
  if (!token.empty() || who[0] == '#') request.set(http::field::authorization, "Bearer " + token);
  if (who[0] == '~') request.set(http::field::accept_encoding, std::string(who.substr(1)));

  // The players of slots 0 and 1 share one address, as behind one router, those of 2 and 3
  // another, and requests of no slot come from a third: the per-address bounds meet inputs
  // with a few clients as well as the per-nickname ones.
  static const boost::asio::ip::address kPeers[3] = {boost::asio::ip::make_address("203.0.113.1"),
                                                     boost::asio::ip::make_address("203.0.113.2"),
                                                     boost::asio::ip::make_address("2001:db8::1")};
  HttpAnswer answer = handler.handle(request, kPeers[slot < 0 ? 2 : slot / 2]);
  static const bool trace = std::getenv("VELMORA_FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "%.*s -> %d %s\n", static_cast<int>(line.size()), line.data(),
                 answer.status, answer.body.c_str());
  if (!knownStatus(answer.status)) finding("an answer with an unexpected status", request, answer);
  if (answer.content().find(kOutside) != std::string_view::npos)
    finding("a file outside the web root is served", request, answer);
  if (std::string_view(answer.contentType) != "application/json")
    return;  // /healthz, /metrics, files
  rapidjson::Document body;
  body.Parse(answer.body.c_str(), answer.body.size());
  if (body.HasParseError() || !body.IsObject())
    finding("an answer that is not a JSON object", request, answer);
  script.remember(body, slot);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  world->databasePath = (velmora::fuzz::scratchFolder() / "velmora.db").string();
  const std::string& path = world->databasePath;
  world->store = openSqliteStore(path);
  const std::filesystem::path& scratch = velmora::fuzz::scratchFolder();
  std::filesystem::create_directories(scratch / "web/sub");
  std::filesystem::create_directories(scratch / "outside");
  auto write = [](const std::filesystem::path& file, std::string_view text) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  write(scratch / "outside/secret.txt", kOutside);
  write(scratch / "web/index.html", "<!doctype html><title>Velmora</title>");
  write(scratch / "web/velmora.js", "start();");
  write(scratch / "web/index.html.br", "the page in brotli");
  write(scratch / "web/index.html.gz", "the page in gzip");
  write(scratch / "web/velmora.js.gz", "the script in gzip");
  std::filesystem::create_symlink("../outside/secret.txt", scratch / "web/velmora.js.br");
  std::filesystem::create_symlink("../outside/secret.txt", scratch / "web/link.txt");
  std::filesystem::create_symlink("../../outside/secret.txt", scratch / "web/sub/index.html");
  std::filesystem::create_directory_symlink("../outside", scratch / "web/out");
  world->webRoot = std::make_unique<StaticFiles>(scratch / "web");
  if (sqlite3_open(path.c_str(), &world->cleaner) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(world->cleaner, 5000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The store keeps what it wrote in memory (its poll cache, the lobby's list, the games its
  // writer holds) and counts on being the file's only writer. So each input gets a store opened
  // afresh on the emptied file: emptying the tables under a running store would leave it
  // answering, and writing, from games that are no longer there.
  world->store.reset();
  emptyTables();
  world->store = openSqliteStore(world->databasePath);
  world->nowMs = kStartMs;
  Service service(std::make_unique<BorrowedStore>(*world->store), fuzzConfig(), [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(world->nowMs.load()));
  });
  RequestHandler handler(service, world->metrics, world->logger, HttpServerOptions{}.targetLimit,
                         world->webRoot.get());

  Script script;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t lines = 0; !input.empty() && lines < kMaxLines; ++lines) {
    std::size_t end = input.find('\n');
    runLine(input.substr(0, end), script, handler, service);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }
  return 0;
}
