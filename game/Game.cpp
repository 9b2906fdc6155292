/*
 * Runs one match on screen, from loading the layout to the result. A tap, a number key or an
 * expired turn timer places a piece; after a short pause CheckWin looks for lines, and endCheck
 * ends the game or, online, passes the turn. In an online match a repeating poll brings the
 * opponent's moves to takeTurn, which starts the player's countdown. gameState ties these paths
 * together: local moves need STATE_AWAITING_MOVE, polls go out in STATE_OPPONENT_TURN, and both
 * countdowns share timerCount, so one must stop before the other starts.
 */
#include "game/Game.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "engine/core/Action.h"
#include "engine/core/Engine.h"
#include "engine/core/Touch.h"
#include "engine/loader/NodeLookup.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"
#include "engine/platform/Random.h"
#include "engine/platform/Settings.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "game/BoardRules.h"
#include "game/OnlineMatch.h"
#include "net/HTTPClient.h"
#include "net/ServerAnswer.h"

namespace {

const char* const kSceneFile = "creator/GameScene.json";
// The timer names are the keys that schedule and unschedule match on, so both calls must use the
// same constant.
const char* const kPollTimer = "updateStateWaitingOpponent";
const char* const kMyTimer = "updateMyTimer";
const char* const kOpponentTimer = "updateOpponentTimer";
const char* const kWaitingText = "Waiting Opponent...";
const char* const kOpponentLeftText = "Your Opponent has leave the game...";
// The pause before every win check, during which taps are refused.
const float kPlacingDelay = 0.5f;

}  // namespace

// --- creation -------------------------------------------------------------------------------

std::unique_ptr<Game> Game::createScene(const GameOptions& options, MenuRoute mainMenu) {
  // The options must be stored before init runs, because init switches on the mode and may already
  // send the first online request. A failed init destroys the half-built game and the caller gets
  // nullptr.
  auto game = std::make_unique<Game>();
  game->gameMode = options.mode();
  game->difficulty = options.difficulty();
  game->match = options.match();
  game->mainMenuRoute = std::move(mainMenu);
  if (!game->init()) return nullptr;
  return game;
}

// An online rematch is described by this match's game id and both player ids, so they must still
// be intact when this is called. The menu route is copied, which leaves this game able to open the
// menu as well.
std::unique_ptr<Game> Game::createNextGame() const {
  switch (gameMode) {
    case MODE_ONE_PLAYER:
      return createScene(GameOptions::onePlayer(difficulty), mainMenuRoute);
    case MODE_TWO_PLAYERS_LOCAL:
      return createScene(GameOptions::twoPlayersLocal(), mainMenuRoute);
    case MODE_TWO_PLAYERS_ONLINE:
      return createScene(
          GameOptions::rematchOnline(match.gameId, match.playerId1, match.playerId2),
          mainMenuRoute);
  }
  // Reached when gameMode holds none of the three modes.
  return nullptr;
}

std::unique_ptr<engine::Scene> Game::createMainMenu() const {
  if (!mainMenuRoute) {
    engine::log("Game: no way back to the main menu was handed to the game");
    return nullptr;
  }
  return mainMenuRoute();
}

Game::Game() = default;

// init can send a request before the scene is ever shown, so onExit alone would not cover a game
// that is dropped early.
Game::~Game() { ignoreLateAnswers(); }

void Game::onExit() {
  ignoreLateAnswers();
  engine::Scene::onExit();
}

void Game::ignoreLateAnswers() { requests.ignoreAll(); }

// Looks up the nodes by name before the game uses them, and asks for the verdict at the end
// instead of stopping at the first miss. Children of a cell or of the pause panel are looked up
// just when their parent was found.
bool Game::findNodes(engine::Node* root) {
  engine::NodeLookup nodes(kSceneFile);
  nodes.find<engine::Node>(root, "grid");
  for (int n = 0; n < 9; ++n) {
    const std::string name = "elementButton" + std::to_string(n);
    if (engine::Node* cell = nodes.find<engine::Node>(root, name)) {
      for (const char* sprite : GridCell::kSpriteNames) nodes.find<engine::Node>(cell, sprite, name);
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
  return nodes.allFound();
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
  // Ownership of the graph moves to the scene here; sceneRoot is kept for lookups and for
  // converting touch coordinates.
  sceneRoot = addChild(std::move(graph));

  // findNodes has already confirmed the grid and the nine cell buttons, so the pointers are used
  // without a null check from here on.
  gridNode = sceneRoot->getChildByName("grid");
  invite.attach(sceneRoot);
  InitGridCells(sceneRoot);
  InitGridRects();

  // The board is emptied before the mode is set up; the online branch below then replaces the
  // starting state.
  BoardRules::clear(board);
  gameState = STATE_AWAITING_MOVE;

  switch (gameMode) {
    case MODE_ONE_PLAYER:
      // The human plays X, so the AI constructor gives the computer O. This matches CheckWin,
      // which reads an X line as the player's win and an O line as the computer's.
      currentPiece = X_PIECE;
      ownedAi = std::make_unique<AI>(X_PIECE, difficulty);
      ai = ownedAi.get();
      buildOverlay();
      break;
    case MODE_TWO_PLAYERS_LOCAL:
      // Even draws (6 of the 11) give X the first move.
      currentPiece = engine::random().uniformInt(0, 10) % 2 == 0 ? X_PIECE : O_PIECE;
      buildOverlay();
      break;
    // Starting in STATE_OPPONENT_TURN refuses taps and lets polls go out until the server's answer
    // gives this player the turn. currentPiece is provisional for a rematch, whose answer may
    // change the roles.
    case MODE_TWO_PLAYERS_ONLINE:
      pollInFlight = false;
      opponentLeft = false;
      currentPiece = match.isInitiator ? X_PIECE : O_PIECE;
      gameState = STATE_OPPONENT_TURN;
      startOnlineMatch();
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

// Button n belongs to column n % 3 and row n / 3, so elementButton5 is column 2, row 1. ownedCells
// holds the objects, while gridCells is a view of the same objects addressed like the board.
void Game::InitGridCells(engine::Node* root) {
  for (int n = 0; n < 9; ++n) {
    engine::Node* cellNode = root->getChildByName("elementButton" + std::to_string(n));
    ownedCells[n] = std::make_unique<GridCell>(cellNode);
    gridCells[n % 3][n / 3] = ownedCells[n].get();
  }
}

// Cuts the grid's box into nine equal rectangles that CheckAndPlacePiece compares with a touch
// converted by sceneRoot. For a box 300 wide starting at x = 10, column 2 covers 210 to 310. The
// rectangles are computed once, so moving or resizing the grid later would need another call.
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
  if (key == "gameState") return std::to_string(stateNumber(gameState));
  if (key == "currentPiece") return std::to_string(currentPiece);
  if (key == "board") return BoardRules::text(board);
  // The keys below are answered in an online match alone; in the other modes they give nothing,
  // like an unknown key.
  if (gameMode == MODE_TWO_PLAYERS_ONLINE) {
    if (key == "gameId") return std::to_string(match.gameId);
    if (key == "playerId1") return std::to_string(match.playerId1);
    if (key == "playerId2") return std::to_string(match.playerId2);
    if (key == "timerCount") return std::to_string(timerCount);
    if (key == "currentTurn") return std::to_string(currentTurn);
    if (key == "inviteLink") return invite.link();
  }
  return std::nullopt;
}

bool Game::onKeyPressed(engine::KeyCode key) {
  if (key == engine::KeyCode::Escape) {
    // The creator of an online match has no overlay until the server answers, so Escape is
    // reported as unhandled until then.
    if (!ui || !ui->pauseButton) return false;
    ui->pauseButton->click();
    return true;
  }
  // Relies on the codes Num1 to Num9 being consecutive. Key 6 gives index 5, which is column 2,
  // row 1; a key outside the range falls out of 0..8 and is left unhandled.
  const int index = static_cast<int>(key) - static_cast<int>(engine::KeyCode::Num1);
  if (index < 0 || index > 8) return false;
  // Keypad layout: 1 2 3 is the bottom row, 7 8 9 the top row.
  const engine::Rect& rect = cellRects[index % 3][index / 3];
  // The key is turned into a touch at the centre of the cell, in world coordinates because
  // CheckAndPlacePiece converts back to local ones. It thus passes the same state and empty-cell
  // tests as a tap, and the key counts as handled even when no piece is placed.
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
  // The touch must be in the same space as cellRects before the comparison. A tap outside the grid
  // matches no rectangle, and the state stays as it was, so the player can try again.
  const engine::Vec2 location = sceneRoot->toLocal(touch.getLocation());
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      if (!cellRects[c][r].containsPoint(location) || board[c][r] != EMPTY_PIECE) continue;
      placeLocalPiece(c, r);
      return;
    }
  }
}

void Game::placeLocalPiece(int column, int row) {
  // Taps and the player's countdown both require STATE_AWAITING_MOVE, so leaving it first keeps a
  // second piece out until CheckWin has run. The caller must have made sure that the cell is
  // empty, since the board is written below without a test.
  gameState = STATE_PLACING;
  if (gameMode == MODE_TWO_PLAYERS_ONLINE) sendMakeMovement(column, row);
  board[column][row] = currentPiece;
  if (currentPiece == X_PIECE) {
    gridCells[column][row]->showX();
  } else {
    gridCells[column][row]->showO();
  }
  // The grid is fully visible already: the fade is a pause before the check.
  gridNode->runAction(
      engine::sequence(engine::fadeIn(kPlacingDelay),
                       engine::callback([this, column, row] { CheckWin(column, row); })));
}

// --- lines and the end of the game --------------------------------------------------------

void Game::Check3PiecesForMatch(int column1, int row1, int column2, int row2, int column3, int row3,
                                int piece) {
  // The line is tested for one piece at a time, and a line that is not complete changes neither
  // the cells nor the state.
  if (!BoardRules::holds(board, {column1, row1, column2, row2, column3, row3}, piece)) return;
  for (GridCell* cell :
       {gridCells[column1][row1], gridCells[column2][row2], gridCells[column3][row3]}) {
    if (piece != O_PIECE) {
      cell->showXWin();
    } else {
      cell->showOWin();
    }
  }
  // With two players the result names the winning piece; against the computer it names the side, X
  // being the human.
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
  for (const BoardRules::Line& l : BoardRules::kLines)
    Check3PiecesForMatch(l.c1, l.r1, l.c2, l.r2, l.c3, l.r3, piece);
}

bool Game::boardFull() const { return BoardRules::isFull(board); }

void Game::CheckWin(int column, int row) {
  switch (gameMode) {
    case MODE_TWO_PLAYERS_LOCAL: {
      // The mover's piece is remembered because currentPiece passes to the other player before the
      // sweep. When X completes a line, currentPiece is already O, yet the sweep still looks for
      // X.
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
      // The computer's reply happens inside this same call, so no tap can come between the human's
      // piece and the answer. A winning human line skips the reply altogether.
      if (!isWinState(gameState)) {
        gameState = STATE_COMPUTER_TURN;
        if (ai) {
          // The computer decides; the scene places its piece, always drawn as an O.
          if (const auto cell = ai->chooseCell(board)) {
            const auto [column, row] = *cell;
            BoardRules::place(board, column, row, ai->aiPiece);
            if (gridCells[column][row]) gridCells[column][row]->showO();
          }
          // Also set when the computer passes. If the human has just filled the ninth cell without
          // a line, chooseCell names nothing, the state becomes STATE_AWAITING_MOVE, and endCheck
          // then turns it into a draw.
          gameState = STATE_AWAITING_MOVE;
        }
        // This sweep has to follow the state change above, or a computer win would be overwritten
        // by STATE_AWAITING_MOVE.
        sweep(O_PIECE);
      }
      break;
    case MODE_TWO_PLAYERS_ONLINE: {
      // The opponent's win check of a move that arrived just before this one may have ended
      // the match meanwhile; game-over states are final.
      if (gameState != STATE_PLACING) return;
      // Unlike in the local game, currentPiece is not swapped: online it is this device's own
      // piece for the whole match.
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
  // Lines have been swept before this point, so a ninth piece that completes a line counts as a
  // win and not as a draw.
  if (boardFull() && !isWinState(gameState)) gameState = STATE_DRAW;
  if (isGameOverState(gameState)) {
    if (gameMode == MODE_TWO_PLAYERS_ONLINE) {
      // takeTurn stopped the opponent's countdown when this player's turn began, so the poll and
      // the player's own countdown are the ones left to stop.
      unschedule(kPollTimer);
      unschedule(kMyTimer);
      if (ui) ui->showGameOver(this, resultCode(gameState));
    } else if (ui) {
      ui->showGameOver(this);
    }
  }
  // The state after every win check is one line of the program's output.
  engine::trace("%d", stateNumber(gameState));
  if (gameMode == MODE_TWO_PLAYERS_ONLINE && gameState == STATE_AWAITING_MOVE) {
    // The local move is done and the game goes on: the turn passes to the opponent.
    unschedule(kMyTimer);
    // The player's countdown is stopped first because this call overwrites the shared timerCount,
    // which the message below then shows.
    startOpponentTimer(
        engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit));
    if (ui) ui->showOpponentTurnTextMessage(timerCount);
    // From here the poll and the opponent's countdown act again; STATE_AWAITING_MOVE was just a
    // step on the way and accepts no tap, as all of this runs in one call.
    gameState = STATE_OPPONENT_TURN;
  }
}

// --- online: requests ---------------------------------------------------------------------

void Game::sendCommand(DataProtocol protocol, Handler handler) {
  // Adapts a member function to the callback that the request queue expects. The callback holds a
  // bare this, which is why pending requests must be told to ignore their answers before the game
  // goes away.
  requests.send(std::move(protocol), [this, handler](engine::HttpTransport* client,
                                                     const engine::HttpResponse& response) {
    (this->*handler)(client, response);
  });
}

void Game::sendMakeMovement(int column, int row) {
  sendCommand(OnlineMatch::makeMovement(match.gameId, column, row, match.ownId(),
                                        match.opponentId(), currentTurn),
              &Game::makeMovementOnHttpRequestCompleted);
}

// The answer to a move changes nothing here: the piece went on the board when the request was
// sent, and the next turn is learned from the poll.
void Game::makeMovementOnHttpRequestCompleted(engine::HttpTransport*, const engine::HttpResponse&) {}

void Game::buildOverlay() {
  // ui is the plain pointer that the rest of the code tests for null, since an online match can
  // exist for a while without an overlay.
  ownedUi = std::make_unique<UI>(sceneRoot, *this);
  ui = ownedUi.get();
}

void Game::showErrorMessage(const std::string& text) {
  // A failed createGame arrives before the creator's overlay exists, so it is built here to have
  // somewhere to show the text.
  if (!ui && gameMode == MODE_TWO_PLAYERS_ONLINE) buildOverlay();
  if (ui) ui->showTextMessage(text);
}

// --- online: start of the match -------------------------------------------------------------

void Game::startOnlineMatch() {
  // The order decides: a rematch is recognised by its finished game's id, even if isInitiator is
  // set. Otherwise the initiator creates a game, and a player holding a game id joins it. With
  // none of these, no request goes out.
  if (match.lastGameId != 0) {
    sendCommand(OnlineMatch::retryNewGame(match.lastGameId, match.playerId1, match.playerId2),
                &Game::retryNewGameOnHttpRequestCompleted);
    // Which of the two ids is this device's own is decided by the answer; until then the
    // overlay reads the finished game's players.
    buildOverlay();
  } else if (match.isInitiator) {
    // The overlay is left to the answer, either its success path or showErrorMessage.
    sendCommand(OnlineMatch::createGame(match.playerId1), &Game::createGameOnHttpRequestCompleted);
  } else if (match.gameId != 0) {
    sendCommand(OnlineMatch::startGame(match.gameId, match.playerId2),
                &Game::startGameOnHttpRequestCompleted);
    buildOverlay();
  }
}

void Game::startOpponentTimer(int ticks) {
  // ticks counts timer calls, not seconds, so the time allowed also depends on the interval read
  // below: 20 ticks at 0.5 s are about ten seconds.
  timerCount = ticks;
  const float interval =
      engine::settings().getFloat("delay4OpponentTimer", kDefaultDelay4OpponentTimer);
  schedule(
      kOpponentTimer, [this](float elapsed) { updateOpponentTimer(elapsed); }, interval);
}

namespace {

void schedulePoll(Game* game) {
  // The timer is not stopped between turns. It keeps firing, and updateStateWaitingOpponent
  // decides whether a tick sends a request.
  const float interval = engine::settings().getFloat("delayStateWaitingOpponent",
                                                     Game::kDefaultDelayStateWaitingOpponent);
  game->schedule(
      kPollTimer, [game](float elapsed) { game->updateStateWaitingOpponent(elapsed); }, interval);
}

}  // namespace

void Game::createGameOnHttpRequestCompleted(engine::HttpTransport*,
                                            const engine::HttpResponse& response) {
  const OnlineMatch::Created created = OnlineMatch::readCreateGame(net::ServerAnswer(response));
  if (!created.gameId) return showErrorMessage(created.errorText);
  // The id has to be stored before the invitation and the poll, which both use it. Without an id
  // neither is started.
  match.gameId = *created.gameId;
  if (!ui) buildOverlay();
  ui->showTextMessage(kWaitingText);
  invite.offer(match.gameId);
  // No countdown starts here, so the creator can wait for someone to join without running into a
  // forfeit by timeout.
  schedulePoll(this);
}

void Game::startGameOnHttpRequestCompleted(engine::HttpTransport*,
                                           const engine::HttpResponse& response) {
  // The answer's body is not read.
  const net::ServerAnswer answer(response);
  // After a failure neither the countdown nor the poll is started, so the match stays where it is
  // with the message shown.
  if (answer.failed()) return showErrorMessage(answer.failureText());
  const int limit = engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit);
  if (ui) ui->showOpponentTurnTextMessage(limit);
  // The joining player begins by waiting, so the opponent's countdown runs from the moment the
  // server accepts.
  startOpponentTimer(limit);
  schedulePoll(this);
}

void Game::retryNewGameOnHttpRequestCompleted(engine::HttpTransport*,
                                              const engine::HttpResponse& response) {
  const OnlineMatch::Rematch rematch = OnlineMatch::readRetryNewGame(net::ServerAnswer(response));
  switch (rematch.kind) {
    case OnlineMatch::Rematch::Failed:
    case OnlineMatch::Rematch::Refused:
      return showErrorMessage(rematch.errorText);
    case OnlineMatch::Rematch::Declined:
      // The other player will not play again: the match is over by forfeit.
      gameState = OnlineMatch::forfeitState(match.isInitiator);
      showErrorMessage(rematch.errorText);
      if (ui) ui->showLeaveGame(this);
      // Neither the poll nor a countdown has been scheduled yet, so there is nothing to stop here.
      return;
    case OnlineMatch::Rematch::Accepted:
      break;
  }

  // The answer settles the new id and the roles, and a player who created the last game may now be
  // the second one. The piece chosen in init is therefore set again below to fit the role.
  match.gameId = rematch.gameId;
  match.isInitiator = rematch.isInitiator;
  const int limit = engine::settings().getInteger("opponentTimerLimit", kDefaultOpponentTimerLimit);
  const int wait = OnlineMatch::rematchWaitTicks(limit, match.isInitiator);
  if (match.isInitiator) {
    currentPiece = X_PIECE;
    if (ui)
      ui->showTextMessage(std::string(kWaitingText) + "(" + std::to_string(wait) + " seconds)");
  } else {
    currentPiece = O_PIECE;
    if (ui) ui->showOpponentTurnTextMessage(wait);
  }
  startOpponentTimer(wait);
  // An id that the answer leaves out keeps its previous value. Both must be settled before polling
  // starts, because the poll's moves are turned into pieces with the help of playerId1.
  if (rematch.playerId1) match.playerId1 = *rematch.playerId1;
  if (rematch.playerId2) match.playerId2 = *rematch.playerId2;
  schedulePoll(this);
}

// --- online: the poll -----------------------------------------------------------------------

void Game::updateStateWaitingOpponent(float) {
  // At most one poll is out at a time: if an answer takes longer than the interval, the ticks in
  // between do nothing. A paused game sends none either.
  if (gameState != STATE_OPPONENT_TURN || pollInFlight) return;
  pollInFlight = true;
  sendCommand(OnlineMatch::getGameData(match.gameId), &Game::checkGameStateOnHttpRequestCompleted);
}

void Game::checkGameStateOnHttpRequestCompleted(engine::HttpTransport*,
                                                const engine::HttpResponse& response) {
  // A forfeit may have ended the match while the poll was out; game-over states are final.
  if (isGameOverState(gameState)) return;
  OnlineMatch::Poll poll;
  std::string errorText;
  // The verdict says what to do, while poll and errorText are filled in for the branches below.
  const OnlineMatch::PollVerdict verdict = OnlineMatch::judgePoll(
      net::ServerAnswer(response), match.isInitiator, match.ownId(), opponentLeft, &poll, &errorText);
  if (verdict == OnlineMatch::PollVerdict::Failed) {
    showErrorMessage(errorText);
    // Clearing the flag lets the next tick ask again, so a failed poll is retried without further
    // steps.
    pollInFlight = false;
    return;
  }

  if (poll.opponent) {
    if (*poll.opponent != 0) invite.withdraw();  // someone has joined (0: nobody yet)
    // The initiator is player 1, so the opponent's id belongs in playerId2; for the other player
    // it is the reverse.
    if (match.isInitiator) {
      match.playerId2 = *poll.opponent;
    } else {
      match.playerId1 = *poll.opponent;
    }
  }

  switch (verdict) {
    case OnlineMatch::PollVerdict::TakeTurn:
      // takeTurn clears pollInFlight itself once the turn is set up.
      takeTurn(poll);
      break;
    case OnlineMatch::PollVerdict::Forfeit:
      // Polling ends with the forfeit, so pollInFlight stays set.
      forfeit();
      break;
    default:
      pollInFlight = false;
      break;
  }
}

void Game::takeTurn(const OnlineMatch::Poll& poll) {
  // Kept for sendMakeMovement, which sends this number along with the player's next move.
  currentTurn = poll.currentTurn;
  // A player who paused while the poll was out finds the turn when resuming.
  if (gameState == STATE_PAUSED && ui) {
    ui->savedState = STATE_AWAITING_MOVE;
  } else {
    gameState = STATE_AWAITING_MOVE;
  }

  if (poll.readMoves) {
    // Only empty cells take a move, so moves already on the board are not shown again.
    for (const auto& element : poll.moves) {
      for (const OnlineMatch::Move& move : element) {
        // The piece is worked out per move and not taken from currentPiece, since the list can
        // hold moves of both players.
        const int piece = OnlineMatch::pieceOf(move, match.playerId1);
        if (!BoardRules::place(board, move.column, move.row, piece)) continue;
        if (piece == X_PIECE) {
          gridCells[move.column][move.row]->showX();
        } else {
          gridCells[move.column][move.row]->showO();
        }
      }
    }
    // Just the last entry of the list starts a win check: with three entries, the moves of the
    // third. That is enough because CheckOpponentWin sweeps the whole board, including the pieces
    // placed from earlier entries.
    if (!poll.moves.empty()) {
      for (const OnlineMatch::Move& move : poll.moves.back()) {
        const int piece = OnlineMatch::pieceOf(move, match.playerId1);
        // Plain copies are captured, because move refers into the poll, which is gone by the time
        // the pause ends.
        const int column = move.column;
        const int row = move.row;
        gridNode->runAction(engine::sequence(engine::fadeIn(kPlacingDelay),
                                             engine::callback([this, piece, column, row] {
                                               CheckOpponentWin(piece, column, row);
                                             })));
      }
    }
  }

  // The opponent's countdown must stop before timerCount is refilled, or both timers would count
  // the same number down.
  unschedule(kOpponentTimer);
  const float interval = engine::settings().getFloat("delay4MyTimer", kDefaultDelay4MyTimer);
  const int limit = engine::settings().getInteger("myTimerLimit", kDefaultMyTimerLimit);
  if (ui) ui->showMyTurnTextMessage(limit);
  timerCount = limit;
  schedule(
      kMyTimer, [this](float elapsed) { updateMyTimer(elapsed); }, interval);
  // Ticks may poll again, yet none is sent until endCheck has put the state back to
  // STATE_OPPONENT_TURN.
  pollInFlight = false;
}

void Game::CheckOpponentWin(int piece, int column, int row) {
  // Several checks can be waiting at once, one for each move in the last entry; when one has ended
  // the match, the rest stop here and do not show the result twice.
  if (gameMode != MODE_TWO_PLAYERS_ONLINE || isGameOverState(gameState)) return;
  // The state is left as it is unless a line or a full board ends the match: the player may
  // have placed (or paused) within the 0.5 s, and handing the turn back here would let a
  // second piece in.
  if (piece == X_PIECE) {
    // The piece that has just moved is swept first, and the other side is looked at only if that
    // gave no win, so a later sweep cannot replace the mover's result.
    sweep(X_PIECE);
    if (gameState != STATE_X_WON) sweep(O_PIECE);
  } else if (piece == O_PIECE) {
    sweep(O_PIECE);
    if (gameState != STATE_O_WON) sweep(X_PIECE);
  }
  if (boardFull() && gameState != STATE_X_WON && gameState != STATE_O_WON) gameState = STATE_DRAW;
  if (gameState == STATE_DRAW || gameState == STATE_O_WON || gameState == STATE_X_WON) {
    unschedule(kPollTimer);
    if (ui) ui->showGameOver(this, resultCode(gameState));
  }
  engine::trace("%d", stateNumber(gameState));
}

// --- online: timers -------------------------------------------------------------------------

void Game::updateMyTimer(float) {
  // While the game is paused, a piece is being placed or the match is over, the tick ends here and
  // timerCount stands still.
  if (gameState != STATE_AWAITING_MOVE) return;
  if (!OnlineMatch::tickRunsOut(timerCount)) {
    if (ui) ui->showTimerText(std::to_string(timerCount));
    return;
  }
  // When the time is up, a random cell is played for the player. It goes through placeLocalPiece,
  // so the server is told and the win check follows just as after a tap.
  randomMove();
  if (ui) ui->showTimerText(std::to_string(timerCount));
}

void Game::randomMove() {
  // Without this test the loop below would never end on a full board. With a single free cell it
  // takes nine draws on average.
  if (boardFull()) return;
  int column = 0;
  int row = 0;
  do {
    column = engine::random().uniformInt(0, 2);
    row = engine::random().uniformInt(0, 2);
  } while (board[column][row] != EMPTY_PIECE);
  placeLocalPiece(column, row);
}

void Game::updateOpponentTimer(float) {
  // opponentLeft keeps the forfeit from being declared a second time, and a paused game does not
  // count against the opponent.
  if (gameState != STATE_OPPONENT_TURN || opponentLeft) return;
  if (!OnlineMatch::tickRunsOut(timerCount)) {
    if (ui) ui->showTimerText(std::to_string(timerCount));
    return;
  }
  forfeit();
  if (ui) ui->showTimerText("0");
}

// Reached both from a poll's verdict and from the opponent's countdown running out. The game-over
// state set here makes an answer still on its way have no effect.
void Game::forfeit() {
  opponentLeft = true;
  gameState = OnlineMatch::forfeitState(match.isInitiator);
  // This may run from inside that very timer's callback, so unschedule has to cope with removing
  // the timer that is firing.
  unschedule(kOpponentTimer);
  unschedule(kPollTimer);
  if (ui) {
    ui->showLeaveGame(this);
    ui->showTextMessage(kOpponentLeftText);
  }
}
