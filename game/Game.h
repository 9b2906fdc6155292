#pragma once
// The scene in which a game is played: the 3 x 3 board, taps turned into moves, the turns, the
// computer's answer in one-player mode, lines of three and full boards, and the hand-over of
// the end of the game to the overlay. In online play it also hosts the match with the server:
// its start ("createGame", "startGame", "retryNewGame"), the poll, the two move timers and the
// forfeits. The board's rules are BoardRules', and what the match's requests say and its
// answers mean is decided by OnlineMatch; the scene applies those decisions to its nodes.
//
// The scene owns its graph (loaded from creator/GameScene.json), its nine cells, the computer
// opponent, the overlay and the request senders it creates; cells, opponent and overlay only
// point into the graph. When the scene is left, every sender it made is marked with
// ignoreResponse, so no late answer reaches a scene that is gone.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"
#include "engine/core/Scene.h"
#include "game/AI.h"
#include "game/GameOptions.h"
#include "game/GameTypes.h"
#include "game/GridCell.h"
#include "game/InviteOffer.h"
#include "game/MatchRecord.h"
#include "game/MenuRoute.h"
#include "game/OnlineMatch.h"
#include "game/UI.h"
#include "net/DataProtocol.h"
#include "net/ScreenRequests.h"

namespace engine {
class HttpTransport;
class Node;
struct HttpResponse;
struct Touch;
}  // namespace engine

class Game : public engine::Scene {
 public:
  // A game as options say (GameOptions::onePlayer(DIFFICULTY_HARD), ::joinOnline(...), ...);
  // mainMenu is the way back to the menu, handed on to every game this one starts.
  static std::unique_ptr<Game> createScene(const GameOptions& options, MenuRoute mainMenu);

  Game();
  ~Game() override;
  bool init() override;
  void onExit() override;
  std::string className() const override { return "Game"; }
  // "gameState", "currentPiece", "board" (nine characters in the order elementButton0..8: 'X',
  // 'O' or '.'), and online "gameId", "playerId1", "playerId2", "timerCount", "currentTurn",
  // "inviteLink" (the created game's invite while it waits for a joiner, else "").
  std::optional<std::string> automationValue(const std::string& key) const override;
  // 1..9 tap the middle of a cell laid out as a numeric keypad (1 bottom-left, 9 top-right);
  // Escape works the pause button.
  bool onKeyPressed(engine::KeyCode key) override;

  // --- touches ----------------------------------------------------------------------------
  bool onTouchBegan(engine::Touch& touch);
  void onTouchMoved(engine::Touch& touch);
  void onTouchEnded(engine::Touch& touch);
  void onTouchCancelled(engine::Touch& touch);

  // --- board ------------------------------------------------------------------------------
  void InitGridCells(engine::Node* root);
  void InitGridRects();
  void CheckAndPlacePiece(engine::Touch& touch);
  // The check 0.5 s after a move; column and row name the placed cell.
  void CheckWin(int column, int row);
  void Check3PiecesForMatch(int column1, int row1, int column2, int row2, int column3, int row3,
                            int piece);
  // The result code reported to the server for a game-over state: 1 X won, 2 O won, 0 else.
  static int resultCode(GameState state) { return resultCodeOf(state); }

  // --- the way on -------------------------------------------------------------------------
  // A new game of the same kind: the same mode and difficulty, online a rematch of this match.
  std::unique_ptr<Game> createNextGame() const;
  // A new main menu through the route this game was handed; nullptr (logged) without one.
  std::unique_ptr<engine::Scene> createMainMenu() const;

  // --- online: start of the match -----------------------------------------------------------
  void createGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                        const engine::HttpResponse& response);
  void startGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                       const engine::HttpResponse& response);
  void retryNewGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                          const engine::HttpResponse& response);
  // Every failure text of the online match goes to the overlay's message label. In the
  // creating variant, whose overlay is otherwise built by a successful "createGame" answer, the
  // overlay is built here so that the text shows and the home button works.
  void showErrorMessage(const std::string& text);

  // --- online: turns ------------------------------------------------------------------------
  // The poll: "getGameData" while it is the opponent's turn and no poll is out.
  void updateStateWaitingOpponent(float elapsed);
  void updateMyTimer(float elapsed);
  void updateOpponentTimer(float elapsed);
  void checkGameStateOnHttpRequestCompleted(engine::HttpTransport* client,
                                            const engine::HttpResponse& response);
  void makeMovementOnHttpRequestCompleted(engine::HttpTransport* client,
                                          const engine::HttpResponse& response);
  // The move made for a player whose timer ran out: a random empty cell; nothing on a full
  // board.
  void randomMove();
  // The check 0.5 s after the opponent's move arrived; only the piece is used.
  void CheckOpponentWin(int piece, int column, int row);

  // The settings of online play and their defaults.
  static constexpr float kDefaultDelayStateWaitingOpponent = 2.0f;
  static constexpr float kDefaultDelay4MyTimer = 1.0f;
  static constexpr float kDefaultDelay4OpponentTimer = 1.0f;
  static constexpr int kDefaultMyTimerLimit = 10;
  static constexpr int kDefaultOpponentTimerLimit = 15;

  // --- fields -----------------------------------------------------------------------------
  GridCell* gridCells[3][3] = {};
  engine::Node* gridNode = nullptr;
  engine::Rect cellRects[3][3];
  Board board = {};
  int currentPiece = 0;
  GameState gameState = STATE_AWAITING_MOVE;
  AI* ai = nullptr;
  UI* ui = nullptr;
  GameMode gameMode = MODE_ONE_PLAYER;
  int difficulty = 0;
  // Online: the match's ids and this device's role; the overlay reads them from here.
  MatchRecord match;
  bool pollInFlight = false;
  int currentTurn = 0;
  bool opponentLeft = false;
  int timerCount = 0;
  engine::Node* sceneRoot = nullptr;

 private:
  using Handler = void (Game::*)(engine::HttpTransport*, const engine::HttpResponse&);

  bool findNodes(engine::Node* root);
  void startOnlineMatch();
  void sendCommand(DataProtocol protocol, Handler handler);
  void sendMakeMovement(int column, int row);
  void placeLocalPiece(int column, int row);
  void buildOverlay();
  void takeTurn(const OnlineMatch::Poll& poll);
  void forfeit();
  void startOpponentTimer(int ticks);
  void sweep(int piece);
  void endCheck();
  bool boardFull() const;
  void ignoreLateAnswers();

  // What gridCells, ai and ui point to.
  std::array<std::unique_ptr<GridCell>, 9> ownedCells;
  std::unique_ptr<AI> ownedAi;
  std::unique_ptr<UI> ownedUi;
  MenuRoute mainMenuRoute;
  // The created game's link, offered while it waits for someone to join.
  InviteOffer invite;
  // Every request this scene has out; their answers are dropped once the scene is left.
  ScreenRequests requests;
};
