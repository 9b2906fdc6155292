// The main menu against a scripted game server on a loopback address of its own: what each
// of the eight buttons does, and the server status probe ("getDefinitions4OnlineMode"): when
// it goes out, what an answer enables and stores, and that a late answer after leaving the
// menu touches nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Settings.h"
#include "engine/services/Ads.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "game/Game.h"
#include "scenes/MainMenu.h"
#include "scenes/Splash.h"
#include "support/ScriptedHttpServer.h"
#include "support/engine/EngineFixture.h"

namespace {

using velmora::test::CannedResponse;

// The six values all differ, so an answer stored under the wrong key would show up.
// delay_4_my_timer is a bare integer on purpose: FullAnswerStoresTheSixSettingsAndEndsProbing
// expects it back as the float 3.0.
const char* const kFullAnswer =
    R"({"delay_load_opponent_list":5.0,"delay_state_waiting_opponent":1.5,"delay_4_my_timer":3,)"
    R"("delay_4_opponent_timer":0.25,"my_timer_limit":12,"opponent_timer_limit":17})";
// The names the answer's values have in the settings store, which differ from the server's own
// spelling. anySettingStored() walks this list, so a setting left out here would escape the checks
// that nothing was stored.
const char* const kSettingKeys[] = {"delayLoadOpponentList", "delayStateWaitingOpponent",
                                    "delay4MyTimer",         "delay4OpponentTimer",
                                    "myTimerLimit",          "opponentTimerLimit"};

// The server belongs to the fixture and not to an engine run, so its request log keeps growing
// when a test calls startEngine() again. Tests that restart or open a second menu therefore take
// probes() first and compare against that count.
class MainMenuTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    startEngine();
  }
  // The base tears down while the backend is still registered and alive. The pointer is cleared
  // after that, before the member backend_ is destroyed.
  void TearDown() override {
    EngineFixture::TearDown();
    engine::setBackend(nullptr);
  }

  // A fresh engine on this test's profile, pointed at the scripted server, with a headless
  // backend that records the pages it is asked to open (a second call restarts the app).
  void startEngine(std::map<std::string, std::string> extra = {}) {
    // The engine holds a plain pointer to the backend, and the assignment to backend_ below
    // destroys the previous one. Clearing the pointer first keeps a restart from leaving it
    // dangling.
    engine::setBackend(nullptr);
    // Written after the caller's options are in the map, so a "server" entry among them would be
    // replaced by the scripted server's address.
    extra["server"] = server_.address();
    resetWith(std::move(extra));
    // A new backend starts with an empty record of opened pages, so what openedUrls() returns
    // covers the time since the latest startEngine().
    backend_ = std::make_unique<engine::HeadlessBackend>();
    engine::setBackend(backend_.get());
    engine::ads().init();  // as the application does at launch
    engine::ads().cache("home");
  }

  // Creates a menu and makes it the running scene; returns it (owned by the scene manager).
  // The first probe's answer has arrived when this returns.
  MainMenu* showMenu() {
    // The first probe leaves while the scene is being created, so a test has to script the
    // server's response before it calls showMenu().
    auto menu = MainMenu::createScene();
    // Taken before the moves below empty the unique_ptr. The pointer is good for as long as the
    // scene manager keeps this menu.
    MainMenu* raw = menu.get();
    EXPECT_NE(raw, nullptr);
    // A second menu in the same test replaces the first with a fade time of 0, so there is no
    // transition to wait out before running() is the new one.
    if (engine::sceneManager().runningScene()) {
      engine::sceneManager().replaceScene(std::move(menu), 0);
    } else {
      engine::sceneManager().runWithScene(std::move(menu));
    }
    // Both frames pass zero time: the answer gets handled, but the probe timer has not moved. The
    // tests can thus count their seconds from 0 after this call.
    engine::runFrame(0);
    engine::runFrame(0);
    EXPECT_EQ(running(), raw);
    return raw;
  }

  // The cast gives null for a node that is not a Button, and the tests use the result directly, so
  // the name must be that of a button in the running scene.
  static engine::Button* button(const char* name) {
    return dynamic_cast<engine::Button*>(find(name));
  }
  static std::string statusText() {
    return dynamic_cast<engine::Label*>(find("serverStatusLabel"))->text();
  }
  static std::string runningClass() { return running()->className(); }

  // Matches on the command's name inside the request parameters, so requests sent by a scene that
  // follows the menu are left out of the count.
  std::size_t probes() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.params && request.params->find("getDefinitions4OnlineMode") != std::string::npos)
        ++count;
    }
    return count;
  }

  // Asks whether the key exists instead of comparing values, so a setting stored with a value
  // equal to some default would be noticed as well.
  bool anySettingStored() const {
    for (const char* key : kSettingKeys) {
      if (engine::settings().has(key)) return true;
    }
    return false;
  }

  velmora::test::ScriptedHttpServer server_;
  std::unique_ptr<engine::HeadlessBackend> backend_;
};

// --- buttons --------------------------------------------------------------------------------

TEST_F(MainMenuTest, ShowsTheVersionAndTheHomeAdAndKeepsTheServerButtonsOffUntilAnAnswer) {
  server_.setDefaultResponse(CannedResponse::plain(503, "down"));
  showMenu();
  EXPECT_EQ(dynamic_cast<engine::Label*>(find("versionLabel"))->text(), "Version: 1.5.5");
  EXPECT_TRUE(engine::ads().isShowing("home"));
  // The offline text is remembered rather than spelled out: the test requires that it differs from
  // the online one and that it stays the same after the failed clicks.
  std::string offline = statusText();
  EXPECT_NE(offline, "Server Status: Online");

  EXPECT_FALSE(button("onlineButton")->isEnabled());
  EXPECT_FALSE(button("scoreButton")->isEnabled());
  EXPECT_FALSE(button("onlineButton")->click()) << "a disabled button reacted";
  EXPECT_FALSE(button("scoreButton")->click()) << "a disabled button reacted";
  // Long enough for a scene change to show if a disabled button had started one, and short of the
  // 2 s at which the next probe goes out.
  engine::advance(0.5);
  EXPECT_EQ(runningClass(), "MainMenu");
  EXPECT_EQ(statusText(), offline);

  server_.setDefaultResponse(CannedResponse::json(kFullAnswer));
  // Brings the menu to 2.5 s, past the probe at 2 s, which is the first to get the full answer.
  engine::advance(2.0);
  EXPECT_TRUE(button("onlineButton")->isEnabled());
  EXPECT_TRUE(button("scoreButton")->isEnabled());
  EXPECT_EQ(statusText(), "Server Status: Online");
}

TEST_F(MainMenuTest, EachButtonLeadsWhereItShouldWithTheAdAndTheProbeAsIntended) {
  struct Case {
    const char* button;
    const char* next;  // the running scene after the fade; "" when the menu stays
    bool homeAdHidden;
    bool probeStopped;
    int mode = 0, difficulty = 0;  // of the game that follows
  };
  const Case cases[] = {
      {"easyButton", "Game", true, true, 10, 0},       {"mediumButton", "Game", true, true, 10, 1},
      {"hardButton", "Game", true, true, 10, 2},       {"localButton", "Game", true, true, 12, 0},
      {"onlineButton", "LogInNRegister", false, true}, {"scoreButton", "Score", true, false},
      {"privacyPolicyButton", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    startEngine({{"privacy-url", "https://velmora.example/privacy"}});
    server_.setDefaultResponse(CannedResponse::json("{}"));  // online, nothing to store
    MainMenu* menu = showMenu();
    ASSERT_TRUE(button(c.button)->isEnabled());
    ASSERT_TRUE(engine::ads().isShowing("home"));

    ASSERT_TRUE(click(c.button));
    EXPECT_EQ(engine::ads().isShowing("home"), !c.homeAdHidden);
    EXPECT_EQ(menu->isScheduled("checkConnection"), !c.probeStopped);
    engine::advance(0.5);
    if (*c.next) {
      EXPECT_EQ(runningClass(), c.next);
      if (auto* game = dynamic_cast<Game*>(running())) {
        EXPECT_EQ(static_cast<int>(game->gameMode()), c.mode);
        EXPECT_EQ(game->difficulty(), c.difficulty);
      }
    } else {
      EXPECT_EQ(engine::sceneManager().runningScene(), menu);
    }
  }
  // The privacy button opened the configured page.
  ASSERT_FALSE(backend_->openedUrls().empty());
  EXPECT_EQ(backend_->openedUrls().back(), "https://velmora.example/privacy");
}

TEST_F(MainMenuTest, QuitStopsTheProbeAndEndsTheMainLoop) {
  MainMenu* menu = showMenu();
  ASSERT_TRUE(click("quitButton"));
  EXPECT_FALSE(menu->isScheduled("checkConnection"));
  EXPECT_TRUE(engine::sceneManager().isEnded());
}

TEST_F(MainMenuTest, PrivacyPolicyDefaultsToTheShippedPageAndCanBeConfigured) {
  // The expected path is made absolute and normalized because the URL is compared as text, where a
  // relative path or a leftover ".." would count as a difference.
  std::string page =
      std::filesystem::absolute(engine::assetPath("privacy.html")).lexically_normal().string();
  EXPECT_EQ(MainMenu::privacyPolicyUrl(), "file://" + page);
  EXPECT_TRUE(std::filesystem::exists(page));

  engine::settings().setString("privacyPolicyUrl", "https://stored.example/p");
  EXPECT_EQ(MainMenu::privacyPolicyUrl(), "https://stored.example/p");
  // Options are handed over when the engine starts, so trying one takes a restart.
  startEngine({{"privacy-url", "https://option.example/p"}});
  EXPECT_EQ(MainMenu::privacyPolicyUrl(), "https://option.example/p")
      << "the option comes before the setting";
}

// --- the probe ------------------------------------------------------------------------------

TEST_F(MainMenuTest, ProbesAtOnceThenEveryTwoSecondsWithNoStoredSettingsUntilTheServerAnswers) {
  server_.setDefaultResponse(CannedResponse::plain(500, "not now"));
  showMenu();
  EXPECT_EQ(probes(), 1u);
  ASSERT_TRUE(server_.requests()[0].params);
  EXPECT_EQ(*server_.requests()[0].params,
            R"({"command":"getDefinitions4OnlineMode","parameters":{}})");
  // The clock reads 1.9 s here, then 2.1 s and 4.1 s, which brackets the second probe at 2 s and
  // puts the third, at 4 s, just behind.
  engine::advance(1.9);
  EXPECT_EQ(probes(), 1u);
  engine::advance(0.2);
  EXPECT_EQ(probes(), 2u);
  engine::advance(2.0);
  EXPECT_EQ(probes(), 3u);

  // A dead server counts as no answer too.
  server_.stop();
  // Reaches 6.1 s, so the probe due at 6 s meets the stopped server.
  engine::advance(2.0);
  EXPECT_FALSE(button("onlineButton")->isEnabled());
  EXPECT_FALSE(anySettingStored());
}

TEST_F(MainMenuTest, StoredIntervalAppliesToTheNextMenuOnly) {
  server_.setDefaultResponse(CannedResponse::json(kFullAnswer));  // stores 5.0
  showMenu();
  ASSERT_FLOAT_EQ(engine::settings().getFloat("delayLoadOpponentList", 0), 5.0f);

  // A failing answer keeps the second menu probing. With the full one its probing would end at
  // once and there would be no interval to measure.
  server_.setDefaultResponse(CannedResponse::plain(500));
  std::size_t before = probes();
  showMenu();
  EXPECT_EQ(probes(), before + 1) << "a new menu probes at once";
  // With the default 2 s, probes would already have gone out at 2 s and 4 s. With the stored 5 s
  // the next ones come at 5 s and 10 s, seen here at 5.1 s and 10.1 s.
  engine::advance(4.9);
  EXPECT_EQ(probes(), before + 1);
  engine::advance(0.2);
  EXPECT_EQ(probes(), before + 2);
  engine::advance(5.0);
  EXPECT_EQ(probes(), before + 3);
}

TEST_F(MainMenuTest, AnswerThatIsNotJsonShowsOnlineStoresNothingAndProbingGoesOn) {
  server_.setDefaultResponse(CannedResponse::plain(200, "<html>hello</html>"));
  showMenu();
  // Being online and having settings are separate things: a 200 with an unusable body is enough
  // for the status text and both server buttons, but not to end the probing.
  EXPECT_EQ(statusText(), "Server Status: Online");
  EXPECT_TRUE(button("onlineButton")->isEnabled());
  EXPECT_TRUE(button("scoreButton")->isEnabled());
  EXPECT_FALSE(anySettingStored());
  engine::advance(2.1);
  EXPECT_EQ(probes(), 2u);
}

TEST_F(MainMenuTest, AnswersThatStoreNothingLeaveTheProbeGoing) {
  // The last three bodies and the one with a string delay carry all six keys with a single bad
  // value. One bad value must keep the five good ones from being stored too.
  const char* const bodies[] = {
      R"({"error_message":"maintenance"})",                     // a refusal
      R"({"delay_load_opponent_list":1,"my_timer_limit":10})",  // incomplete
      R"({"delay_load_opponent_list":"2","delay_state_waiting_opponent":2,"delay_4_my_timer":1,)"
      R"("delay_4_opponent_timer":1,"my_timer_limit":10,"opponent_timer_limit":15})",  // a string
                                                                                       // delay
      "[1,2,3]",  // not an object
      R"({"delay_load_opponent_list":0,"delay_state_waiting_opponent":2,"delay_4_my_timer":1,)"
      R"("delay_4_opponent_timer":1,"my_timer_limit":10,"opponent_timer_limit":15})",  // a zero
                                                                                       // interval
      R"({"delay_load_opponent_list":2,"delay_state_waiting_opponent":2,"delay_4_my_timer":1,)"
      R"("delay_4_opponent_timer":1e300,"my_timer_limit":10,"opponent_timer_limit":15})",  // beyond
                                                                                           // a
                                                                                           // float
      R"({"delay_load_opponent_list":2,"delay_state_waiting_opponent":2,"delay_4_my_timer":1,)"
      R"("delay_4_opponent_timer":1,"my_timer_limit":-3,"opponent_timer_limit":15})",  // a negative
                                                                                       // limit
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    startEngine();
    server_.setDefaultResponse(CannedResponse::json(body));
    std::size_t before = probes();
    showMenu();
    EXPECT_EQ(statusText(), "Server Status: Online");
    EXPECT_FALSE(anySettingStored());
    engine::advance(2.1);
    // One probe at creation and one at 2 s. The count from before is needed because the server's
    // log still holds the probes of the earlier bodies.
    EXPECT_EQ(probes(), before + 2);
  }
}

TEST_F(MainMenuTest, FullAnswerStoresTheSixSettingsAndEndsProbing) {
  server_.setDefaultResponse(CannedResponse::json(kFullAnswer));
  showMenu();
  engine::Settings& settings = engine::settings();
  // The fallback of 0 in these reads differs from every expected value, so a missing key fails the
  // check instead of passing as a default.
  EXPECT_FLOAT_EQ(settings.getFloat("delayLoadOpponentList", 0), 5.0f);
  EXPECT_FLOAT_EQ(settings.getFloat("delayStateWaitingOpponent", 0), 1.5f);
  EXPECT_FLOAT_EQ(settings.getFloat("delay4MyTimer", 0), 3.0f)
      << "an integer delay is stored as a float";
  EXPECT_FLOAT_EQ(settings.getFloat("delay4OpponentTimer", 0), 0.25f);
  EXPECT_EQ(settings.getInteger("myTimerLimit", 0), 12);
  EXPECT_EQ(settings.getInteger("opponentTimerLimit", 0), 17);

  // Far beyond both the default interval of 2 s and the 5 s just stored, so a timer left running
  // at either pace would be caught.
  engine::advance(30.0);
  EXPECT_EQ(probes(), 1u) << "a probe went out after a full answer";
  EXPECT_TRUE(button("onlineButton")->isEnabled());
  EXPECT_EQ(statusText(), "Server Status: Online");
}

TEST_F(MainMenuTest, AnInviteGoesOnToTheLoginOnceTheServerHasAnsweredInFullAndOnlyOnce) {
  server_.setDefaultResponse(CannedResponse::plain(200, "<html>hello</html>"));
  // Started directly and not through showMenu(), which creates the menu without an invite.
  engine::sceneManager().runWithScene(MainMenu::createScene(5));
  engine::advance(1.0);
  EXPECT_EQ(runningClass(), "MainMenu") << "an answer that stores no settings is not enough";

  server_.setDefaultResponse(CannedResponse::json(kFullAnswer));
  // Also waits for the transition to end, so that the next click goes to a scene that has settled.
  // The name is captured as a pointer, which is fine for the string literals passed here.
  const auto settledOn = [](const char* name) {
    return [name] { return !engine::sceneManager().inTransition() && runningClass() == name; };
  };
  ASSERT_TRUE(engine::advanceUntil(10, settledOn("LogInNRegister"), false));

  // Back from the login, the menu is an ordinary one: the invite was used.
  ASSERT_TRUE(button("returnButton")->click());
  ASSERT_TRUE(engine::advanceUntil(5, settledOn("MainMenu"), false));
  // This menu probes at once and receives the same full answer that sent the first one on to the
  // login, so staying here shows that the invite is gone.
  engine::advance(3.0);
  EXPECT_EQ(runningClass(), "MainMenu");
}

TEST_F(MainMenuTest, StoredSettingsSurviveARestartAndALaterAnswerOverwritesThemAll) {
  server_.setDefaultResponse(CannedResponse::json(kFullAnswer));
  showMenu();
  engine::shutdownEngine();

  startEngine();  // the app again, on the same profile
  // Fetched after the restart, so the values come from the new run reading the profile and not
  // from the engine that was shut down.
  engine::Settings& settings = engine::settings();
  EXPECT_FLOAT_EQ(settings.getFloat("delayLoadOpponentList", 0), 5.0f);
  EXPECT_FLOAT_EQ(settings.getFloat("delay4MyTimer", 0), 3.0f);
  EXPECT_EQ(settings.getInteger("opponentTimerLimit", 0), 17);

  // All six values differ from those of the first answer, so any setting left over from it fails
  // below.
  server_.setDefaultResponse(CannedResponse::json(
      R"({"delay_load_opponent_list":2.5,"delay_state_waiting_opponent":4,"delay_4_my_timer":0.5,)"
      R"("delay_4_opponent_timer":2,"my_timer_limit":8,"opponent_timer_limit":9})"));
  showMenu();
  EXPECT_FLOAT_EQ(settings.getFloat("delayLoadOpponentList", 0), 2.5f);
  EXPECT_FLOAT_EQ(settings.getFloat("delayStateWaitingOpponent", 0), 4.0f);
  EXPECT_FLOAT_EQ(settings.getFloat("delay4MyTimer", 0), 0.5f);
  EXPECT_FLOAT_EQ(settings.getFloat("delay4OpponentTimer", 0), 2.0f);
  EXPECT_EQ(settings.getInteger("myTimerLimit", 0), 8);
  EXPECT_EQ(settings.getInteger("opponentTimerLimit", 0), 9);
}

TEST_F(MainMenuTest, LateAnswerAfterLeavingTheMenuTouchesNothing) {
  // Left through a button, and replaced from outside (the menu goes with its scene). The
  // frames here run without waiting for the wire, so the menu is gone when the answer comes.
  for (bool throughButton : {true, false}) {
    SCOPED_TRACE(throughButton ? "through the easy button" : "replaced from outside");
    startEngine();
    // A full answer, so a menu that still handled it would leave all six settings behind for
    // anySettingStored() to find.
    server_.enqueue(CannedResponse::json(kFullAnswer).after(std::chrono::milliseconds(1000)));
    std::size_t before = probes();
    auto menu = MainMenu::createScene();  // the probe goes out now
    ASSERT_NE(menu, nullptr);
    // showMenu() would not do here: its frames wait for the first answer, and this test needs to
    // leave before that arrives.
    engine::sceneManager().runWithScene(std::move(menu));
    if (throughButton) {
      ASSERT_TRUE(click("easyButton"));
    } else {
      engine::sceneManager().replaceScene(Splash::createScene(), 0);
    }
    // Thirty steps of 1/60 s make half a second of scene time, enough for the fade to end, while
    // in real time they should pass well within the server's delay of one second.
    for (int i = 0; i < 30; ++i) engine::sceneManager().step(1.0f / 60);
    ASSERT_NE(runningClass(), "MainMenu");
    ASSERT_FALSE(engine::sceneManager().inTransition());

    // Waits until the transport has the answer in hand. Without this the checks below could pass
    // simply because nothing had arrived yet.
    ASSERT_TRUE(engine::http().waitUntilIdle(std::chrono::seconds(30)));
    engine::advance(0.5);  // delivers the answer
    EXPECT_FALSE(anySettingStored());
    EXPECT_TRUE(server_.waitForRequests(before + 1));
    EXPECT_EQ(probes(), before + 1) << "the menu probed again after it was left";
  }
}

}  // namespace
