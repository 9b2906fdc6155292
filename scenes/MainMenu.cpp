#include "scenes/MainMenu.h"

#include <rapidjson/document.h>

#include <filesystem>
#include <utility>

#include "engine/core/Backend.h"
#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/NodeLookup.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"
#include "engine/platform/Settings.h"
#include "engine/services/Ads.h"
#include "engine/services/Browser.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "game/Game.h"
#include "game/MenuRoute.h"
#include "net/DataProtocol.h"
#include "net/HTTPClient.h"
#include "net/JsonAnswer.h"
#include "net/ServerAnswer.h"
#include "scenes/LogInNRegister.h"
#include "scenes/Score.h"

namespace {

const float kFadeDuration = 0.2f;
const float kDefaultProbeInterval = 2.0f;
const char* const kProbeTimer = "checkConnection";
const char* const kHomeAd = "home";
const char* const kOnlineText = "Server Status: Online";
// The probe's one failure told in words: the server may well be up, but the client cannot
// trust it, and no retry mends that.
const char* const kUntrustedText = "Server Status: Certificate not trusted";
const char* const kPrivacySetting = "privacyPolicyUrl";
const char* const kPrivacyOption = "privacy-url";

// A delay the timers can use: positive, and small enough to be a float (a day at most).
bool sensibleDelay(double seconds) { return seconds > 0 && seconds <= 86400; }

// A file:// URL for an absolute path: every byte outside the unreserved set and '/' is
// percent-encoded, so that spaces and the like survive.
std::string fileUrl(const std::filesystem::path& path) {
  return "file://" + percentEncode(path.string(), "/");
}

}  // namespace

std::unique_ptr<MainMenu> MainMenu::createScene(int inviteGameId) {
  std::unique_ptr<MainMenu> menu = engine::Scene::create<MainMenu>();
  if (menu) menu->inviteGameId = inviteGameId;
  return menu;
}

MenuRoute MainMenu::route() {
  return [] { return std::unique_ptr<engine::Scene>(MainMenu::createScene()); };
}

MainMenu::~MainMenu() { dropLateProbeAnswer(); }

bool MainMenu::canQuit() {
  const engine::Backend* backend = engine::backend();
  return backend == nullptr || backend->canQuit();
}

// The version is the project's, as CMake declares it.
const char* MainMenu::versionText() { return "Version: " VELMORA_VERSION; }

bool MainMenu::init() {
  if (!engine::Scene::init()) return false;
  engine::SceneLoader loader("creator/MainMenuScene.json");
  if (!loader.setup()) return false;  // the loader has logged the file and the reason
  engine::Node* root = addChild(loader.takeSceneGraph());
  engine::NodeLookup nodes("creator/MainMenuScene.json");

  struct Entry {
    const char* name;
    void (MainMenu::*callback)(engine::Node*);
  };
  const Entry buttons[] = {
      {"easyButton", &MainMenu::menuEasyOnePlayerCallback},
      {"mediumButton", &MainMenu::menuMediumOnePlayerCallback},
      {"hardButton", &MainMenu::menuHardOnePlayerCallback},
      {"localButton", &MainMenu::menuLocalTwoPlayerCallback},
      {"onlineButton", &MainMenu::menuOnlineTwoPlayerCallback},
      {"scoreButton", &MainMenu::menuScoreCallback},
      {"privacyPolicyButton", &MainMenu::menuPrivacyPolicyCallback},
      {"quitButton", &MainMenu::menuCloseCallback},
  };
  for (const Entry& entry : buttons) {
    auto* button = nodes.find<engine::Button>(root, entry.name);
    if (!button) return false;
    auto callback = entry.callback;
    button->addClickEventListener(
        [this, callback](engine::Node* sender) { (this->*callback)(sender); });
    if (callback == &MainMenu::menuOnlineTwoPlayerCallback) onlineButton = button;
    if (callback == &MainMenu::menuScoreCallback) scoreButton = button;
    // Quit only where the program may end its own run: not in a browser's page.
    if (callback == &MainMenu::menuCloseCallback) button->setVisible(canQuit());
  }
  // Both need the server: usable once the probe has had an answer.
  onlineButton->setEnabled(false);
  scoreButton->setEnabled(false);

  auto* versionLabel = nodes.find<engine::Label>(root, "versionLabel");
  serverStatusLabel = nodes.find<engine::Label>(root, "serverStatusLabel");
  if (!nodes.allFound()) return false;
  offlineText = serverStatusLabel->text();
  versionLabel->setText(versionText());
  probeInFlight = false;

  // The interval is read only here: a value that a probe stores applies to the next menu.
  float interval = engine::settings().getFloat("delayLoadOpponentList", kDefaultProbeInterval);
  if (!sensibleDelay(interval)) interval = kDefaultProbeInterval;
  checkConnection(0);
  schedule(
      kProbeTimer, [this](float elapsed) { checkConnection(elapsed); }, interval);

  engine::ads().show(kHomeAd);
  engine::ads().cache(kHomeAd);
  homeAdWanted = true;
  return true;
}

void MainMenu::onEnter() {
  engine::Scene::onEnter();
  if (homeAdWanted) engine::ads().show(kHomeAd);
}

std::optional<std::string> MainMenu::automationValue(const std::string& key) const {
  if (key == "probeInFlight") return probeInFlight ? "true" : "false";
  if (key == "inviteGameId") return std::to_string(inviteGameId);
  return std::nullopt;
}

// --- navigation ---------------------------------------------------------------------------

void MainMenu::hideHomeAd() {
  homeAdWanted = false;
  if (engine::ads().isAvailable(kHomeAd)) engine::ads().hide(kHomeAd);
}

void MainMenu::stopProbe() { unschedule(kProbeTimer); }

void MainMenu::show(std::unique_ptr<engine::Scene> scene) {
  // Leaving the menu: an answer to a probe still out must not reach it or store anything.
  dropLateProbeAnswer();
  engine::sceneManager().replaceScene(std::move(scene), kFadeDuration);
}

void MainMenu::menuEasyOnePlayerCallback(engine::Node* sender) {
  hideHomeAd();
  stopProbe();
  show(Game::createScene(GameOptions::onePlayer(DIFFICULTY_EASY), route()));
}

void MainMenu::menuMediumOnePlayerCallback(engine::Node* sender) {
  hideHomeAd();
  stopProbe();
  show(Game::createScene(GameOptions::onePlayer(DIFFICULTY_MEDIUM), route()));
}

void MainMenu::menuHardOnePlayerCallback(engine::Node* sender) {
  hideHomeAd();
  stopProbe();
  show(Game::createScene(GameOptions::onePlayer(DIFFICULTY_HARD), route()));
}

void MainMenu::menuLocalTwoPlayerCallback(engine::Node* sender) {
  hideHomeAd();
  stopProbe();
  show(Game::createScene(GameOptions::twoPlayersLocal(), route()));
}

void MainMenu::menuOnlineTwoPlayerCallback(engine::Node* sender) {
  // The "home" ad stays on for the way into online play.
  stopProbe();
  // An invite followed from here is used once: the login takes it on.
  show(LogInNRegister::createScene(std::exchange(inviteGameId, 0)));
}

void MainMenu::menuScoreCallback(engine::Node* sender) {
  // The probe timer is not stopped here: it ends with the menu scene.
  hideHomeAd();
  show(Score::createScene());
}

void MainMenu::menuPrivacyPolicyCallback(engine::Node* sender) {
  hideHomeAd();
  std::string url = privacyPolicyUrl();
  if (!engine::openUrl(url))
    engine::logError("MainMenu: could not open the privacy policy at %s", url.c_str());
}

void MainMenu::menuCloseCallback(engine::Node* sender) {
  stopProbe();
  engine::sceneManager().end();
}

std::string MainMenu::defaultPrivacyPolicyUrl() {
  std::error_code error;
  std::filesystem::path page = std::filesystem::absolute(engine::assetPath("privacy.html"), error);
  if (error) page = engine::assetPath("privacy.html");
  return fileUrl(page.lexically_normal());
}

std::string MainMenu::privacyPolicyUrl() {
  if (auto option = engine::options().option(kPrivacyOption); option && !option->empty())
    return *option;
  std::string stored = engine::settings().getString(kPrivacySetting, "");
  if (!stored.empty()) return stored;
  return defaultPrivacyPolicyUrl();
}

// --- server status probe ------------------------------------------------------------------

void MainMenu::dropLateProbeAnswer() { probeSender.ignoreAll(); }

void MainMenu::checkConnection(float elapsed) {
  if (probeInFlight) return;
  probeInFlight = true;
  DataProtocol protocol;
  protocol.command = "getDefinitions4OnlineMode";
  probeSender.send(protocol,
                   [this](engine::HttpTransport* client, const engine::HttpResponse& response) {
                     onHttpRequestCompleted(client, response);
                   });
}

void MainMenu::onHttpRequestCompleted(engine::HttpTransport* client,
                                      const engine::HttpResponse& response) {
  const net::ServerAnswer answer(response);
  if (answer.failed()) {
    probeInFlight = false;
    if (answer.certificateRefused()) {
      serverStatusLabel->setText(kUntrustedText);
    } else if (serverStatusLabel->text() == kUntrustedText) {
      serverStatusLabel->setText(offlineText);  // away now: back to the scene file's text
    }
    return;
  }
  // Any answer from the server means it is up, whatever the body holds.
  onlineButton->setEnabled(true);
  scoreButton->setEnabled(true);
  serverStatusLabel->setText(kOnlineText);
  if (!answer.accepted()) {
    probeInFlight =
        false;  // a malformed answer or a refusal is not shown; the next tick asks again
    return;
  }
  const rapidjson::Document& document = answer.document();
  auto delayLoadOpponentList = net::getNumber(document, "delay_load_opponent_list");
  auto delayStateWaitingOpponent = net::getNumber(document, "delay_state_waiting_opponent");
  auto delay4MyTimer = net::getNumber(document, "delay_4_my_timer");
  auto delay4OpponentTimer = net::getNumber(document, "delay_4_opponent_timer");
  auto myTimerLimit = net::getInt(document, "my_timer_limit");
  auto opponentTimerLimit = net::getInt(document, "opponent_timer_limit");
  bool usable = delayLoadOpponentList && delayStateWaitingOpponent && delay4MyTimer &&
                delay4OpponentTimer && myTimerLimit && opponentTimerLimit;
  // A zero or negative interval would make the probe, the lobby and the poll fire every
  // frame, and a zero limit end every move at once: such an answer is not stored.
  usable = usable && sensibleDelay(*delayLoadOpponentList) &&
           sensibleDelay(*delayStateWaitingOpponent) && sensibleDelay(*delay4MyTimer) &&
           sensibleDelay(*delay4OpponentTimer) && *myTimerLimit > 0 && *opponentTimerLimit > 0;
  if (!usable) {
    // Nothing is stored, so no setting is left half-written; the next tick asks again.
    engine::logWarning(
        "MainMenu: incomplete or unusable getDefinitions4OnlineMode answer; nothing stored");
    probeInFlight = false;
    return;
  }
  saveDefinitions4OnlineMode(
      static_cast<float>(*delayLoadOpponentList), static_cast<float>(*delayStateWaitingOpponent),
      static_cast<float>(*delay4MyTimer), static_cast<float>(*delay4OpponentTimer), *myTimerLimit,
      *opponentTimerLimit);
  // probeInFlight stays true: this menu sends no further probe.
  // An invite link goes on as a press of the online button would, now that the server is up
  // and the online settings are in.
  if (inviteGameId != 0) menuOnlineTwoPlayerCallback(onlineButton);
}

void MainMenu::saveDefinitions4OnlineMode(float delayLoadOpponentList,
                                          float delayStateWaitingOpponent, float delay4MyTimer,
                                          float delay4OpponentTimer, int myTimerLimit,
                                          int opponentTimerLimit) {
  engine::Settings& settings = engine::settings();
  settings.setFloat("delayLoadOpponentList", delayLoadOpponentList);
  settings.setFloat("delayStateWaitingOpponent", delayStateWaitingOpponent);
  settings.setFloat("delay4MyTimer", delay4MyTimer);
  settings.setFloat("delay4OpponentTimer", delay4OpponentTimer);
  settings.setInteger("myTimerLimit", myTimerLimit);
  settings.setInteger("opponentTimerLimit", opponentTimerLimit);
}
