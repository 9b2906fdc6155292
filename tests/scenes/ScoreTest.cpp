// The score table against a scripted server: one request at the start, one row per entry in
// order and verbatim, an empty list after every kind of failure, and nothing done by an
// answer that comes after the scene was left.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptedServerSceneTest.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/ScrollView.h"
#include "net/HTTPClient.h"
#include "scenes/Score.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

namespace {

using velmora::test::CannedResponse;
using velmora::test::ScriptedHttpServer;

// Runs the score screen against canned server answers and reads the result back from its scroll
// view. A test queues an answer, calls open() to create and run the screen, advances the engine so
// that the answer is handled, then looks at rows(). The answer is queued before open() because the
// screen sends its request at the start. score_ merely borrows the scene, which the scene manager
// owns once it runs, so it must not be used after an engine restart or a finished change of scene.
class ScoreTest : public ScriptedServerSceneTest {
 protected:
  void startEngine() override {
    // Cleared first, because the fresh engine no longer runs the scene it points to.
    score_ = nullptr;
    ScriptedServerSceneTest::startEngine();
  }
  void open() { score_ = runScene(Score::createScene()); }
  engine::Node* node(const char* name) const { return sceneNode(score_, name); }
  engine::ScrollView* list() const { return dynamic_cast<engine::ScrollView*>(node("scrollview")); }
  // One entry per child of the list, in list order; a child that is not a button gives a null
  // entry, not a shorter vector.
  std::vector<engine::Button*> rows() const { return listItems(list()); }

  Score* score_ = nullptr;
};

TEST_F(ScoreTest, RowsFollowTheAnswerInOrderVerbatimAndStackedWithoutGaps) {
  const std::vector<std::string> texts = {"alice        12 won  3 lost", "  bob <3 \"quoted\" \\ ",
                                          "zoë ★ 0"};
  server_.enqueue(CannedResponse::json(
      R"({"scores":[{"score":"alice        12 won  3 lost"},{"score":"  bob <3 \"quoted\" \\ "},)"
      R"({"score":"zo\u00eb ★ 0","extra":1}]})"));
  open();
  engine::advance(0.2);  // the frames wait for the exchange on the wire, then hand the answer over
  EXPECT_EQ(server_.requests().at(0).params, R"({"command":"getScore","parameters":{}})");

  const auto buttons = rows();
  ASSERT_EQ(buttons.size(), texts.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(buttons[i], nullptr);
    EXPECT_EQ(buttons[i]->name(), "score" + std::to_string(i));
    EXPECT_EQ(buttons[i]->titleText(), texts[i]);
    EXPECT_EQ(buttons[i]->contentSize(), engine::Size(750, 50));
    EXPECT_EQ(buttons[i]->titleFontSize(), 18);
    EXPECT_EQ(buttons[i]->titleColor(), engine::Color::black());
    EXPECT_TRUE(buttons[i]->isScale9Enabled());
    EXPECT_EQ(buttons[i]->normalImage(), "res/Default/Button_Normal.png");
    EXPECT_EQ(buttons[i]->pressedImage(), "res/Default/Button_Press.png");
    EXPECT_EQ(buttons[i]->disabledImage(), "res/Default/Button_Disable.png");
    if (i > 0) {
      const engine::Rect above = buttons[i - 1]->worldBoundingBox();
      const engine::Rect row = buttons[i]->worldBoundingBox();
      // y grows upwards, so the top edge of row i meets the bottom edge of row i - 1.
      EXPECT_FLOAT_EQ(row.maxY(), above.minY()) << "directly under the row above";
      EXPECT_FLOAT_EQ(row.origin.x, above.origin.x);
    }
  }

  // The rows only display: pressing one runs nothing and sends nothing.
  buttons[0]->click();
  engine::advance(0.5);
  EXPECT_EQ(engine::sceneManager().runningScene()->className(), "Score");
  EXPECT_EQ(rows().size(), texts.size());
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ScoreTest, EveryFailureLeavesAnEmptyList) {
  struct Case {
    const char* what;
    CannedResponse answer;
  };
  // In the last two cases the first row is valid, yet it must not appear: one bad row empties the
  // whole list.
  const Case cases[] = {
      {"empty table", CannedResponse::json(R"({"scores":[]})")},
      {"no answer", CannedResponse::truncate()},
      {"status 500 with rows", CannedResponse::json(R"({"scores":[{"score":"a"}]})", 500)},
      {"body not JSON", CannedResponse::plain(200, "scores: a")},
      {"refusal next to rows",
       CannedResponse::json(R"({"error_message":"No.","scores":[{"score":"a"}]})")},
      {"no scores", CannedResponse::json("{}")},
      {"scores not an array", CannedResponse::json(R"({"scores":{"score":"a"}})")},
      {"a row that is not text", CannedResponse::json(R"({"scores":[{"score":"a"},{"score":5}]})")},
      {"a row without its text", CannedResponse::json(R"({"scores":[{"score":"a"},{}]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    server_.enqueue(c.answer);
    // The server outlives the engine restarts and its count keeps growing, so each case waits for
    // one request more than it found.
    const std::size_t before = server_.requestCount();
    open();
    // Whatever the list held before the answer goes with it.
    list()->addChild(std::make_unique<engine::Node>());
    ASSERT_TRUE(server_.waitForRequests(before + 1));
    engine::advance(0.2);
    // Non-button children count as well, so an empty result means that the list holds no node at
    // all.
    EXPECT_TRUE(rows().empty());
  }
}

TEST_F(ScoreTest, AnswerAfterLeavingTouchesNothing) {
  server_.enqueue(CannedResponse::json(R"({"scores":[{"score":"late row"}]})")
                      .after(std::chrono::milliseconds(300)));
  open();
  ASSERT_TRUE(dynamic_cast<engine::Button*>(node("returnButton"))->click());
  engine::advance(1.0 / 60);  // the answer arrives while the left scene is still on screen
  EXPECT_TRUE(rows().empty());
  ASSERT_TRUE(engine::advanceUntil(
      5, [] { return !engine::sceneManager().inTransition(); }, false));
  // The transition is over and the score scene has been replaced, so the pointer is dropped.
  score_ = nullptr;
  engine::Scene* next = engine::sceneManager().runningScene();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->className(), "MainMenu");
  engine::advance(0.5);
  // The same object, not just another MainMenu: the late answer started no further change of
  // scene.
  EXPECT_EQ(next, engine::sceneManager().runningScene());
}

}  // namespace
