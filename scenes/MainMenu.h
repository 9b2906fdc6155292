#pragma once
// The main menu: starts the three one-player games, the game for two players on one device,
// online play (through the login screen) and the score table; opens the privacy policy and
// quits. While it is on screen it probes the game server with "getDefinitions4OnlineMode":
// the first answer enables the online and score buttons, the first full answer stores the
// timing settings of online play. It carries the "home" ad placement.
//
// The buttons and labels belong to the loaded scene graph; the menu only points to them. The
// probe's sender is shared with the request it sent, so it outlives a menu that is left
// while a probe is out; the menu then sets ignoreResponse so that the late answer is dropped.

#include <memory>
#include <optional>
#include <string>

#include "engine/core/Scene.h"
#include "game/MenuRoute.h"
#include "net/ScreenRequests.h"

namespace engine {
class Button;
class HttpTransport;
class Label;
class Node;
struct HttpResponse;
}  // namespace engine

class MainMenu : public engine::Scene {
 public:
  // With inviteGameId (an invite link's game), the menu goes on to the login as soon as the
  // server has answered the probe in full, and the login on into that game.
  static std::unique_ptr<MainMenu> createScene(int inviteGameId = 0);
  // The way back here that every game started from the menu, the lobby or a test is handed:
  // the game cannot include the menu, which includes the game.
  static MenuRoute route();
  ~MainMenu() override;
  bool init() override;
  std::string className() const override { return "MainMenu"; }
  // "probeInFlight", and "inviteGameId" (0 when the menu has no invite to go on with).
  std::optional<std::string> automationValue(const std::string& key) const override;
  // The ad stand-in draws its banner on the running scene, which the menu becomes only here.
  void onEnter() override;

  // --- buttons ----------------------------------------------------------------------------
  void menuEasyOnePlayerCallback(engine::Node* sender);
  void menuMediumOnePlayerCallback(engine::Node* sender);
  void menuHardOnePlayerCallback(engine::Node* sender);
  void menuLocalTwoPlayerCallback(engine::Node* sender);
  void menuOnlineTwoPlayerCallback(engine::Node* sender);
  void menuScoreCallback(engine::Node* sender);
  void menuPrivacyPolicyCallback(engine::Node* sender);
  void menuCloseCallback(engine::Node* sender);

  // --- server status probe ----------------------------------------------------------------
  // Sends one probe unless one is out; the argument (elapsed time) is ignored.
  void checkConnection(float elapsed);
  void onHttpRequestCompleted(engine::HttpTransport* client, const engine::HttpResponse& response);
  // Writes the six settings of online play, the delays as floats and the limits as integers.
  void saveDefinitions4OnlineMode(float delayLoadOpponentList, float delayStateWaitingOpponent,
                                  float delay4MyTimer, float delay4OpponentTimer, int myTimerLimit,
                                  int opponentTimerLimit);

  // The version text shown on the menu.
  static const char* versionText();
  // Whether the menu offers Quit: where the backend lets the program end its own run (a
  // window, headless), not in a browser's page.
  static bool canQuit();
  // The privacy-policy address: --privacy-url URL, else the setting "privacyPolicyUrl", else
  // the page that ships with the game (a file:// URL of assets/privacy.html).
  static std::string privacyPolicyUrl();
  static std::string defaultPrivacyPolicyUrl();

 private:
  void hideHomeAd();
  void stopProbe();
  void dropLateProbeAnswer();
  void show(std::unique_ptr<engine::Scene> scene);

  engine::Button* onlineButton = nullptr;
  engine::Button* scoreButton = nullptr;
  engine::Label* serverStatusLabel = nullptr;
  std::string offlineText;  // the label's text from the scene file, until the server answers
  bool probeInFlight = false;
  ScreenRequests probeSender;
  bool homeAdWanted = false;  // shown at start; false once a button has hidden it
  int inviteGameId = 0;       // the invited game, until the menu has gone on with it
};
