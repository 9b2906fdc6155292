#include "game/Game.h"

#include "engine/core/AccessibleItem.h"
#include "engine/core/Action.h"
#include "engine/core/Touch.h"
#include "engine/loader/NodeLookup.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "game/BoardRules.h"
#include "game/ComputerTurns.h"
#include "game/LocalTurns.h"
#include "game/OnlineTurns.h"
#include "game/UI.h"

namespace {

const char* const kSceneFile = "creator/GameScene.json";
// The pause before every win check, during which taps are refused.
const float kPlacingDelay = 0.5f;

}  // namespace

// --- creation -------------------------------------------------------------------------------

std::unique_ptr<Game> Game::createScene(const GameOptions& options, MenuRoute mainMenu) {
  auto game = std::make_unique<Game>();
  game->options_ = options;
  game->mainMenuRoute_ = std::move(mainMenu);
  game->turns_ = turnsFor(options, *game);
  if (!game->init()) return nullptr;
  return game;
}

// The one place where the mode is looked at.
std::unique_ptr<TurnPolicy> Game::turnsFor(const GameOptions& options, Game& game) {
  switch (options.mode()) {
    case MODE_ONE_PLAYER:
      return std::make_unique<ComputerTurns>(game, options.difficulty());
    case MODE_TWO_PLAYERS_LOCAL:
      return std::make_unique<LocalTurns>(game);
    case MODE_TWO_PLAYERS_ONLINE:
      return std::make_unique<OnlineTurns>(game, options.match());
  }
  return std::make_unique<LocalTurns>(game);
}

std::unique_ptr<engine::Scene> Game::createNextGame() const {
  return createScene(turns_->nextGame(), mainMenuRoute_);
}

std::unique_ptr<engine::Scene> Game::createMainMenu() const {
  if (!mainMenuRoute_) {
    engine::logError("Game: no way back to the main menu was handed to the game");
    return nullptr;
  }
  return mainMenuRoute_();
}

const MatchRecord* Game::onlineMatch() const { return turns_->match(); }

Game::Game() = default;

Game::~Game() {
  if (turns_) turns_->leave();
}

void Game::onExit() {
  turns_->leave();
  engine::Scene::onExit();
}

bool Game::findNodes(engine::Node* root) {
  engine::NodeLookup nodes(kSceneFile);
  nodes.find<engine::Node>(root, "grid");
  for (int n = 0; n < 9; ++n) {
    const std::string name = "elementButton" + std::to_string(n);
    if (engine::Node* cell = nodes.find<engine::Node>(root, name)) {
      for (const char* sprite : GridCell::kSpriteNames)
        nodes.find<engine::Node>(cell, sprite, name);
    }
  }
  if (engine::Node* panel = nodes.find<engine::Node>(root, "pauseMenu")) {
    for (const char* button : {"resumeButton", "retryButton", "homeButton"})
      nodes.find<engine::Button>(panel, button, "pauseMenu");
  }
  nodes.find<engine::Button>(root, "pauseButton");
  nodes.find<engine::Label>(root, "textMessageLabel");
  nodes.find<engine::Label>(root, "timerLabel");
  nodes.find<engine::Label>(root, "inviteLabel");
  nodes.find<engine::Button>(root, "inviteButton");
  nodes.find<engine::Label>(root, "turnLabel");
  nodes.find<engine::Label>(root, "resultLabel");
  return nodes.allFound();
}

bool Game::init() {
  if (!engine::Scene::init()) return false;

  engine::SceneLoader loader(kSceneFile);
  if (!loader.setup()) {
    engine::logError("Game: %s", loader.error().c_str());
    return false;
  }
  std::unique_ptr<engine::Node> graph = loader.takeSceneGraph();
  if (!graph || !findNodes(graph.get())) return false;
  sceneRoot_ = addChild(std::move(graph));

  gridNode_ = sceneRoot_->getChildByName("grid");
  // Whose turn it is and how the game ended are read out as they change.
  for (const char* live : {"turnLabel", "resultLabel", "textMessageLabel"})
    sceneRoot_->getChildByName(live)->setAccessibleLive(true);
  // The pause button and its menu's buttons are pictures without titles: they are heard by
  // these names.
  sceneRoot_->getChildByName("pauseButton")->setAccessibleName("Pause");
  engine::Node* pauseMenu = sceneRoot_->getChildByName("pauseMenu");
  for (auto [button, said] : {std::pair{"resumeButton", "Resume"},
                              std::pair{"retryButton", "Retry"}, std::pair{"homeButton", "Home"}})
    pauseMenu->getChildByName(button)->setAccessibleName(said);
  InitGridCells(sceneRoot_);
  InitGridRects();

  BoardRules::clear(board_);
  gameState_ = STATE_AWAITING_MOVE;
  turns_->begin();

  auto listener = std::make_unique<engine::TouchListener>();
  listener->swallowTouches = true;
  listener->onTouchBegan = [this](engine::Touch& touch) { return onTouchBegan(touch); };
  listener->onTouchMoved = [this](engine::Touch& touch) { onTouchMoved(touch); };
  listener->onTouchEnded = [this](engine::Touch& touch) { onTouchEnded(touch); };
  listener->onTouchCancelled = [this](engine::Touch& touch) { onTouchCancelled(touch); };
  addTouchListener(std::move(listener));
  return true;
}

bool Game::describeNode(const engine::Node& node, engine::AccessibleItem* item) const {
  if (node.parent() != sceneRoot_) return false;
  for (int n = 0; n < 9; ++n) {
    const GridCell* cell = ownedCells_[n].get();
    if (!cell || node.getChildByName(GridCell::kSpriteNames[0]) != cell->oSprite) continue;
    const int c = n % 3;
    const int r = n / 3;
    const int piece = board_[c][r];
    item->role = engine::AccessibleRole::Button;
    // Rows are counted from the top, as the player reads the board.
    item->name = "Row " + std::to_string(3 - r) + ", column " + std::to_string(c + 1) + ": " +
                 (piece == X_PIECE   ? "X"
                  : piece == O_PIECE ? "O"
                                     : "empty");
    item->enabled = piece == EMPTY_PIECE && gameState_ == STATE_AWAITING_MOVE;
    return true;
  }
  return false;
}

void Game::InitGridCells(engine::Node* root) {
  for (int n = 0; n < 9; ++n) {
    engine::Node* cellNode = root->getChildByName("elementButton" + std::to_string(n));
    ownedCells_[n] = std::make_unique<GridCell>(cellNode);
    gridCells_[n % 3][n / 3] = ownedCells_[n].get();
  }
}

void Game::InitGridRects() {
  const engine::Rect box = gridNode_->boundingBox();
  const float w = box.size.width / 3.0f;
  const float h = box.size.height / 3.0f;
  const float xOffset[3] = {0, w, w + w};
  const float yOffset[3] = {0, h, h + h};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      cellRects_[c][r] = engine::Rect(box.minX() + xOffset[c], box.minY() + yOffset[r], w, h);
}

void Game::buildOverlay() {
  OverlayHost& host = *this;
  if (!ui_) ui_ = std::make_unique<UI>(sceneRoot_, host);
}

// --- automation and keys ----------------------------------------------------------------

std::optional<std::string> Game::automationValue(const std::string& key) const {
  if (key == "gameState") return std::to_string(stateNumber(gameState_));
  if (key == "currentPiece") return std::to_string(currentPiece_);
  if (key == "board") return BoardRules::text(board_);
  return turns_->automationValue(key);
}

bool Game::onKeyPressed(engine::KeyCode key) {
  if (key == engine::KeyCode::Escape) {
    if (!ui_ || !ui_->pauseButton) return false;
    ui_->pauseButton->click();
    return true;
  }
  const int index = static_cast<int>(key) - static_cast<int>(engine::KeyCode::Num1);
  if (index < 0 || index > 8) return false;
  // Keypad layout: 1 2 3 is the bottom row, 7 8 9 the top row.
  const engine::Rect& rect = cellRects_[index % 3][index / 3];
  engine::Touch touch;
  touch.location = sceneRoot_->toWorld(engine::Vec2(rect.midX(), rect.midY()));
  touch.startLocation = touch.location;
  touch.previousLocation = touch.location;
  if (onTouchBegan(touch)) onTouchEnded(touch);
  return true;
}

// --- touches ----------------------------------------------------------------------------

bool Game::onTouchBegan(engine::Touch&) { return true; }

void Game::onTouchMoved(engine::Touch&) {}

void Game::onTouchCancelled(engine::Touch&) {}

void Game::onTouchEnded(engine::Touch& touch) {
  if (gameState_ == STATE_AWAITING_MOVE) CheckAndPlacePiece(touch);
}

void Game::CheckAndPlacePiece(engine::Touch& touch) {
  const engine::Vec2 location = sceneRoot_->toLocal(touch.getLocation());
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (!cellRects_[c][r].containsPoint(location) || board_[c][r] != EMPTY_PIECE) continue;
      placeMove(c, r);
      return;
    }
  }
}

// --- the view -------------------------------------------------------------------------------

bool Game::placePiece(int column, int row, int piece) {
  if (!BoardRules::place(board_, column, row, piece)) return false;
  if (piece == X_PIECE) {
    gridCells_[column][row]->showX();
  } else {
    gridCells_[column][row]->showO();
  }
  return true;
}

void Game::placeMove(int column, int row) {
  gameState_ = STATE_PLACING;
  turns_->onLocalMove(column, row);
  placePiece(column, row, currentPiece_);
  afterPlacingPause([this, column, row] { CheckWin(column, row); });
}

void Game::afterPlacingPause(std::function<void()> then) {
  gridNode_->runAction(
      engine::sequence(engine::fadeIn(kPlacingDelay), engine::callback(std::move(then))));
}

void Game::setStateBehindPause(GameState state) {
  if (gameState_ == STATE_PAUSED) {
    savedState_ = state;
  } else {
    gameState_ = state;
  }
}

OverlayHost::PauseChange Game::togglePause() {
  if (turns_->canPause(gameState_)) {
    savedState_ = gameState_;
    gameState_ = STATE_PAUSED;
    return PauseChange::Paused;
  }
  if (gameState_ == STATE_PAUSED) {
    gameState_ = turns_->resumeState(savedState_);
    return PauseChange::Resumed;
  }
  return PauseChange::None;
}

// --- lines and the end of the game --------------------------------------------------------

void Game::Check3PiecesForMatch(int column1, int row1, int column2, int row2, int column3, int row3,
                                int piece) {
  if (!BoardRules::holds(board_, {column1, row1, column2, row2, column3, row3}, piece)) return;
  for (GridCell* cell :
       {gridCells_[column1][row1], gridCells_[column2][row2], gridCells_[column3][row3]}) {
    if (piece != O_PIECE) {
      cell->showXWin();
    } else {
      cell->showOWin();
    }
  }
  if (const std::optional<GameState> won = turns_->winState(piece)) gameState_ = *won;
}

void Game::sweep(int piece) {
  // Every line is tested, so a move that completes two lines highlights both.
  for (const BoardRules::Line& l : BoardRules::kLines)
    Check3PiecesForMatch(l.c1, l.r1, l.c2, l.r2, l.c3, l.r3, piece);
}

void Game::sweepAfterMove(int placed) {
  const int other = placed == X_PIECE ? O_PIECE : X_PIECE;
  sweep(placed);
  if (isWinState(gameState_)) return;
  gameState_ = STATE_AWAITING_MOVE;
  sweep(other);
}

bool Game::boardFull() const { return BoardRules::isFull(board_); }

void Game::CheckWin(int column, int row) {
  if (!turns_->checkMove(column, row)) return;
  endCheck();
}

void Game::endCheck() {
  if (boardFull() && !isWinState(gameState_)) gameState_ = STATE_DRAW;
  if (isGameOverState(gameState_)) turns_->reportGameOver();
  // The state after every win check is one line of the program's output.
  engine::trace("%d", stateNumber(gameState_));
  turns_->afterCheck();
}
