// Fuzzes the client's handling of the game server's answers: every screen that talks to the
// server (the main menu's probe, login and registration, the lobby, the score table, the game
// scene's start of a match, its polls and moves, the overlay's reports) gets answers with an
// arbitrary status and body, at any moment of its life, between the player's own clicks, taps
// and waits, from a fresh headless engine each time.
//
// The requests never reach a socket: the engine client's send is replaced at link time
// (-Wl,--wrap) by one that queues the request here, and the input decides what comes back. So
// each answer still travels the real path: the sender, its ignoreResponse, the screen's
// completion handler. One input is a script, one step per line:
//   screen NAME        runs a new screen: menu, login, lobby, score, create, join, rematch
//   answer STATUS BODY answers the oldest open request (BODY is the rest of the line, bytes)
//   fail               the oldest open request gets no answer at all (no connection)
//   late               the oldest open request stays open forever (moved out of reach)
//   anything else      one line of the automation language (click, tap, type, key, wait...)
// The simulated clock steps real frames, so one input may advance it by 60 s at most (longer
// than any of the game's timers): a step whose numbers would pass that is passed over. Requests
// still open at the end are dropped, as the engine drops them when it shuts down.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/automation/ScriptRunner.h"
#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/HttpTransport.h"
#include "fuzz/support/ScratchFolder.h"
#include "game/Game.h"
#include "net/HTTPClient.h"
#include "scenes/LogInNRegister.h"
#include "scenes/MainMenu.h"
#include "scenes/OnlinePlayers.h"
#include "scenes/Score.h"

namespace {

std::deque<std::shared_ptr<engine::HttpRequest>> open;
std::vector<std::shared_ptr<engine::HttpRequest>> late;
engine::HeadlessBackend* backend = nullptr;

constexpr double kMaxSeconds = 60;
double secondsLeft = kMaxSeconds;

// Takes the seconds of a wait or an until from what is left of the input's time; false when
// they do not fit.
bool fitsInTime(std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string word;
  words >> word;
  if (word != "wait" && word != "until") return true;
  double total = 0;
  while (words >> word) {
    char* end = nullptr;
    double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str()) total += std::fabs(value);
  }
  if (!(total <= secondsLeft)) return false;
  secondsLeft -= total;
  return true;
}

std::unique_ptr<engine::Scene> screen(std::string_view name) {
  if (name == "menu") return MainMenu::createScene();
  if (name == "login") return LogInNRegister::createScene();
  if (name == "lobby") return OnlinePlayers::createScene("7");
  if (name == "score") return Score::createScene();
  if (name == "create") return Game::createScene(GameOptions::createOnline(7), MainMenu::route());
  if (name == "join") return Game::createScene(GameOptions::joinOnline(5, 7), MainMenu::route());
  if (name == "rematch") return Game::createScene(GameOptions::rematchOnline(5, 7, 8), MainMenu::route());
  return nullptr;
}

void answerOldest(bool succeeded, long status, std::string_view body) {
  if (open.empty()) return;
  std::shared_ptr<engine::HttpRequest> request = open.front();
  open.pop_front();
  engine::HttpResponse response;
  response.succeeded = succeeded;
  response.statusCode = succeeded ? status : 0;
  if (succeeded) response.body.assign(body.begin(), body.end());
  if (!succeeded) response.error = "no connection";
  if (request->callback) request->callback(&engine::http(), response);
}

void runStep(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.rfind("screen ", 0) == 0) {
    if (auto scene = screen(line.substr(7))) {
      if (engine::sceneManager().runningScene() == nullptr) {
        engine::sceneManager().runWithScene(std::move(scene));
      } else {
        engine::sceneManager().replaceScene(std::move(scene));
      }
    }
    return;
  }
  if (line.rfind("answer ", 0) == 0) {
    std::string_view rest = line.substr(7);
    std::size_t space = rest.find(' ');
    long status = std::strtol(std::string(rest.substr(0, space)).c_str(), nullptr, 10);
    answerOldest(true, status,
                 space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1));
    return;
  }
  if (line == "fail") return answerOldest(false, 0, {});
  if (line == "late") {
    if (!open.empty()) {
      late.push_back(open.front());
      open.pop_front();
    }
    return;
  }
  if (!fitsInTime(line)) return;
  std::ostringstream out;
  engine::ScriptRunner runner(out, false);
  runner.runText(std::string(line), "fuzz.txt");
}

}  // namespace

// The engine client's send, as every request of the game reaches it.
extern "C" void __wrap__ZN6engine13HttpTransport4sendESt10shared_ptrINS_11HttpRequestEE(
    engine::HttpTransport*, std::shared_ptr<engine::HttpRequest>* request) {
  open.push_back(std::move(*request));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VELMORA_CREDENTIALS", "file", 1);
  backend = new engine::HeadlessBackend;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::Options options;
  options.headless = true;
  options.profileDir = velmora::fuzz::scratchFolder();
  options.assetsDir = VELMORA_ASSETS_DIR;
  options.extra["server"] = "127.0.0.1";
  engine::resetEngine(options);
  engine::setBackend(backend);
  HTTPClient::setSessionToken("fuzzing-session-token");
  secondsLeft = kMaxSeconds;

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int steps = 0; !input.empty() && steps < 200; ++steps) {
    std::size_t end = input.find('\n');
    runStep(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }

  // The engine drops what is still open when it shuts down; so does this.
  open.clear();
  late.clear();
  HTTPClient::clearSessionToken();
  engine::setBackend(nullptr);
  engine::shutdownEngine();
  // The next input starts from an empty profile (no settings, no remembered login).
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(velmora::fuzz::scratchFolder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
