#pragma once
// The scene in which a game is played, in every mode: the view of the 3 x 3 board. It turns
// taps into moves, shows pieces and winning lines, pauses 0.5 s before every check, makes the
// end check (a full board is a draw) and is the host the overlay talks back to. How turns go
// in its mode (who moves next, what a line is worth, the computer's answer, the online match
// with its poll and timers) is its TurnPolicy's; the board's rules are BoardRules'.
//
// The scene owns its graph (loaded from creator/GameScene.json), its nine cells, its policy
// and the overlay; cells, policy and overlay only point into the graph or back to the scene.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/Geometry.h"
#include "engine/core/Scene.h"
#include "game/GameOptions.h"
#include "game/GameTypes.h"
#include "game/GridCell.h"
#include "game/MenuRoute.h"
#include "game/OverlayHost.h"
#include "game/TurnPolicy.h"

namespace engine {
class Node;
struct Touch;
}  // namespace engine
class UI;

class Game : public engine::Scene, private OverlayHost {
 public:
  using CellRects = engine::Rect[3][3];
  using GridCells = GridCell* [3][3];

  // A game as options say (GameOptions::onePlayer(DIFFICULTY_HARD), ::joinOnline(...), ...);
  // mainMenu is the way back to the menu, handed on to every game this one starts.
  static std::unique_ptr<Game> createScene(const GameOptions& options, MenuRoute mainMenu);

  Game();
  ~Game() override;
  bool init() override;
  void onExit() override;
  std::string className() const override { return "Game"; }
  // "gameState", "currentPiece", "board" (nine characters in the order elementButton0..8: 'X',
  // 'O' or '.'), and what the policy publishes (online "gameId", "playerId1", "playerId2",
  // "timerCount", "currentTurn", "inviteLink").
  std::optional<std::string> automationValue(const std::string& key) const override;
  // The board's cells, which this scene takes the taps of, as buttons named by their row,
  // column and piece, playable while the player may move there.
  bool describeNode(const engine::Node& node, engine::AccessibleItem* item) const override;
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
  // The check 0.5 s after a local move; column and row name the placed cell.
  void CheckWin(int column, int row);
  // A line of piece through the three cells is highlighted and sets the state its policy
  // gives it.
  void Check3PiecesForMatch(int column1, int row1, int column2, int row2, int column3, int row3,
                            int piece);
  // The result code reported to the server for a game-over state: 1 X won, 2 O won, 0 else.
  static int resultCode(GameState state) { return resultCodeOf(state); }

  // --- the view, as the policies work it ------------------------------------------------------
  GameState gameState() const { return gameState_; }
  void setGameState(GameState state) { gameState_ = state; }
  // The state the game is in, or while paused the one it resumes to.
  void setStateBehindPause(GameState state);
  int currentPiece() const { return currentPiece_; }
  void setCurrentPiece(int piece) { currentPiece_ = piece; }
  const Board& board() const { return board_; }
  bool boardFull() const;
  // Puts piece on an empty cell and shows it (an X for X_PIECE, else an O); false, and
  // nothing changed, when the cell is taken.
  bool placePiece(int column, int row, int piece);
  // The local player's move on an empty cell (a tap, or online the automatic move): the state
  // becomes STATE_PLACING, the policy hears of it, currentPiece is placed, and CheckWin
  // follows the pause.
  void placeMove(int column, int row);
  // The pause before every check (a fade-in of the grid, which is fully visible already),
  // then then.
  void afterPlacingPause(std::function<void()> then);
  // The eight lines for piece, each highlighted when piece holds it.
  void sweep(int piece);
  // The check of a move of two players: placed's lines, then, unless one of them won, the
  // other piece's with the game awaiting a move again (a line of the other piece still counts).
  void sweepAfterMove(int placed);
  // The overlay, built once by the policy when its mode wants it (online: when the match
  // says); ui() is nullptr until then.
  void buildOverlay();
  UI* ui() const { return ui_.get(); }

  const GridCells& gridCells() const { return gridCells_; }
  const CellRects& cellRects() const { return cellRects_; }
  engine::Node* gridNode() const { return gridNode_; }
  engine::Node* sceneRoot() const { return sceneRoot_; }
  GameMode gameMode() const { return options_.mode(); }
  int difficulty() const { return options_.difficulty(); }
  TurnPolicy& turns() const { return *turns_; }

 private:
  // OverlayHost
  PauseChange togglePause() override;
  std::unique_ptr<engine::Scene> createNextGame() const override;
  std::unique_ptr<engine::Scene> createMainMenu() const override;
  const MatchRecord* onlineMatch() const override;

  static std::unique_ptr<TurnPolicy> turnsFor(const GameOptions& options, Game& game);
  bool findNodes(engine::Node* root);
  void endCheck();

  GridCells gridCells_ = {};
  engine::Node* gridNode_ = nullptr;
  CellRects cellRects_;
  Board board_ = {};
  int currentPiece_ = 0;
  GameState gameState_ = STATE_AWAITING_MOVE;
  // The state a resume goes back to where the policy says so (online).
  GameState savedState_ = STATE_AWAITING_MOVE;
  engine::Node* sceneRoot_ = nullptr;
  GameOptions options_ = GameOptions::twoPlayersLocal();
  MenuRoute mainMenuRoute_;
  // What gridCells_ point to.
  std::array<std::unique_ptr<GridCell>, 9> ownedCells_;
  std::unique_ptr<TurnPolicy> turns_;
  std::unique_ptr<UI> ui_;
};
