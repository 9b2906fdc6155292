// The lobby against a scripted server: the load at creation and the reload timer, at most one
// load out at a time, the list rebuilt from each answer, the failure texts, and leaving by its
// three ways with a load still on its way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedServerSceneTest.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/Settings.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "net/HTTPClient.h"
#include "scenes/OnlinePlayers.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

namespace {

using velmora::test::CannedResponse;
using velmora::test::RecordedRequest;
using velmora::test::ScriptedHttpServer;

// The j in the raw string's delimiter is needed because the first title ends in a parenthesis
// followed by a quote, which would close a plain raw string. The second title has outer spaces,
// quotes, markup and a non-ASCII character, all of which must reach the button unchanged.
const char* const kTwoGames =
    R"j({"opponents":[{"id_game":11,"score1":"alice  (3 won, 1 lost)"},{"id_game":12,"score1":" bob \"the\" <b>★</b> "}]})j";
// Shares neither id nor title with kTwoGames, so a list that was added to instead of rebuilt is
// easy to tell.
const char* const kOneGame = R"({"opponents":[{"id_game":21,"score1":"carol"}]})";

// lobby_ is a plain pointer to a scene the engine owns. It is set by open() and cleared on a
// restart and after a scene change, and the helpers that look up nodes need it to be set.
class OnlinePlayersTest : public ScriptedServerSceneTest {
 protected:
  void startEngine() override {
    lobby_ = nullptr;
    ScriptedServerSceneTest::startEngine();
  }
  void open(const std::string& playerId = "7") {
    lobby_ = runScene(OnlinePlayers::createScene(playerId));
  }

  engine::Node* node(const char* name) const { return sceneNode(lobby_, name); }
  engine::Button* button(const char* name) const {
    return dynamic_cast<engine::Button*>(node(name));
  }
  engine::ScrollView* list() const { return dynamic_cast<engine::ScrollView*>(node("scrollview")); }
  std::string result() const { return dynamic_cast<engine::Label*>(node("resultLabel"))->text(); }
  std::vector<engine::Button*> items() const { return listItems(list()); }
  std::vector<std::string> titles() const {
    std::vector<std::string> texts;
    // An entry that is not a button becomes a placeholder text, so the comparison fails with a
    // readable list instead of a null dereference.
    for (engine::Button* b : items()) texts.push_back(b ? b->titleText() : "(not a button)");
    return texts;
  }
  // Reads the lobby's own flag through its automation value. Any value but "1", and a missing one,
  // counts as not loading.
  bool loading() const {
    return lobby_->automationValue("loadingOpponents") == std::optional<std::string>("1");
  }
  // Frames until the load that is out has been answered.
  void awaitAnswer() {
    ASSERT_TRUE(engine::advanceUntil(
        30, [&] { return !loading(); }, false));
  }
  // Waits for the fade to end and then forgets the lobby, so checks on its list or texts have to
  // come before this call.
  void awaitNextScene() {
    ASSERT_TRUE(engine::advanceUntil(
        5, [] { return !engine::sceneManager().inTransition(); }, false));
    lobby_ = nullptr;
  }
  static engine::Scene* running() { return engine::sceneManager().runningScene(); }

  OnlinePlayers* lobby_ = nullptr;
};

TEST_F(OnlinePlayersTest, LoadsAtCreationThenEveryIntervalFromTheSettings) {
  struct Case {
    const char* what;
    std::optional<float> setting;
    double interval;
  };
  const Case cases[] = {{"no setting: 2 s", std::nullopt, 2.0}, {"stored 0.5 s", 0.5f, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    // Set before open(), since the lobby takes its reload interval from the settings when it is
    // created.
    if (c.setting) engine::settings().setFloat("delayLoadOpponentList", *c.setting);
    const std::size_t before = requestsFor("getOpponents").size();
    server_.setDefaultResponse(CannedResponse::json(R"({"opponents":[]})"));
    open("42");
    // The request travels on its own time, so the test waits for the server to have it before
    // reading the last one recorded.
    ASSERT_TRUE(server_.waitForRequests(before + 1))
        << "the first load goes out while the lobby is created";
    EXPECT_EQ(requestsFor("getOpponents").back().params,
              R"({"command":"getOpponents","parameters":{"playerId":"42"}})");
    // For 2 s the checks fall at 1.9, 2.1 and 4.1 s, for 0.5 s at 0.4, 0.6 and 1.1 s: just before
    // the first reload, just after it, and just after the second.
    engine::advance(c.interval - 0.1);
    EXPECT_EQ(requestsFor("getOpponents").size(), before + 1);
    engine::advance(0.2);
    EXPECT_EQ(requestsFor("getOpponents").size(), before + 2);
    engine::advance(c.interval);
    EXPECT_EQ(requestsFor("getOpponents").size(), before + 3);
  }
}

TEST_F(OnlinePlayersTest, EachAnswerRebuildsTheListFromScratch) {
  // Answers are used up in this order, one for each load: the one at creation and then one for
  // each click on refresh.
  server_.enqueue(CannedResponse::json(kTwoGames));
  server_.enqueue(CannedResponse::json(kOneGame));
  server_.enqueue(CannedResponse::json(R"({"opponents":[]})"));
  open();
  awaitAnswer();
  ASSERT_EQ(titles(),
            (std::vector<std::string>{"alice  (3 won, 1 lost)", " bob \"the\" <b>★</b> "}));
  // These pointers hold until the next load, which replaces the buttons.
  const auto buttons = items();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buttons[i]->name(), "opponent" + std::to_string(i));
    EXPECT_EQ(buttons[i]->contentSize(), engine::Size(300, 50));
    EXPECT_EQ(buttons[i]->titleFontSize(), 18);
    EXPECT_EQ(buttons[i]->titleColor(), engine::Color::black());
    EXPECT_TRUE(buttons[i]->isScale9Enabled());
    EXPECT_EQ(buttons[i]->normalImage(), "res/Default/Button_Normal.png");
    EXPECT_EQ(buttons[i]->pressedImage(), "res/Default/Button_Press.png");
    EXPECT_EQ(buttons[i]->disabledImage(), "res/Default/Button_Disable.png");
  }
  // The name carries the position in the list and the user data the game's id, so the button at
  // position 0 stands for game 11.
  EXPECT_EQ(buttons[0]->userData(), 11);
  EXPECT_EQ(buttons[1]->userData(), 12);
  // The y axis points up, so the lower entry has the smaller y.
  EXPECT_LT(buttons[1]->worldBoundingBox().origin.y, buttons[0]->worldBoundingBox().origin.y)
      << "the second game goes under the first";

  ASSERT_TRUE(button("refreshButton")->click());
  awaitAnswer();
  EXPECT_EQ(titles(), std::vector<std::string>{"carol"});
  EXPECT_EQ(items().at(0)->name(), "opponent0");
  EXPECT_EQ(items().at(0)->userData(), 21);

  ASSERT_TRUE(button("refreshButton")->click());
  awaitAnswer();
  EXPECT_TRUE(items().empty());
  // An empty array is a valid answer and leaves no failure text, unlike the answer without
  // "opponents" in the test below.
  EXPECT_EQ(result(), "");
}

TEST_F(OnlinePlayersTest, FailuresEmptyTheListShowTheirTextAndTheTextOutlivesALaterSuccess) {
  struct Case {
    const char* what;
    CannedResponse answer;
    const char* text;
  };
  // The body is judged before the status: a 500 that is not JSON gives the JSON text, while a 503
  // with a well-formed list gives the general one and its game is not shown. In the case with a
  // game id as text the first entry is valid, yet the list must end up empty.
  const Case cases[] = {
      {"no answer", CannedResponse::truncate(), "An error has ocurred."},
      {"status 500, body not JSON", CannedResponse::plain(500, "Internal Server Error"),
       "Json has errors!!!"},
      {"status 200, body not JSON", CannedResponse::plain(200, "<html>"), "Json has errors!!!"},
      {"status 503 with a JSON body", CannedResponse::json(kOneGame, 503), "An error has ocurred."},
      {"refusal", CannedResponse::json(R"({"error_message":"Unknown player."})"),
       "Unknown player."},
      {"refusal that is not text", CannedResponse::json(R"({"error_message":[]})"),
       "Json has errors!!!"},
      {"no opponents", CannedResponse::json("{}"), "Json has errors!!!"},
      {"opponents not an array", CannedResponse::json(R"({"opponents":{"id_game":1}})"),
       "Json has errors!!!"},
      {"a game id as text",
       CannedResponse::json(
           R"({"opponents":[{"id_game":1,"score1":"a"},{"id_game":"2","score1":"b"}]})"),
       "Json has errors!!!"},
      {"a missing title", CannedResponse::json(R"({"opponents":[{"id_game":1}]})"),
       "Json has errors!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    // Success, failure, success: the first fills the list so that its emptying can be seen, and
    // the last shows that loading recovers.
    server_.enqueue(CannedResponse::json(kOneGame));
    server_.enqueue(c.answer);
    server_.enqueue(CannedResponse::json(kTwoGames));
    open();
    awaitAnswer();
    ASSERT_EQ(items().size(), 1u);

    ASSERT_TRUE(button("refreshButton")->click());
    awaitAnswer();
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(result(), c.text);
    // A load disables the list, so a failure has to enable it again or the next games could not be
    // tapped.
    EXPECT_TRUE(list()->isEnabled());

    ASSERT_TRUE(button("refreshButton")->click());
    awaitAnswer();
    EXPECT_EQ(items().size(), 2u);
    EXPECT_EQ(result(), c.text) << "a success does not clear the last failure";
  }
}

TEST_F(OnlinePlayersTest, OneLoadAtATimeAndTheListTakesNoTouchesMeanwhile) {
  server_.enqueue(CannedResponse::json(kTwoGames));
  server_.enqueue(CannedResponse::json(kOneGame).after(std::chrono::milliseconds(200)));
  open();
  EXPECT_TRUE(loading());
  EXPECT_FALSE(list()->isEnabled());
  // The click is accepted although a load is out; it just sends nothing. The direct call below is
  // held to the same rule.
  EXPECT_TRUE(button("refreshButton")->click());
  lobby_->updateOpponentsList(0);
  awaitAnswer();
  // A second request would also have taken the next scripted answer, so the two games checked
  // below confirm the count.
  EXPECT_EQ(requestsFor("getOpponents").size(), 1u) << "nothing more is sent while a load is out";
  ASSERT_EQ(items().size(), 2u);
  EXPECT_TRUE(items()[0]->canTakeTouches());

  ASSERT_TRUE(button("refreshButton")->click());
  EXPECT_TRUE(loading());
  // The button is asked itself, because disabling the list around it must be enough to stop a tap
  // on a game.
  EXPECT_FALSE(items()[0]->canTakeTouches());
  EXPECT_FALSE(items()[0]->click()) << "a listed game cannot be joined while the list reloads";
  EXPECT_TRUE(button("refreshButton")->click());
  awaitAnswer();
  EXPECT_EQ(requestsFor("getOpponents").size(), 2u);
  EXPECT_EQ(running()->className(), "OnlinePlayers");
  EXPECT_EQ(titles(), std::vector<std::string>{"carol"});
  EXPECT_TRUE(items()[0]->canTakeTouches());
}

TEST_F(OnlinePlayersTest, JoiningHandsTheGameIdAndOwnIdToTheJoiningSide) {
  server_.enqueue(CannedResponse::json(kTwoGames));
  open("7");
  awaitAnswer();
  ASSERT_EQ(items().size(), 2u);
  // The second entry is used because its id, 12, can be confused neither with its position, 1, nor
  // with the first game's id.
  ASSERT_TRUE(items()[1]->click());
  awaitNextScene();
  ASSERT_EQ(running()->className(), "Game");
  EXPECT_EQ(running()->automationValue("gameId"), std::optional<std::string>("12"));
  EXPECT_EQ(running()->automationValue("playerId2"), std::optional<std::string>("7"));
  // Two in all: the lobby's load and the startGame sent by the new scene.
  ASSERT_TRUE(server_.waitForRequests(2));
  const auto start = requestsFor("startGame");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].params,
            R"({"command":"startGame","parameters":{"gameId":"12","playerId":"7"}})");
  // Longer than the default reload interval of 2 s, so a timer that outlived the lobby would have
  // sent a request.
  engine::advance(3);
  EXPECT_EQ(requestsFor("getOpponents").size(), 1u) << "the reload stops with the lobby";
}

// Leaving while a load is out: the late answer reaches neither the left lobby (still on screen
// for the first half of the fade) nor the next scene. The list takes no taps during a load, so
// the join is made by calling its handler with the listed button, as a tap would.
TEST_F(OnlinePlayersTest, LateAnswerAfterLeavingIsDropped) {
  // A null command means that nothing is checked about what the next scene sends.
  struct Case {
    const char* what;
    const char* exit;  // nullptr: join the listed game
    const char* next;
    const char* command;  // what the next scene sends first, if anything
    const char* params;
  };
  const Case cases[] = {
      {"join", nullptr, "Game", "startGame",
       R"({"command":"startGame","parameters":{"gameId":"21","playerId":"7"}})"},
      {"create a game", "createGameButton", "Game", "createGame",
       R"({"command":"createGame","parameters":{"playerId":"7"}})"},
      {"go back", "returnButton", "MainMenu", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    server_.enqueue(CannedResponse::json(kOneGame));
    server_.enqueue(
        CannedResponse::json(R"({"error_message":"late"})").after(std::chrono::milliseconds(300)));
    open("7");
    awaitAnswer();
    ASSERT_EQ(items().size(), 1u);
    // Counted before the refresh, so the load left hanging makes it sent + 1, and the total must
    // stay there to the end.
    const std::size_t sent = requestsFor("getOpponents").size();

    ASSERT_TRUE(button("refreshButton")->click());
    if (c.exit) {
      ASSERT_TRUE(button(c.exit)->click());
    } else {
      lobby_->selectOpponentCallback(items()[0]);
    }
    ASSERT_TRUE(engine::sceneManager().inTransition());
    engine::advance(1.0 / 60);  // the late answer is handled in this frame
    EXPECT_EQ(requestsFor("getOpponents").size(), sent + 1);
    // Had the lobby handled the late refusal, the list would be empty and the result would read
    // "late".
    EXPECT_EQ(titles(), std::vector<std::string>{"carol"}) << "the left lobby's list was rebuilt";
    EXPECT_EQ(result(), "");
    // The flag is still set because the answer that would have cleared it was dropped.
    EXPECT_TRUE(loading());

    awaitNextScene();
    ASSERT_EQ(running()->className(), c.next);
    if (c.command) {
      // The next scene may send its command some frames after the fade, so the test polls for it
      // before comparing the parameters.
      ASSERT_TRUE(engine::advanceUntil(
          5, [&] { return !requestsFor(c.command).empty(); }, false));
      EXPECT_EQ(requestsFor(c.command).back().params, c.params);
    }
    engine::advance(3);
    EXPECT_EQ(requestsFor("getOpponents").size(), sent + 1) << "the reload stops with the lobby";
  }
}

}  // namespace
