#include "game/UI.h"

#include <string>

#include "engine/core/Action.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/NodeLookup.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "game/MatchRecord.h"
#include "game/OnlineMatch.h"
#include "game/ScreenKit.h"
#include "net/DataProtocol.h"
#include "net/HTTPClient.h"

namespace {

const float kFadeDuration = 0.2f;

}  // namespace

UI::UI(engine::Node* sceneRoot, OverlayHost& host_) : host(host_) { Init(sceneRoot); }

UI::~UI() {
  // A "gameOver" or "leaveGame" answer may come after the overlay is gone.
  requests.ignoreAll();
}

void UI::Init(engine::Node* sceneRoot) {
  // The game scene has checked these nodes before it creates the overlay.
  engine::NodeLookup nodes("creator/GameScene.json");
  pauseMenu = nodes.find<engine::Node>(sceneRoot, "pauseMenu");
  if (pauseMenu) {
    resumeButton = nodes.find<engine::Button>(pauseMenu, "resumeButton", "pauseMenu");
    if (resumeButton)
      resumeButton->addClickEventListener([this](engine::Node* sender) { PauseGame(sender); });
    retryButton = nodes.find<engine::Button>(pauseMenu, "retryButton", "pauseMenu");
    if (retryButton)
      retryButton->addClickEventListener([this](engine::Node* sender) { Retry(sender); });
    homeButton = nodes.find<engine::Button>(pauseMenu, "homeButton", "pauseMenu");
    if (homeButton)
      homeButton->addClickEventListener([this](engine::Node* sender) { GoToMainMenu(sender); });
  }
  pauseButton = nodes.find<engine::Button>(sceneRoot, "pauseButton");
  if (pauseButton)
    pauseButton->addClickEventListener([this](engine::Node* sender) { PauseGame(sender); });
  textMessageLabel = nodes.find<engine::Label>(sceneRoot, "textMessageLabel");
  timerLabel = nodes.find<engine::Label>(sceneRoot, "timerLabel");
  turnLabel = nodes.find<engine::Label>(sceneRoot, "turnLabel");
  resultLabel = nodes.find<engine::Label>(sceneRoot, "resultLabel");
}

void UI::movePanelTo(float delaySeconds, bool toCentre) {
  if (!pauseMenu) return;
  // Where the panel rests follows the frame: a resize during the movement or after it leaves
  // the panel in the middle of what the frame shows, or out of sight above it.
  pauseMenu->setInView(toCentre);
  auto target = toCentre ? ScreenKit::GetScreenCenter : ScreenKit::GetParkedPoint;
  // A movement still running goes on; the new one is started beside it.
  auto movement = engine::bounceOut(engine::moveTo(kPanelMoveDuration, target));
  if (delaySeconds > 0) {
    pauseMenu->runAction(engine::sequence(engine::delay(delaySeconds), std::move(movement)));
  } else {
    pauseMenu->runAction(std::move(movement));
  }
}

void UI::PauseGame(engine::Node* sender) {
  // The host decides by its state and its mode's rules; the panel follows what it did.
  switch (host.togglePause()) {
    case OverlayHost::PauseChange::Paused:
      if (retryButton) retryButton->setVisible(false);
      movePanelTo(0, true);
      break;
    case OverlayHost::PauseChange::Resumed:
      if (retryButton) retryButton->setVisible(false);
      movePanelTo(0, false);
      break;
    case OverlayHost::PauseChange::None:
      break;
  }
}

void UI::Retry(engine::Node* sender) {
  engine::sceneManager().replaceScene(host.createNextGame(), kFadeDuration);
}

void UI::GoToMainMenu(engine::Node* sender) {
  if (const MatchRecord* match = host.onlineMatch())
    send(OnlineMatch::leaveGame(match->gameId, match->playerId1, match->playerId2), false);
  engine::sceneManager().replaceScene(host.createMainMenu(), kFadeDuration);
}

void UI::showGameOver(engine::Scene* scene) {
  if (resumeButton) resumeButton->setVisible(false);
  movePanelTo(kEndPanelDelay, true);
}

void UI::showGameOver(engine::Scene* scene, int result) {
  if (const MatchRecord* match = host.onlineMatch())
    send(OnlineMatch::gameOver(match->gameId, match->playerId1, match->playerId2, result), true);
  showGameOver(scene);
}

void UI::showLeaveGame(engine::Scene* scene) {
  if (resumeButton) resumeButton->setVisible(false);
  if (retryButton) retryButton->setVisible(false);
  movePanelTo(kEndPanelDelay, true);
}

void UI::showMyTurnTextMessage(int seconds) {
  showTextMessage("Your Turn...(" + std::to_string(seconds) + " seconds)");
}

void UI::showOpponentTurnTextMessage(int seconds) {
  showTextMessage("Opponent Turn...(" + std::to_string(seconds) + " seconds)");
}

void UI::showTextMessage(const std::string& text) {
  if (textMessageLabel) textMessageLabel->setText(text);
}

void UI::showTimerText(const std::string& text) {
  if (timerLabel) timerLabel->setText(text);
}

void UI::showTurnLine(const std::string& text) {
  if (!turnLabel) return;
  turnLabel->setText(text);
  turnLabel->setVisible(true);
}

void UI::showResultLine(const std::string& text) {
  if (turnLabel) turnLabel->setVisible(false);
  if (!resultLabel) return;
  resultLabel->setText(text);
  resultLabel->runAction(
      engine::sequence(engine::delay(kEndPanelDelay),
                       engine::callback([label = resultLabel] { label->setVisible(true); })));
}

void UI::gameOverOnHttpRequestCompleted(engine::HttpTransport*, const engine::HttpResponse&) {}

void UI::leaveGameOnHttpRequestCompleted(engine::HttpTransport*, const engine::HttpResponse&) {}

// The flag is captured by value because this call returns before the answer comes. The callback
// also holds a bare this, so it may run only while the overlay lives, which is why the destructor
// drops pending answers.
void UI::send(const DataProtocol& protocol, bool gameOverAnswer) {
  requests.send(protocol, [this, gameOverAnswer](engine::HttpTransport* client,
                                                 const engine::HttpResponse& response) {
    if (gameOverAnswer) {
      gameOverOnHttpRequestCompleted(client, response);
    } else {
      leaveGameOnHttpRequestCompleted(client, response);
    }
  });
}
