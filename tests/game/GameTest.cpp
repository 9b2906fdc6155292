// The game scene on the real scene file in the local modes: cells and their rectangles, taps
// that place and taps that do not, turns, lines, draws, the computer's answer, the overlay's
// pause toggle, the end panel's timing, retry and the desktop keys.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "GameFixture.h"
#include "engine/automation/ScriptRunner.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/Random.h"
#include "engine/ui/Button.h"
#include "engine/ui/Keyboard.h"
#include "engine/ui/Label.h"
#include "game/Game.h"
#include "game/ScreenKit.h"
#include "game/UI.h"
#include "support/TempDir.h"

namespace {

using velmora::test::GameFixture;

// A seed of the shared random source whose first draw from 0 to 10 has the given parity.
std::uint32_t seedDrawing(bool even) {
  // The search has no upper bound: it ends at the first seed, counted from 1, whose replayed draw
  // has the wanted parity. The replay matches the game only while the game's own first draw after
  // seeding is also uniformInt(0, 10). A different range, or another draw made before it, would
  // break the tests that need a certain first player.
  for (std::uint32_t seed = 1;; ++seed) {
    engine::Random replay;
    replay.seed(seed);
    // An even draw means X begins, so localGameXFirst asks for true. Of the eleven values 0 to 10,
    // six are even.
    if ((replay.uniformInt(0, 10) % 2 == 0) == even) return seed;
  }
}

// Two boxes share some area (touching edges do not).
bool overlap(const engine::Rect& a, const engine::Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Panel positions are compared with a tolerance of less than half a unit on each axis, as a
// finished movement need not land on the exact float.
bool near(engine::Vec2 a, engine::Vec2 b) {
  return std::abs(a.x - b.x) < 0.5f && std::abs(a.y - b.y) < 0.5f;
}

class GameTest : public GameFixture {
 protected:
  // Two players on one device with X to begin.
  Game* localGameXFirst() {
    engine::random().seed(seedDrawing(true));
    Game* game = run(Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route()));
    EXPECT_EQ(game->currentPiece(), X_PIECE);
    return game;
  }
  static void playAll(const Game* game, std::initializer_list<std::pair<int, int>> moves) {
    for (const auto& [column, row] : moves) play(game, column, row);
  }
};

TEST_F(GameTest, StartsWithHiddenPiecesAndCellRectanglesThatDivideTheGrid) {
  Game* game = localGameXFirst();
  EXPECT_EQ(game->className(), "Game");
  EXPECT_EQ(value(game, "gameState"), "98");
  EXPECT_EQ(value(game, "board"), ".........");
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      for (const char* sprite : GridCell::kSpriteNames) EXPECT_FALSE(visible(game, c, r, sprite));

  const engine::Rect box = game->gridNode()->boundingBox();
  const float w = box.size.width / 3;
  const float h = box.size.height / 3;
  EXPECT_EQ(game->cellRects()[0][0], engine::Rect(box.minX(), box.minY(), w, h));
  EXPECT_EQ(game->cellRects()[2][1], engine::Rect(box.minX() + w + w, box.minY() + h, w, h));
  EXPECT_EQ(game->cellRects()[0][0].maxX(), game->cellRects()[1][0].minX())
      << "neighbours share edges";
  // elementButton0 is the bottom-left cell and elementButton8 the top-right one: each cell node
  // lies inside its own rectangle.
  for (int n = 0; n < 9; ++n) {
    const engine::Node* cell =
        game->sceneRoot()->getChildByName("elementButton" + std::to_string(n));
    const engine::Rect& rect = game->cellRects()[n % 3][n / 3];
    EXPECT_TRUE(rect.containsPoint({cell->boundingBox().midX(), cell->boundingBox().midY()})) << n;
  }
  EXPECT_EQ(game->automationValue("gameId"), std::nullopt) << "online values only online";
}

TEST_F(GameTest, TapsThatPlaceNothing) {
  struct Case {
    const char* name;
    std::function<void(Game*)> before;
    std::function<void(Game*)> tap;
    const char* board;
  };
  const Case cases[] = {
      {"outside the board", [](Game*) {},
       [](Game*) {
         tap({60, 60});
       },
       "........."},
      {"on an occupied cell", [](Game* g) { play(g, 1, 1); }, [](Game* g) { tapCell(g, 1, 1); },
       "....X...."},
      {"during the 0.5 s after a move",
       [](Game* g) {
         tapCell(g, 0, 0);
         engine::advance(0.25);
       },
       [](Game* g) { tapCell(g, 1, 0); }, "X........"},
      {"while paused", [](Game* g) { g->ui()->pauseButton->click(); },
       [](Game* g) { tapCell(g, 2, 2); }, "........."},
      {"after the end",
       [](Game* g) {
         playAll(g, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}});
       },
       [](Game* g) { tapCell(g, 2, 2); }, "XXXOO...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetWith({});
    Game* game = localGameXFirst();
    c.before(game);
    const GameState state = game->gameState();
    const int piece = game->currentPiece();
    c.tap(game);
    engine::advance(0.6);
    EXPECT_EQ(value(game, "board"), c.board);
    if (state != STATE_PLACING) {
      EXPECT_EQ(game->gameState(), state);
      EXPECT_EQ(game->currentPiece(), piece);
    }
  }
}

TEST_F(GameTest, ATapOnASharedEdgeGoesToTheFirstEmptyCellInVisitingOrder) {
  Game* game = localGameXFirst();
  const engine::Rect& cell = game->cellRects()[0][0];
  // The corner shared by (0,0), (0,1), (1,0) and (1,1): visited column by column, row by row.
  const engine::Vec2 corner = game->sceneRoot()->toWorld({cell.maxX(), cell.maxY()});
  const char* expected[] = {"X........", "X..O.....", "XX.O.....", "XX.OO...."};
  for (const char* board : expected) {
    tap(corner);
    engine::advance(0.6);
    EXPECT_EQ(value(game, "board"), board);
  }
}

TEST_F(GameTest, ANinthPieceCompletingTwoLinesWinsAndHighlightsBoth) {
  Game* game = localGameXFirst();
  testing::internal::CaptureStdout();
  playAll(game, {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1}, {1, 2}, {0, 2}, {2, 2}, {0, 0}});
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(game->gameState(), STATE_X_WON);
  EXPECT_EQ(trace, "98\n98\n98\n98\n98\n98\n98\n98\n100\n");
  // The bottom row and the left column.
  for (const auto& [c, r] : {std::pair{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}}) {
    EXPECT_TRUE(visible(game, c, r, "xWinSprite")) << c << "," << r;
    EXPECT_FALSE(visible(game, c, r, "xSprite")) << c << "," << r;
  }
  EXPECT_FALSE(visible(game, 1, 1, "oWinSprite"));
  EXPECT_TRUE(visible(game, 1, 1, "oSprite"));
}

TEST_F(GameTest, AFullBoardWithoutALineIsADraw) {
  Game* game = localGameXFirst();
  playAll(game, {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 2}});
  EXPECT_EQ(game->gameState(), STATE_DRAW);
  EXPECT_EQ(value(game, "board"), "XOXXOOOXX");
  EXPECT_FALSE(game->ui()->resumeButton->isVisible()) << "the end panel is on its way";
}

TEST_F(GameTest, OWinsAsTheSecondLocalPlayer) {
  engine::random().seed(seedDrawing(false));
  Game* game = run(Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route()));
  ASSERT_EQ(game->currentPiece(), O_PIECE);
  playAll(game, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}});
  EXPECT_EQ(game->gameState(), STATE_O_WON);
  EXPECT_TRUE(visible(game, 0, 2, "oWinSprite"));
  EXPECT_FALSE(visible(game, 0, 2, "oSprite"));
}

// The result line: what it says in each local mode, that it waits for the end panel's beat
// (the winning line is seen alone first), and that neither it nor the panel at rest covers
// the board's cells or each other.
TEST_F(GameTest, TheResultLineSaysHowTheGameEndedOnceTheWinningLineHasBeenSeen) {
  struct Case {
    const char* name;
    std::function<Game*()> start;
    std::initializer_list<std::pair<int, int>> moves;
    GameState state;
    const char* result;
  };
  const auto local = [this](bool xFirst) {
    return [this, xFirst] {
      engine::random().seed(seedDrawing(xFirst));
      return run(Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route()));
    };
  };
  const auto computer = [this] {
    return run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_MEDIUM), MainMenu::route()));
  };
  const Case cases[] = {
      {"X's line", local(true), {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}, STATE_X_WON, "X wins"},
      {"O's line", local(false), {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}}, STATE_O_WON, "O wins"},
      {"a full local board",
       local(true),
       {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 2}},
       STATE_DRAW,
       "Draw"},
      {"the player beats the computer",
       computer,
       {{0, 0}, {2, 2}, {2, 0}, {2, 1}},
       STATE_PLAYER_WON,
       "You win"},
      {"the computer's line", computer, {{0, 0}, {1, 0}, {0, 1}}, STATE_COMPUTER_WON, "You lose"},
      {"a full board against the computer",
       computer,
       {{0, 0}, {0, 1}, {2, 0}, {1, 2}, {2, 1}},
       STATE_DRAW,
       "Draw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetWith({});
    Game* game = c.start();
    auto* result = game->sceneRoot()->getChild<engine::Label>("resultLabel");
    auto* turn = game->sceneRoot()->getChild<engine::Label>("turnLabel");
    ASSERT_NE(result, nullptr);
    ASSERT_NE(turn, nullptr);
    EXPECT_FALSE(result->isVisible()) << "nothing to say before the end";
    for (const auto& [column, row] : c.moves) {
      tapCell(game, column, row);
      engine::advance(0.5);
    }
    ASSERT_EQ(game->gameState(), c.state);
    EXPECT_EQ(result->text(), c.result);
    EXPECT_FALSE(result->isVisible()) << "the winning line is seen alone first";
    EXPECT_FALSE(turn->isVisible()) << "nobody is to move any more";
    engine::advance(1.3);
    EXPECT_TRUE(result->isVisible()) << "said as the end panel sets off";
    engine::advance(1.5);
    ASSERT_TRUE(near(game->ui()->pauseMenu->position(), ScreenKit::GetScreenCenter()));
    const engine::Rect line = result->boundingBox();
    EXPECT_FALSE(overlap(line, game->ui()->pauseMenu->boundingBox()));
    EXPECT_FALSE(overlap(line, game->gridNode()->boundingBox()));
    EXPECT_FALSE(overlap(
        line, game->sceneRoot()->getChild<engine::Label>("textMessageLabel")->boundingBox()));
  }
}

TEST_F(GameTest, TheTurnLineSaysWhoMovesNextInALocalGameOnly) {
  for (const bool xFirst : {true, false}) {
    SCOPED_TRACE(xFirst ? "X begins" : "O begins");
    resetWith({});
    engine::random().seed(seedDrawing(xFirst));
    Game* game = run(Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route()));
    auto* turn = game->sceneRoot()->getChild<engine::Label>("turnLabel");
    const char* first = xFirst ? "X to move" : "O to move";
    const char* second = xFirst ? "O to move" : "X to move";
    EXPECT_TRUE(turn->isVisible());
    EXPECT_EQ(turn->text(), first);
    tapCell(game, 1, 1);
    engine::advance(0.25);
    EXPECT_EQ(turn->text(), first) << "the move is checked first";
    engine::advance(0.3);
    EXPECT_EQ(turn->text(), second);
    play(game, 0, 0);
    EXPECT_EQ(turn->text(), first);
  }

  // Against the computer the player always moves: nothing to say.
  resetWith({});
  Game* game = run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_EASY), MainMenu::route()));
  play(game, 1, 1);
  EXPECT_FALSE(game->sceneRoot()->getChild<engine::Label>("turnLabel")->isVisible());
}

TEST_F(GameTest, TheFirstLocalPlayerIsDrawnFromElevenValues) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    engine::Random replay;
    replay.seed(seed);
    const int expected = replay.uniformInt(0, 10) % 2 == 0 ? X_PIECE : O_PIECE;
    engine::random().seed(seed);
    auto game = Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route());
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->currentPiece(), expected) << "seed " << seed;
  }
}

TEST_F(GameTest, TheComputerAnswersHalfASecondAfterTheTap) {
  Game* game = run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_MEDIUM), MainMenu::route()));
  EXPECT_EQ(game->currentPiece(), X_PIECE);
  tapCell(game, 0, 0);
  EXPECT_TRUE(visible(game, 0, 0, "xSprite"));
  EXPECT_EQ(game->gameState(), STATE_PLACING);
  engine::advance(0.4);
  EXPECT_EQ(value(game, "board"), "X........");
  engine::advance(0.2);
  EXPECT_EQ(value(game, "board"), "X...O....");
  EXPECT_TRUE(visible(game, 1, 1, "oSprite"));
  EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
  EXPECT_EQ(game->currentPiece(), X_PIECE);
}

TEST_F(GameTest, TheUsersLineEndsTheGameAndTheComputerMovesNoMore) {
  Game* game = run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_MEDIUM), MainMenu::route()));
  playAll(game, {{0, 0}, {2, 2}, {2, 0}});
  EXPECT_EQ(value(game, "board"), "XOX.O.O.X");
  play(game, 2, 1);
  EXPECT_EQ(game->gameState(), STATE_PLAYER_WON);
  EXPECT_EQ(value(game, "board"), "XOX.OXO.X");
  EXPECT_TRUE(visible(game, 2, 1, "xWinSprite"));
}

TEST_F(GameTest, TheComputersLineEndsTheGame) {
  Game* game = run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_MEDIUM), MainMenu::route()));
  playAll(game, {{0, 0}, {1, 0}, {0, 1}});
  EXPECT_EQ(game->gameState(), STATE_COMPUTER_WON);
  for (const auto& [c, r] : {std::pair{2, 0}, {1, 1}, {0, 2}})
    EXPECT_TRUE(visible(game, c, r, "oWinSprite"));
}

TEST_F(GameTest, PauseAndResumeAreOneToggle) {
  Game* game = localGameXFirst();
  UI* ui = game->ui();
  const engine::Vec2 parked = ui->pauseMenu->position();
  EXPECT_TRUE(near(parked, ScreenKit::GetParkedPoint())) << "the scene file parks the panel";
  ui->pauseButton->click();
  EXPECT_EQ(game->gameState(), STATE_PAUSED);
  EXPECT_FALSE(ui->retryButton->isVisible());
  engine::advance(1.6);
  EXPECT_TRUE(near(ui->pauseMenu->position(), ScreenKit::GetScreenCenter()));
  ui->resumeButton->click();
  EXPECT_EQ(game->gameState(), STATE_AWAITING_MOVE);
  engine::advance(1.6);
  EXPECT_TRUE(near(ui->pauseMenu->position(), parked));
  EXPECT_FALSE(ui->retryButton->isVisible());
  EXPECT_TRUE(ui->resumeButton->isVisible());
}

TEST_F(GameTest, PauseDoesNothingWhilePlacingOrAfterTheEnd) {
  Game* game = localGameXFirst();
  tapCell(game, 0, 0);
  game->ui()->pauseButton->click();
  EXPECT_EQ(game->gameState(), STATE_PLACING);
  EXPECT_EQ(game->ui()->pauseMenu->runningActionCount(), 0u);
  EXPECT_TRUE(game->ui()->retryButton->isVisible());
  engine::advance(0.6);
  playAll(game, {{0, 1}, {1, 0}, {1, 1}, {2, 0}});
  ASSERT_EQ(game->gameState(), STATE_X_WON);
  EXPECT_TRUE(game->onKeyPressed(engine::KeyCode::Escape));
  EXPECT_EQ(game->gameState(), STATE_X_WON);
  EXPECT_TRUE(game->ui()->retryButton->isVisible());
}

TEST_F(GameTest, PausingAndResumingQuicklyRunsBothMovements) {
  Game* game = localGameXFirst();
  game->ui()->pauseButton->click();
  engine::advance(0.5);
  game->ui()->resumeButton->click();
  EXPECT_EQ(game->ui()->pauseMenu->runningActionCount(), 2u) << "the first movement is not stopped";
}

// The visible area and the pause panel's box as automation's dump gives them.
struct DumpedPanel {
  engine::Rect visible;
  engine::Rect panel;
};

DumpedPanel dumpPanel() {
  std::ostringstream out;
  engine::ScriptRunner runner(out, false);
  EXPECT_EQ(runner.runText("dump"), 0) << out.str();
  DumpedPanel dumped;
  std::istringstream lines(out.str());
  bool sawScene = false;
  bool sawPanel = false;
  for (std::string line; std::getline(lines, line);) {
    float x, y, w, h;
    if (std::sscanf(line.c_str(), "scene Game visible (%f, %f, %f, %f)", &x, &y, &w, &h) == 4) {
      dumped.visible = engine::Rect(x, y, w, h);
      sawScene = true;
    }
    const auto box = line.rfind("box (");
    if (line.find("\"pauseMenu\"") != std::string::npos && box != std::string::npos &&
        std::sscanf(line.c_str() + box, "box (%f, %f, %f, %f)", &x, &y, &w, &h) == 4) {
      dumped.panel = engine::Rect(x, y, w, h);
      sawPanel = true;
    }
  }
  EXPECT_TRUE(sawScene && sawPanel) << out.str();
  return dumped;
}

bool centredIn(const engine::Rect& box, const engine::Rect& area) {
  return near({box.midX(), box.midY()}, {area.midX(), area.midY()}) &&
         box.minX() >= area.minX() - 0.5f && box.maxX() <= area.maxX() + 0.5f &&
         box.minY() >= area.minY() - 0.5f && box.maxY() <= area.maxY() + 0.5f;
}

// The shapes a window or a phone turns to while the panel is out: wider, taller, upright.
const engine::Size kResizes[] = {{844, 390}, {390, 844}, {1280, 1024}, {2400, 1080}, {1280, 720}};

// The panel that a pause brought in is shown in the middle of whatever the frame shows after a
// resize, whether it had come to rest or was still on its way; resumed, it waits out of sight
// above the visible area of any shape.
TEST_F(GameTest, ThePausePanelFollowsTheFrameWhileItIsOut) {
  Game* game = localGameXFirst();
  UI* ui = game->ui();
  ui->pauseButton->click();
  engine::advance(2);
  for (const engine::Size frame : kResizes) {
    SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
    engine::sceneManager().setFrameSize(frame);
    const DumpedPanel dumped = dumpPanel();
    EXPECT_TRUE(centredIn(dumped.panel, dumped.visible));
  }

  // Resized on the way in: it comes to rest in the middle of the new shape.
  engine::sceneManager().setFrameSize({1280, 720});
  ui->resumeButton->click();
  engine::advance(2);
  ui->pauseButton->click();
  engine::advance(0.5);
  engine::sceneManager().setFrameSize({390, 844});
  engine::advance(1.5);
  EXPECT_EQ(game->gameState(), STATE_PAUSED);
  DumpedPanel dumped = dumpPanel();
  EXPECT_TRUE(centredIn(dumped.panel, dumped.visible));

  // Resumed on one shape, then turned to a taller one: still out of sight.
  engine::sceneManager().setFrameSize({844, 390});
  ui->resumeButton->click();
  engine::advance(2);
  for (const engine::Size frame : kResizes) {
    SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
    engine::sceneManager().setFrameSize(frame);
    dumped = dumpPanel();
    EXPECT_GE(dumped.panel.minY(), dumped.visible.maxY() - 0.5f);
  }
}

// The end panel too: a resize during its wait or its slide leaves it in the middle.
TEST_F(GameTest, TheEndPanelComesToTheMiddleOfTheFrameItEndsOn) {
  for (const double resizedAfter : {0.5, 2.0, 3.0}) {
    SCOPED_TRACE(resizedAfter);
    Game* game = localGameXFirst();
    engine::sceneManager().setFrameSize({1280, 720});
    playAll(game, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}});
    ASSERT_EQ(game->gameState(), STATE_X_WON);
    engine::advance(resizedAfter);
    engine::sceneManager().setFrameSize({844, 390});
    engine::advance(3);
    const DumpedPanel dumped = dumpPanel();
    EXPECT_TRUE(centredIn(dumped.panel, dumped.visible));
  }
}

TEST_F(GameTest, TheEndPanelWaitsThenSlidesToTheCentre) {
  Game* game = localGameXFirst();
  // A pause and resume first: the retry button stays hidden on the end panel.
  game->ui()->pauseButton->click();
  game->ui()->resumeButton->click();
  engine::advance(1.6);
  playAll(game, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  tapCell(game, 2, 0);
  ASSERT_TRUE(engine::advanceUntil(
      1.0, [&] { return game->gameState() == STATE_X_WON; }, false));
  const engine::Vec2 parked = game->ui()->pauseMenu->position();
  engine::advance(1.2);
  EXPECT_TRUE(near(game->ui()->pauseMenu->position(), parked)) << "still waiting at 1.2 s";
  engine::advance(0.15);
  EXPECT_FALSE(near(game->ui()->pauseMenu->position(), parked)) << "moving at 1.35 s";
  engine::advance(1.35);
  EXPECT_FALSE(near(game->ui()->pauseMenu->position(), ScreenKit::GetScreenCenter()))
      << "not yet at 2.7 s";
  engine::advance(0.1);
  EXPECT_TRUE(near(game->ui()->pauseMenu->position(), ScreenKit::GetScreenCenter()))
      << "rests at 2.8 s";
  EXPECT_FALSE(game->ui()->resumeButton->isVisible());
  EXPECT_FALSE(game->ui()->retryButton->isVisible());
  EXPECT_TRUE(game->ui()->homeButton->isVisible());
}

TEST_F(GameTest, RetryStartsAFreshGameOfTheSameKind) {
  Game* game = run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_HARD), MainMenu::route()));
  play(game, 0, 0);
  ASSERT_TRUE(game->ui()->retryButton->click());
  engine::advance(0.5);
  Game* next = runningGame();
  ASSERT_NE(next, nullptr);
  ASSERT_NE(next, game);
  EXPECT_EQ(next->gameMode(), MODE_ONE_PLAYER);
  EXPECT_EQ(next->difficulty(), DIFFICULTY_HARD);
  EXPECT_EQ(value(next, "board"), ".........");
  play(next, 1, 1);
  EXPECT_EQ(value(next, "board"), "....X...O") << "the hard answer to the centre";
}

// A stand-in for the main menu, to see which route a game took.
class RouteMarker : public engine::Scene {
 public:
  std::string className() const override { return "RouteMarker"; }
};

TEST_F(GameTest, AGameGoesHomeThroughTheRouteItWasHandedAndHandsItToTheNextGame) {
  int made = 0;
  MenuRoute route = [&made] {
    ++made;
    return std::unique_ptr<engine::Scene>(std::make_unique<RouteMarker>());
  };
  Game* game = run(Game::createScene(GameOptions::twoPlayersLocal(), route));
  game->ui()->Retry(nullptr);
  engine::advance(0.5);
  Game* next = runningGame();
  ASSERT_NE(next, nullptr);
  ASSERT_NE(next, game);
  EXPECT_EQ(next->gameMode(), MODE_TWO_PLAYERS_LOCAL);
  ASSERT_TRUE(next->ui()->homeButton->click());
  engine::advance(0.5);
  EXPECT_EQ(running()->className(), "RouteMarker");
  EXPECT_EQ(made, 1);

  // A game handed no route says so and stays.
  Game* lost = run(Game::createScene(GameOptions::onePlayer(DIFFICULTY_EASY), MenuRoute()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(lost->ui()->homeButton->click());
  engine::advance(0.5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no way back to the main menu"),
            std::string::npos);
  EXPECT_EQ(running(), lost);
}

TEST_F(GameTest, EachKindOfGameTakesItsValuesFromItsOwnNamedOptions) {
  // Each row states all the values, including the zeros, so that an id stored in the wrong member
  // shows up. Creating fills playerId1, joining fills playerId2, and a rematch puts the old game
  // into lastGameId while gameId stays 0.
  struct Case {
    const char* what;
    GameOptions options;
    GameMode mode;
    int difficulty, gameId, playerId1, playerId2, lastGameId;
    bool isInitiator;
  };
  const Case cases[] = {
      {"one player", GameOptions::onePlayer(DIFFICULTY_MEDIUM), MODE_ONE_PLAYER, 1, 0, 0, 0, 0,
       false},
      {"local", GameOptions::twoPlayersLocal(), MODE_TWO_PLAYERS_LOCAL, 0, 0, 0, 0, 0, false},
      {"create", GameOptions::createOnline(7), MODE_TWO_PLAYERS_ONLINE, 0, 0, 7, 0, 0, true},
      {"join", GameOptions::joinOnline(42, 8), MODE_TWO_PLAYERS_ONLINE, 0, 42, 0, 8, 0, false},
      {"rematch", GameOptions::rematchOnline(42, 7, 8), MODE_TWO_PLAYERS_ONLINE, 0, 0, 7, 8, 42,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MatchRecord& match = c.options.match();
    EXPECT_EQ(c.options.mode(), c.mode);
    EXPECT_EQ(c.options.difficulty(), c.difficulty);
    EXPECT_EQ(match.gameId, c.gameId);
    EXPECT_EQ(match.playerId1, c.playerId1);
    EXPECT_EQ(match.playerId2, c.playerId2);
    EXPECT_EQ(match.lastGameId, c.lastGameId);
    EXPECT_EQ(match.isInitiator, c.isInitiator);
  }
}

TEST_F(GameTest, TheHomeButtonGoesBackToTheMainMenu) {
  Game* game = localGameXFirst();
  ASSERT_TRUE(game->ui()->homeButton->click());
  engine::advance(0.5);
  EXPECT_EQ(engine::sceneManager().runningScene()->className(), "MainMenu");
}

TEST_F(GameTest, NumberKeysTapCellsLaidOutAsAKeypadAndEscapePauses) {
  Game* game = localGameXFirst();
  const std::pair<engine::KeyCode, const char*> steps[] = {
      {engine::KeyCode::Num1, "X........"}, {engine::KeyCode::Num3, "X.O......"},
      {engine::KeyCode::Num9, "X.O.....X"}, {engine::KeyCode::Num5, "X.O.O...X"},
      {engine::KeyCode::Num7, "X.O.O.X.X"}, {engine::KeyCode::Num7, "X.O.O.X.X"}};
  for (const auto& [key, board] : steps) {
    EXPECT_TRUE(engine::pressKey(key));
    engine::advance(0.6);
    EXPECT_EQ(value(game, "board"), board);
  }
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Num8));
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Num2)) << "refused while placing, still handled";
  engine::advance(0.6);
  EXPECT_EQ(value(game, "board"), "X.O.O.XOX");
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Escape));
  EXPECT_EQ(game->gameState(), STATE_PAUSED);
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Num2));
  engine::advance(0.6);
  EXPECT_EQ(value(game, "board"), "X.O.O.XOX") << "no piece while paused";
}

TEST_F(GameTest, ResultCodesOfTheGameOverStates) {
  const std::pair<GameState, int> codes[] = {{STATE_X_WON, 1},         {STATE_O_WON, 2},
                                             {STATE_DRAW, 0},          {STATE_PLAYER_WON, 1},
                                             {STATE_COMPUTER_WON, 2},  {STATE_PAUSED, 0},
                                             {STATE_AWAITING_MOVE, 0}, {STATE_OPPONENT_TURN, 0},
                                             {STATE_PLACING, 0},       {STATE_COMPUTER_TURN, 0}};
  for (const auto& [state, code] : codes)
    EXPECT_EQ(Game::resultCode(state), code) << stateNumber(state);
}

TEST_F(GameTest, AMissingSceneFileOrNodeFailsTheCreation) {
  velmora::test::TempDir assets("velmora-game-assets");
  // The current options are taken over and only the assets folder is changed, so the empty folder
  // is what makes the first creation fail.
  engine::Options options = engine::options();
  options.assetsDir = assets.path();
  engine::resetEngine(options);
  EXPECT_EQ(Game::createScene(GameOptions::twoPlayersLocal(), MainMenu::route()), nullptr);

  // The real file without its "timerLabel".
  std::string text =
      velmora::test::readFile(std::string(VELMORA_ASSETS_DIR) + "/creator/GameScene.json");
  const std::size_t at = text.find("\"timerLabel\"");
  ASSERT_NE(at, std::string::npos);
  // 12 is the length of the name with its two quotes. The text stays valid JSON, so the creation
  // fails on the node that cannot be found and not on parsing.
  text.replace(at, 12, "\"timerLabelX\"");
  std::filesystem::create_directories(assets / "creator");
  assets.write("creator/GameScene.json", text);
  EXPECT_EQ(Game::createScene(GameOptions::onePlayer(DIFFICULTY_EASY), MainMenu::route()), nullptr);
}

}  // namespace
