#pragma once
// The overlay of the game scene: the sliding panel that is both the pause menu and the
// end-of-game panel, its resume, retry and home buttons, the pause button, and the message and
// timer labels. It has its host (the game scene) pause and resume, start a new game of the
// same kind or go back to the main menu, and in online play tells the server how a game ended
// ("gameOver") and that the player left ("leaveGame").
//
// The nodes belong to the game scene's graph; the overlay only points to them. It is owned by
// its host, which it knows only as an OverlayHost. Its requests' answers are dropped once it
// is gone.

#include <memory>
#include <string>
#include <vector>

#include "game/OverlayHost.h"
#include "net/ScreenRequests.h"

namespace engine {
class Button;
class HttpTransport;
class Label;
class Node;
class Scene;
struct HttpResponse;
}  // namespace engine
struct DataProtocol;

class UI {
 public:
  // The overlay of host, over the nodes of sceneRoot.
  UI(engine::Node* sceneRoot, OverlayHost& host);
  ~UI();
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // Looks the nodes up among the direct children of the scene root and of the panel, and
  // binds the buttons. Changes no visibility and no position.
  void Init(engine::Node* sceneRoot);

  // --- buttons ----------------------------------------------------------------------------
  // The pause button and the resume button: one toggle.
  void PauseGame(engine::Node* sender);
  void Retry(engine::Node* sender);
  void GoToMainMenu(engine::Node* sender);

  // --- panels -----------------------------------------------------------------------------
  // The end-of-game panel: hides resume, waits 1.25 s, then slides to the centre. The scene
  // argument is not read.
  void showGameOver(engine::Scene* scene);
  // Online end of game: reports the result (0 no winner, 1 X won, 2 O won), then the panel.
  void showGameOver(engine::Scene* scene, int result);
  // The panel with the home button only (the online match cannot go on).
  void showLeaveGame(engine::Scene* scene);

  // --- texts ------------------------------------------------------------------------------
  void showMyTurnTextMessage(int seconds);
  void showOpponentTurnTextMessage(int seconds);
  void showTextMessage(const std::string& text);
  void showTimerText(const std::string& text);
  // Whose turn it is, on a line above the board ("X to move").
  void showTurnLine(const std::string& text);
  // How the game ended ("You win", "X wins", "Draw"), on the same line above the board, which
  // the turn line leaves at once. The winning line is highlighted by the check that ends the
  // game; this line comes kEndPanelDelay later, together with the end panel setting off, so
  // the player first sees the line of three alone and then reads the result. It sits above
  // the board, out of the way of the panel, which rests at the screen centre.
  void showResultLine(const std::string& text);

  // --- server answers (nothing is read from either) ---------------------------------------
  void gameOverOnHttpRequestCompleted(engine::HttpTransport* client,
                                      const engine::HttpResponse& response);
  void leaveGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                       const engine::HttpResponse& response);

  // The panel movement: 1.5 s to target with the bounce-out curve.
  static constexpr float kPanelMoveDuration = 1.5f;
  // The wait before an end panel starts to move.
  static constexpr float kEndPanelDelay = 1.25f;

  engine::Label* textMessageLabel = nullptr;
  engine::Label* timerLabel = nullptr;
  engine::Label* turnLabel = nullptr;
  engine::Label* resultLabel = nullptr;
  engine::Node* pauseMenu = nullptr;
  engine::Button* resumeButton = nullptr;
  engine::Button* retryButton = nullptr;
  engine::Button* homeButton = nullptr;
  engine::Button* pauseButton = nullptr;

 private:
  void movePanelTo(float delaySeconds, bool toCentre);
  void send(const DataProtocol& protocol, bool gameOverAnswer);

  // The game scene this overlay lies over (it owns the overlay).
  OverlayHost& host;
  ScreenRequests requests;
};
