#include "game/Game.h"

#include <cstdio>

#include "engine/core/Action.h"
#include "engine/core/Engine.h"
#include "engine/core/Touch.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/Log.h"
#include "engine/platform/Random.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "net/HTTPClient.h"

namespace {

const char* const kSceneFile = "creator/GameScene.json";
// The pause before every win check, during which taps are refused.
const float kPlacingDelay = 0.5f;

// The node as the kind the game uses, among the direct children of parent; a scene file that
// lacks it is reported by name.
template <class T>
bool require(engine::Node* parent, const char* parentName, const char* name) {
  engine::Node* node = parent ? parent->getChildByName(name) : nullptr;
  if (node && dynamic_cast<T*>(node)) return true;
  engine::log("%s: node \"%s\" under \"%s\" is %s", kSceneFile, name, parentName,
              node ? "of another kind" : "missing");
  return false;
}

}  // namespace

// --- creation -------------------------------------------------------------------------------

std::unique_ptr<Game> Game::createScene(int mode, int difficulty) {
  auto game = std::make_unique<Game>();
  game->gameMode = mode;
  game->difficulty = difficulty;
  if (!game->init()) return nullptr;
  return game;
}

std::unique_ptr<Game> Game::createScene(int mode) {
  auto game = std::make_unique<Game>();
  game->gameMode = mode;
  if (!game->init()) return nullptr;
  return game;
}

std::unique_ptr<Game> Game::createScene(int mode, int ownPlayerId, bool isInitiator) {
  auto game = std::make_unique<Game>();
  game->gameMode = mode;
  game->isInitiator = isInitiator;
  if (isInitiator) {
    game->playerId1 = ownPlayerId;
  } else {
    game->playerId2 = ownPlayerId;
  }
  game->lastGameId = 0;
  if (!game->init()) return nullptr;
  return game;
}

std::unique_ptr<Game> Game::createScene(int mode, int gameId, int ownPlayerId, bool isInitiator) {
  auto game = std::make_unique<Game>();
  game->gameMode = mode;
  game->isInitiator = isInitiator;
  if (isInitiator) {
    game->playerId1 = ownPlayerId;
  } else {
    game->playerId2 = ownPlayerId;
  }
  game->lastGameId = 0;
  game->gameId = gameId;
  if (!game->init()) return nullptr;
  return game;
}

std::unique_ptr<Game> Game::createScene(int mode, int lastGameId, int playerId1, int playerId2) {
  auto game = std::make_unique<Game>();
  game->gameMode = mode;
  game->lastGameId = lastGameId;
  game->playerId1 = playerId1;
  game->playerId2 = playerId2;
  if (!game->init()) return nullptr;
  return game;
}

Game::Game() = default;

Game::~Game() { ignoreLateAnswers(); }

void Game::onExit() {
  ignoreLateAnswers();
  engine::Scene::onExit();
}

void Game::ignoreLateAnswers() {
  for (auto& sender : senders) sender->ignoreResponse = true;
}

bool Game::findNodes(engine::Node* root) {
  bool ok = require<engine::Node>(root, "root", "grid");
  for (int n = 0; n < 9; ++n) {
    const std::string name = "elementButton" + std::to_string(n);
    if (!require<engine::Node>(root, "root", name.c_str())) {
      ok = false;
      continue;
    }
    engine::Node* cell = root->getChildByName(name);
    for (const char* sprite : GridCell::kSpriteNames)
      ok = require<engine::Node>(cell, name.c_str(), sprite) && ok;
  }
  if (require<engine::Node>(root, "root", "pauseMenu")) {
    engine::Node* panel = root->getChildByName("pauseMenu");
    for (const char* button : {"resumeButton", "retryButton", "homeButton"})
      ok = require<engine::Button>(panel, "pauseMenu", button) && ok;
  } else {
    ok = false;
  }
  ok = require<engine::Button>(root, "root", "pauseButton") && ok;
  ok = require<engine::Label>(root, "root", "textMessageLabel") && ok;
  ok = require<engine::Label>(root, "root", "timerLabel") && ok;
  return ok;
}

bool Game::init() {
  if (!engine::Scene::init()) return false;

  engine::SceneLoader loader(kSceneFile);
  if (!loader.setup()) {
    engine::log("Game: %s", loader.error().c_str());
    return false;
  }
  std::unique_ptr<engine::Node> graph = loader.takeSceneGraph();
  if (!graph || !findNodes(graph.get())) return false;
  sceneRoot = addChild(std::move(graph));

  gridNode = sceneRoot->getChildByName("grid");
  InitGridCells(sceneRoot);
  InitGridRects();

  for (auto& column : board)
    for (int& cell : column) cell = EMPTY_PIECE;
  gameState = STATE_AWAITING_MOVE;

  switch (gameMode) {
    case MODE_ONE_PLAYER:
      currentPiece = X_PIECE;
      ownedAi = std::make_unique<AI>(X_PIECE, difficulty);
      ai = ownedAi.get();
      ownedUi = std::make_unique<UI>(sceneRoot, gameState, gameMode, difficulty);
      ui = ownedUi.get();
      break;
    case MODE_TWO_PLAYERS_LOCAL:
      // Even draws (6 of the 11) give X the first move.
      currentPiece = engine::random().uniformInt(0, 10) % 2 == 0 ? X_PIECE : O_PIECE;
      ownedUi = std::make_unique<UI>(sceneRoot, gameState, gameMode);
      ui = ownedUi.get();
      break;
    case MODE_TWO_PLAYERS_ONLINE:
      pollInFlight = false;
      opponentLeft = false;
      currentPiece = isInitiator ? X_PIECE : O_PIECE;
      gameState = STATE_OPPONENT_TURN;
      break;
    default:
      break;
  }

  auto listener = std::make_unique<engine::TouchListener>();
  listener->swallowTouches = true;
  listener->onTouchBegan = [this](engine::Touch& touch) { return onTouchBegan(touch); };
  listener->onTouchMoved = [this](engine::Touch& touch) { onTouchMoved(touch); };
  listener->onTouchEnded = [this](engine::Touch& touch) { onTouchEnded(touch); };
  listener->onTouchCancelled = [this](engine::Touch& touch) { onTouchCancelled(touch); };
  addTouchListener(std::move(listener));
  return true;
}

void Game::InitGridCells(engine::Node* root) {
  for (int n = 0; n < 9; ++n) {
    engine::Node* cellNode = root->getChildByName("elementButton" + std::to_string(n));
    ownedCells[n] = std::make_unique<GridCell>(cellNode);
    gridCells[n % 3][n / 3] = ownedCells[n].get();
  }
}

void Game::InitGridRects() {
  const engine::Rect box = gridNode->boundingBox();
  const float w = box.size.width / 3.0f;
  const float h = box.size.height / 3.0f;
  const float xOffset[3] = {0, w, w + w};
  const float yOffset[3] = {0, h, h + h};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      cellRects[c][r] = engine::Rect(box.minX() + xOffset[c], box.minY() + yOffset[r], w, h);
}

// --- automation and keys ----------------------------------------------------------------

std::optional<std::string> Game::automationValue(const std::string& key) const {
  if (key == "gameState") return std::to_string(gameState);
  if (key == "currentPiece") return std::to_string(currentPiece);
  if (key == "board") {
    std::string text;
    for (int n = 0; n < 9; ++n) {
      const int piece = board[n % 3][n / 3];
      text += piece == X_PIECE ? 'X' : piece == O_PIECE ? 'O' : '.';
    }
    return text;
  }
  if (gameMode == MODE_TWO_PLAYERS_ONLINE) {
    if (key == "gameId") return std::to_string(gameId);
    if (key == "playerId1") return std::to_string(playerId1);
    if (key == "playerId2") return std::to_string(playerId2);
    if (key == "timerCount") return std::to_string(timerCount);
    if (key == "currentTurn") return std::to_string(currentTurn);
  }
  return std::nullopt;
}

bool Game::onKeyPressed(engine::KeyCode key) {
  if (key == engine::KeyCode::Escape) {
    if (!ui || !ui->pauseButton) return false;
    ui->pauseButton->click();
    return true;
  }
  const int index = static_cast<int>(key) - static_cast<int>(engine::KeyCode::Num1);
  if (index < 0 || index > 8) return false;
  // Keypad layout: 1 2 3 is the bottom row, 7 8 9 the top row.
  const engine::Rect& rect = cellRects[index % 3][index / 3];
  engine::Touch touch;
  touch.location = sceneRoot->toWorld(engine::Vec2(rect.midX(), rect.midY()));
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
  if (gameState == STATE_AWAITING_MOVE) CheckAndPlacePiece(touch);
}

void Game::CheckAndPlacePiece(engine::Touch& touch) {
  const engine::Vec2 location = sceneRoot->toLocal(touch.getLocation());
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (!cellRects[c][r].containsPoint(location) || board[c][r] != EMPTY_PIECE) continue;
      gameState = STATE_PLACING;
      board[c][r] = currentPiece;
      if (currentPiece == X_PIECE) {
        gridCells[c][r]->showX();
      } else {
        gridCells[c][r]->showO();
      }
      // The grid is fully visible already: the fade is a pause before the check.
      gridNode->runAction(engine::sequence(engine::fadeIn(kPlacingDelay),
                                           engine::callback([this, c, r] { CheckWin(c, r); })));
      return;
    }
  }
}

// --- lines and the end of the game --------------------------------------------------------

void Game::Check3PiecesForMatch(int column1, int row1, int column2, int row2, int column3,
                                int row3, int piece) {
  if (board[column1][row1] != piece || board[column2][row2] != piece ||
      board[column3][row3] != piece)
    return;
  for (GridCell* cell : {gridCells[column1][row1], gridCells[column2][row2], gridCells[column3][row3]}) {
    if (piece != O_PIECE) {
      cell->showXWin();
    } else {
      cell->showOWin();
    }
  }
  if (gameMode == MODE_TWO_PLAYERS_LOCAL || gameMode == MODE_TWO_PLAYERS_ONLINE) {
    if (piece == X_PIECE) gameState = STATE_X_WON;
    if (piece == O_PIECE) gameState = STATE_O_WON;
  } else if (gameMode == MODE_ONE_PLAYER) {
    if (piece == X_PIECE) gameState = STATE_PLAYER_WON;
    if (piece == O_PIECE) gameState = STATE_COMPUTER_WON;
  }
}

void Game::sweep(int piece) {
  // Every line is tested, so a move that completes two lines highlights both.
  for (int r = 0; r < 3; ++r) Check3PiecesForMatch(0, r, 1, r, 2, r, piece);
  for (int c = 0; c < 3; ++c) Check3PiecesForMatch(c, 0, c, 1, c, 2, piece);
  Check3PiecesForMatch(0, 0, 1, 1, 2, 2, piece);
  Check3PiecesForMatch(0, 2, 1, 1, 2, 0, piece);
}

bool Game::boardFull() const {
  for (const auto& column : board)
    for (int cell : column)
      if (cell == EMPTY_PIECE) return false;
  return true;
}

int Game::resultCode(int state) {
  static const int kCodes[6] = {2, 1, 0, 0, 2, 1};
  const int index = state - STATE_COMPUTER_WON;
  return index >= 0 && index < 6 ? kCodes[index] : 0;
}

void Game::CheckWin(int column, int row) {
  switch (gameMode) {
    case MODE_TWO_PLAYERS_LOCAL: {
      const int placed = currentPiece;
      const int other = placed == X_PIECE ? O_PIECE : X_PIECE;
      currentPiece = other;
      sweep(placed);
      if (!isWinState(gameState)) {
        gameState = STATE_AWAITING_MOVE;
        sweep(other);
      }
      break;
    }
    case MODE_ONE_PLAYER:
      sweep(X_PIECE);
      if (!isWinState(gameState)) {
        gameState = STATE_COMPUTER_TURN;
        if (ai) ai->placePiece(board, gridCells, &gameState);
        sweep(O_PIECE);
      }
      break;
    case MODE_TWO_PLAYERS_ONLINE: {
      const int placed = currentPiece;
      const int other = placed == X_PIECE ? O_PIECE : X_PIECE;
      sweep(placed);
      if (!isWinState(gameState)) {
        gameState = STATE_AWAITING_MOVE;
        sweep(other);
      }
      break;
    }
    default:
      break;
  }
  endCheck();
}

void Game::endCheck() {
  if (boardFull() && !isWinState(gameState)) gameState = STATE_DRAW;
  if (isGameOverState(gameState) && ui) {
    if (gameMode == MODE_TWO_PLAYERS_ONLINE) {
      ui->showGameOver(this, resultCode(gameState));
    } else {
      ui->showGameOver(this);
    }
  }
  std::printf("%d\n", gameState);
  std::fflush(stdout);
}
