// The login screen against a scripted server: the checks of both forms in their order, the
// requests with the password's digest, every kind of failed answer, the remembered login (the
// nickname in the settings, the password in the credential store) and the session token
// that the lobby's requests carry.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedServerSceneTest.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/CredentialStore.h"
#include "engine/platform/Settings.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Keyboard.h"
#include "engine/ui/Label.h"
#include "net/HTTPClient.h"
#include "scenes/LogInNRegister.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

namespace {

using velmora::test::CannedResponse;
using velmora::test::RecordedRequest;
using velmora::test::ScriptedHttpServer;

const char* const kS3cretDigest = "33e1b232a4e6fa0028a6670753749a17";  // MD5 of "s3cret"
const char* const kNicknameRequired = "The Nickname field is required.";
const char* const kPasswordRequired = "The Password field is required.";
const char* const kEmailRequired = "The Email field is required.";
const char* const kNoMatch = "The Passwords fields not match.";
const char* const kError = "An error has ocurred.";
const char* const kJsonError = "Json has errors!!!";

// The controls of both forms and the return button, by node name. A request from either form locks
// the whole list, so a name here has to belong to a button or an edit box.
const char* const kControls[] = {"nicknameEditbox",
                                 "passwordEditbox",
                                 "logInButton",
                                 "nickname4RegisterEditbox",
                                 "emailEditbox",
                                 "password4RegisterEditbox",
                                 "passwordConfirm4RegisterEditbox",
                                 "registerButton",
                                 "returnButton"};

class LogInNRegisterTest : public ScriptedServerSceneTest {
 protected:
  void startEngine() override {
    scene_ = nullptr;
    ScriptedServerSceneTest::startEngine();
  }
  // The scene fills its login boxes from the stored nickname and password, so a test that prepares
  // those does it before this call.
  void open() { scene_ = runScene(LogInNRegister::createScene()); }

  engine::Node* node(const char* name) const { return sceneNode(scene_, name); }
  engine::EditBox* box(const char* name) const {
    return dynamic_cast<engine::EditBox*>(node(name));
  }
  engine::Button* button(const char* name) const {
    return dynamic_cast<engine::Button*>(node(name));
  }
  engine::Label* resultLabel() const { return dynamic_cast<engine::Label*>(node("resultLabel")); }
  std::string result() const { return resultLabel()->text(); }
  std::string label(const char* name) const {
    return dynamic_cast<engine::Label*>(node(name))->text();
  }
  bool controlEnabled(const char* name) const {
    if (auto* b = dynamic_cast<engine::Button*>(node(name))) return b->isEnabled();
    return box(name)->isEnabled();
  }

  void fillLogIn(const std::string& nickname, const std::string& password) {
    box("nicknameEditbox")->setText(nickname);
    box("passwordEditbox")->setText(password);
  }
  void fillRegister(const std::string& nickname, const std::string& email,
                    const std::string& password, const std::string& confirmation) {
    box("nickname4RegisterEditbox")->setText(nickname);
    box("emailEditbox")->setText(email);
    box("password4RegisterEditbox")->setText(password);
    box("passwordConfirm4RegisterEditbox")->setText(confirmation);
  }

  // Frames until the scene has handled its answer: its controls are back, or it hands over.
  void awaitAnswer() {
    ASSERT_TRUE(engine::advanceUntil(
        30,
        [&] { return engine::sceneManager().inTransition() || button("logInButton")->isEnabled(); },
        false));
  }
  // Frames until the invite's look-up has been answered.
  void awaitInvite() {
    ASSERT_TRUE(engine::advanceUntil(
        30, [&] { return !label("inviteLabel").empty(); }, false));
  }
  // Frames until a scene change has finished; the login scene is gone after it.
  void awaitNextScene() {
    ASSERT_TRUE(engine::advanceUntil(
        5, [] { return !engine::sceneManager().inTransition(); }, false));
    scene_ = nullptr;
  }
  static std::string running() {
    engine::Scene* scene = engine::sceneManager().runningScene();
    return scene ? scene->className() : "";
  }

  LogInNRegister* scene_ = nullptr;
};

// Both forms check from the first box on and show one message. Registration asks for nickname,
// e-mail and password before it compares the passwords, so an empty password with a confirmation
// reports the missing password and not the mismatch. Blanks are not trimmed: a nickname of three
// blanks passes, and "s3cret " does not match "s3cret".
TEST_F(LogInNRegisterTest, ChecksStopAtTheFirstFailureAndAPassingFormSendsWithTheLabelEmptied) {
  struct Case {
    const char* what;
    bool logIn;  // which form is filled and clicked
    std::vector<std::string>
        boxes;             // nickname, password (login); nickname, e-mail, password, confirmation
    const char* expected;  // nullptr: the checks pass and the request goes out
  };
  const Case cases[] = {
      {"login, both empty", true, {"", ""}, kNicknameRequired},
      {"login, password only", true, {"", "s3cret"}, kNicknameRequired},
      {"login, nickname only", true, {"alice", ""}, kPasswordRequired},
      {"login, a nickname of blanks counts", true, {"   ", "s3cret"}, nullptr},
      {"register, every box empty", false, {"", "", "", ""}, kNicknameRequired},
      {"register, nickname only", false, {"bob", "", "", ""}, kEmailRequired},
      {"register, no password but a confirmation",
       false,
       {"bob", "b@x.org", "", "s3cret"},
       kPasswordRequired},
      {"register, empty confirmation", false, {"bob", "b@x.org", "s3cret", ""}, kNoMatch},
      {"register, confirmation with a trailing blank",
       false,
       {"bob", "b@x.org", "s3cret", "s3cret "},
       kNoMatch},
      {"register, e-mail form not checked",
       false,
       {"bob", "not an address", "s3cret", "s3cret"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    open();
    // The server keeps counting across the rows, so each row compares with the count at its own
    // start.
    const std::size_t before = server_.requestCount();
    // Planted so that an empty label after a passing form proves that the click cleared it, and
    // not that it was empty before.
    resultLabel()->setText("left over from before");
    if (c.logIn) {
      fillLogIn(c.boxes[0], c.boxes[1]);
      EXPECT_TRUE(button("logInButton")->click());
    } else {
      fillRegister(c.boxes[0], c.boxes[1], c.boxes[2], c.boxes[3]);
      EXPECT_TRUE(button("registerButton")->click());
    }
    EXPECT_EQ(result(), c.expected ? c.expected : "");
    // Read before the next frame: the return button is locked as soon as a request goes out, and
    // stays usable when a check failed.
    EXPECT_EQ(controlEnabled("returnButton"), c.expected != nullptr);
    engine::advance(0.1);  // an answer, if a request went out, is handled in these frames
    EXPECT_EQ(server_.requestCount(), before + (c.expected ? 0 : 1));
  }
}

// The login and the registration run one after the other in the same scene. Nothing is queued, and
// the server's stock answer does not log the player in, so the controls come back and the second
// form can be used.
TEST_F(LogInNRegisterTest, RequestsCarryTheDigestNotThePasswordAndEveryControlWaitsForTheAnswer) {
  open();
  fillLogIn("alice", "s3cret");
  ASSERT_TRUE(button("logInButton")->click());
  for (const char* name : kControls) EXPECT_FALSE(controlEnabled(name)) << name;
  EXPECT_FALSE(button("returnButton")->click())
      << "the scene must not be left while its request is out";
  // The other form is locked as well, so two requests cannot be out together. The count of two
  // below confirms that this click sent nothing.
  EXPECT_FALSE(button("registerButton")->click());
  awaitAnswer();
  for (const char* name : kControls) EXPECT_TRUE(controlEnabled(name)) << name;

  fillRegister("bob", "bob@example.org", "s3cret", "s3cret");
  ASSERT_TRUE(button("registerButton")->click());
  awaitAnswer();

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].params,
            std::string(R"({"command":"logIn","parameters":{"nickname":"alice","pass":")") +
                kS3cretDigest + "\"}}");
  EXPECT_EQ(requests[1].params,
            std::string(R"({"command":"addPlayer","parameters":{"email":"bob@example.org",)") +
                R"("nickname":"bob","pass":")" + kS3cretDigest + "\"}}");
  // The parameters travel in the URL, so the password must not appear there in plain form.
  for (const auto& r : requests) EXPECT_EQ(r.target.find("s3cret"), std::string::npos) << r.target;

  ASSERT_TRUE(button("returnButton")->click());
  awaitNextScene();
  EXPECT_EQ(running(), "MainMenu");
}

// Each answer is played twice, first to the login form and then to the registration form. A failed
// attempt must leave the player on the screen and the stored login as it was, whatever was typed.
TEST_F(LogInNRegisterTest, FailedAnswersShowTheirTextAndLeaveTheRememberedLoginAlone) {
  struct Case {
    const char* what;
    CannedResponse answer;
    const char* logInText;
    const char* registerText;
    bool refusal;  // a login refusal empties both login boxes and focuses the nickname
  };
  // The status is judged before the body, so a 500 shows the general text even with a usable
  // id_player or a message in it. With status 200 the id_player must be a JSON integer: "42" and
  // 4.5 both count as broken. The forms differ when no answer comes, where registration leaves its
  // label empty.
  const Case cases[] = {
      {"no answer", CannedResponse::truncate(), kError, "", false},
      {"status 500 with a good body", CannedResponse::json(R"({"id_player":5})", 500), kError,
       kError, false},
      {"status 500 with a refusal", CannedResponse::json(R"({"error_message":"Busy."})", 500),
       kError, kError, false},
      {"refusal", CannedResponse::json(R"({"error_message":"Wrong nickname or password."})"),
       "Wrong nickname or password.", "Wrong nickname or password.", true},
      {"body that does not parse", CannedResponse::plain(200, "<html>busy</html>"), kJsonError,
       kJsonError, false},
      {"no id_player", CannedResponse::json("{}"), kJsonError, kJsonError, false},
      {"id_player as text", CannedResponse::json(R"({"id_player":"42"})"), kJsonError, kJsonError,
       false},
      {"id_player as a fraction", CannedResponse::json(R"({"id_player":4.5})"), kJsonError,
       kJsonError, false},
      {"error_message not text", CannedResponse::json(R"({"error_message":7})"), kJsonError,
       kJsonError, false},
      {"top-level array", CannedResponse::json(R"([{"id_player":42}])"), kJsonError, kJsonError,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    // A remembered login other than the one typed later, so an unwanted overwrite would show up as
    // alice or s3cret.
    engine::settings().setString("nickname", "carol");
    ASSERT_TRUE(engine::credentials().set("password", "old-pw"));
    open();
    EXPECT_EQ(box("nicknameEditbox")->getText(), "carol");
    EXPECT_EQ(box("passwordEditbox")->getText(), "old-pw");

    server_.enqueue(c.answer);
    fillLogIn("alice", "s3cret");
    ASSERT_TRUE(button("logInButton")->click());
    awaitAnswer();
    // Asserted because the lines below reach into scene_, which is of use only while the login
    // scene is still running.
    ASSERT_EQ(running(), "LogInNRegister");
    EXPECT_EQ(result(), c.logInText);
    EXPECT_TRUE(controlEnabled("logInButton"));
    // A refusal empties both boxes for a new attempt, while after other failures the entries stay
    // and the player can simply click again.
    EXPECT_EQ(box("nicknameEditbox")->getText(), c.refusal ? "" : "alice");
    EXPECT_EQ(box("passwordEditbox")->getText(), c.refusal ? "" : "s3cret");
    if (c.refusal) {
      EXPECT_TRUE(box("nicknameEditbox")->isFocused());
    }
    EXPECT_EQ(engine::settings().getString("nickname"), "carol");
    EXPECT_EQ(engine::credentials().get("password"), std::optional<std::string>("old-pw"));

    // A queued answer serves one request, so it is queued again for the registration.
    server_.enqueue(c.answer);
    fillRegister("bob", "b@x.org", "pw", "pw");
    ASSERT_TRUE(button("registerButton")->click());
    awaitAnswer();
    ASSERT_EQ(running(), "LogInNRegister");
    // The label still held the login's text before this click, so the empty text expected for a
    // missing answer also shows that the click cleared it.
    EXPECT_EQ(result(), c.registerText);
    EXPECT_TRUE(controlEnabled("registerButton"));
    // Unlike the login form, the registration form keeps its entries even after a refusal.
    EXPECT_EQ(box("nickname4RegisterEditbox")->getText(), "bob");
    EXPECT_EQ(box("emailEditbox")->getText(), "b@x.org");
    EXPECT_EQ(box("password4RegisterEditbox")->getText(), "pw");
    EXPECT_EQ(box("passwordConfirm4RegisterEditbox")->getText(), "pw");
    EXPECT_EQ(engine::settings().getString("nickname"), "carol");
    EXPECT_EQ(engine::credentials().get("password"), std::optional<std::string>("old-pw"));
  }
}

// Typing as a player does: the focus where the player put it, the text typed into it, Enter.
void typeAndEnter(engine::EditBox* box, const std::string& text) {
  ASSERT_TRUE(box->isFocused());
  box->insertText(text);
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Enter));
}

TEST_F(LogInNRegisterTest, EnterWalksEachFormInTheOrderOfItsFieldsAndSendsFromTheLast) {
  struct Case {
    const char* what;
    std::vector<const char*> fields;  // in the order Enter goes through them
    std::vector<std::string> typed;
    const char* command;
    const char* params;
  };
  const Case cases[] = {
      {"login",
       {"nicknameEditbox", "passwordEditbox"},
       {"alice", "s3cret"},
       "logIn",
       R"({"command":"logIn","parameters":{"nickname":"alice","pass":"33e1b232a4e6fa0028a6670753749a17"}})"},
      {"registration",
       {"nickname4RegisterEditbox", "emailEditbox", "password4RegisterEditbox",
        "passwordConfirm4RegisterEditbox"},
       {"bob", "b@x.org", "s3cret", "s3cret"},
       "addPlayer",
       R"({"command":"addPlayer","parameters":{"email":"b@x.org","nickname":"bob","pass":"33e1b232a4e6fa0028a6670753749a17"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    server_.enqueue(CannedResponse::json(R"({"error_message":"Try again."})"));
    open();
    fillLogIn("", "");
    box(c.fields[0])->setFocused(true);
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      typeAndEnter(box(c.fields[i]), c.typed[i]);
      if (i + 1 < c.fields.size()) {
        EXPECT_TRUE(box(c.fields[i + 1])->isFocused());
      }
    }
    // Enter on the last field did what the form's button does: the checks, then the request.
    EXPECT_EQ(engine::focusedNode(), nullptr);
    EXPECT_FALSE(controlEnabled("returnButton"));
    awaitAnswer();
    const auto sent = requestsFor(c.command);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params, c.params);
    EXPECT_EQ(result(), "Try again.");
  }
}

TEST_F(LogInNRegisterTest, EnterOnALastFieldChecksTheFormAsItsButtonDoes) {
  open();
  fillLogIn("alice", "");
  box("passwordEditbox")->setFocused(true);
  engine::pressKey(engine::KeyCode::Enter);
  EXPECT_EQ(result(), kPasswordRequired);
  fillRegister("bob", "b@x.org", "s3cret", "s3cre");
  box("passwordConfirm4RegisterEditbox")->setFocused(true);
  engine::pressKey(engine::KeyCode::Enter);
  EXPECT_EQ(result(), kNoMatch);
  engine::advance(0.1);
  EXPECT_EQ(server_.requestCount(), 0u);
}

// Follows a login from the click to the lobby's first request, then starts the engine again to see
// what was remembered.
TEST_F(LogInNRegisterTest, SuccessfulLoginIsRememberedAndTheLobbyGetsTheIdAndTheToken) {
  // Answers are used in the order of the requests. The lobby asks for its opponents on its own
  // once it opens, so its answer has to be queued before the login is clicked.
  server_.enqueue(CannedResponse::json(R"({"id_player":42,"token":"tok-42.abc"})"));
  server_.enqueue(CannedResponse::json(R"({"opponents":[]})"));
  open();
  fillLogIn("alice", "s3cret");
  ASSERT_TRUE(button("logInButton")->click());
  awaitAnswer();
  awaitNextScene();
  ASSERT_EQ(running(), "OnlinePlayers");
  EXPECT_EQ(engine::sceneManager().runningScene()->automationValue("playerId"),
            std::optional<std::string>("42"));

  const auto lobby = requestsFor("getOpponents");
  ASSERT_EQ(lobby.size(), 1u);
  EXPECT_EQ(lobby[0].params, R"({"command":"getOpponents","parameters":{"playerId":"42"}})");
  EXPECT_EQ(lobby[0].header("Authorization"), std::optional<std::string>("Bearer tok-42.abc"));
  // The login request itself has no token, because the token only arrives with its answer.
  EXPECT_EQ(requestsFor("logIn").at(0).header("Authorization"), std::nullopt);

  EXPECT_EQ(engine::settings().getString("nickname"), "alice");
  EXPECT_EQ(engine::credentials().get("password"), std::optional<std::string>("s3cret"));
  EXPECT_FALSE(engine::settings().has("password"));
  // Reads the settings file as well as the key, so a password written there under another name
  // would also be found.
  EXPECT_EQ(velmora::test::readFile(engine::settings().file()).find("s3cret"), std::string::npos);

  // A new engine and a new scene: what the boxes show now must come from what the first run
  // stored.
  startEngine();  // the next run of the game
  open();
  EXPECT_EQ(box("nicknameEditbox")->getText(), "alice");
  EXPECT_EQ(box("passwordEditbox")->getText(), "s3cret");
}

TEST_F(LogInNRegisterTest, AnInvitedLoginJoinsThatGameAsTheLobbysPickWould) {
  server_.enqueue(CannedResponse::json(R"({"nickname":"bob","status":"open"})"));  // getInvite
  server_.enqueue(CannedResponse::json(R"({"id_player":42,"token":"tok-42.abc"})"));
  server_.enqueue(CannedResponse::json("{}"));  // startGame
  scene_ = runScene(LogInNRegister::createScene(5));
  awaitInvite();
  EXPECT_EQ(requestsFor("getInvite")[0].params,
            R"({"command":"getInvite","parameters":{"gameId":"5"}})");
  EXPECT_EQ(label("inviteLabel"), "Log in or register to join bob's game.");
  fillLogIn("alice", "s3cret");
  ASSERT_TRUE(button("logInButton")->click());
  awaitAnswer();
  awaitNextScene();
  ASSERT_EQ(running(), "Game");
  EXPECT_EQ(engine::sceneManager().runningScene()->automationValue("gameId"),
            std::optional<std::string>("5"));
  ASSERT_TRUE(engine::advanceUntil(5, [&] { return !requestsFor("startGame").empty(); }, false));
  const auto join = requestsFor("startGame");
  EXPECT_EQ(join[0].params, R"({"command":"startGame","parameters":{"gameId":"5","playerId":"42"}})");
  EXPECT_EQ(join[0].header("Authorization"), std::optional<std::string>("Bearer tok-42.abc"));
  EXPECT_TRUE(requestsFor("getOpponents").empty()) << "no lobby on the way";
}

TEST_F(LogInNRegisterTest, AnInviteThatCannotBeJoinedSaysSoAndTheLoginOpensTheLobby) {
  struct Case {
    CannedResponse invite;
    const char* text;
    const char* next;  // the scene a login leads to
  };
  const Case cases[] = {
      {CannedResponse::json(R"({"nickname":"bob","status":"full"})"),
       "bob's game already has two players. Back leads to the menu.", "OnlinePlayers"},
      {CannedResponse::json(R"({"nickname":"bob","status":"ended"})"),
       "bob's game has ended. Back leads to the menu.", "OnlinePlayers"},
      {CannedResponse::json(R"({"error_message":"That game does not exist."})"),
       "That game does not exist. Back leads to the menu.", "OnlinePlayers"},
      // Not known: the link is followed, and the join says what became of it.
      {CannedResponse::plain(500, "down"), "Log in or register to join your friend's game.",
       "Game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    startEngine();
    server_.enqueue(c.invite);
    server_.enqueue(CannedResponse::json(R"({"id_player":42,"token":"tok-42.abc"})"));
    scene_ = runScene(LogInNRegister::createScene(5));
    awaitInvite();
    EXPECT_EQ(label("inviteLabel"), c.text);
    fillLogIn("alice", "s3cret");
    ASSERT_TRUE(button("logInButton")->click());
    awaitAnswer();
    awaitNextScene();
    EXPECT_EQ(running(), c.next);
  }
}

// A different player is already remembered. Registering bob must log him in with his own id and
// token, yet leave alice as the login offered at the next start.
TEST_F(LogInNRegisterTest, SuccessfulRegistrationEntersTheLobbyAndStoresNothing) {
  engine::settings().setString("nickname", "alice");
  ASSERT_TRUE(engine::credentials().set("password", "s3cret"));
  server_.enqueue(CannedResponse::json(R"({"id_player":7,"token":"tok-7"})"));
  server_.enqueue(CannedResponse::json(R"({"opponents":[]})"));
  open();
  // Differs from the stored password, so the check after the restart can tell whether it was
  // overwritten.
  fillRegister("bob", "bob@example.org", "hunter2", "hunter2");
  ASSERT_TRUE(button("registerButton")->click());
  awaitAnswer();
  awaitNextScene();
  ASSERT_EQ(running(), "OnlinePlayers");
  EXPECT_EQ(engine::sceneManager().runningScene()->automationValue("playerId"),
            std::optional<std::string>("7"));
  ASSERT_EQ(requestsFor("getOpponents").size(), 1u);
  EXPECT_EQ(requestsFor("getOpponents")[0].header("Authorization"),
            std::optional<std::string>("Bearer tok-7"));

  startEngine();
  open();
  EXPECT_EQ(box("nicknameEditbox")->getText(), "alice");
  EXPECT_EQ(box("passwordEditbox")->getText(), "s3cret");
}

// The token is shared by the senders and outlives a scene. If a login answer without one left the
// old value in place, the lobby's requests would go out under the earlier player's token.
TEST_F(LogInNRegisterTest, LoginAnswerWithoutATokenDropsTheTokenOfAnEarlierPlayer) {
  HTTPClient::setSessionToken("earlier-player");
  server_.enqueue(CannedResponse::json(R"({"id_player":42})"));
  server_.enqueue(CannedResponse::json(R"({"opponents":[]})"));
  open();
  fillLogIn("alice", "s3cret");
  ASSERT_TRUE(button("logInButton")->click());
  awaitAnswer();
  awaitNextScene();
  ASSERT_EQ(running(), "OnlinePlayers");
  ASSERT_EQ(requestsFor("getOpponents").size(), 1u);
  EXPECT_EQ(requestsFor("getOpponents")[0].header("Authorization"), std::nullopt);
}

// Opening the screen moves a password found in the plain settings into the credential store and
// deletes the plain copy. If the store already has one, that one is kept and shown, and the plain
// copy is deleted all the same.
TEST_F(LogInNRegisterTest, PasswordInThePlainSettingsMovesToTheCredentialStore) {
  struct Case {
    const char* what;
    std::optional<std::string> protectedBefore;
    const char* shown;
  };
  const Case cases[] = {
      {"only the plain copy", std::nullopt, "legacy-pw"},
      {"both: the protected one wins, the plain copy goes", std::string("current-pw"),
       "current-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startEngine();
    // Clears the store so that the row's own value, or its absence, is what the scene finds.
    engine::credentials().remove("password");
    if (c.protectedBefore) {
      ASSERT_TRUE(engine::credentials().set("password", *c.protectedBefore));
    }
    engine::settings().setString("nickname", "carol");
    // The plain copy differs from the protected one, so the box shows which of the two was used.
    engine::settings().setString("password", "legacy-pw");
    open();
    EXPECT_EQ(box("nicknameEditbox")->getText(), "carol");
    EXPECT_EQ(box("passwordEditbox")->getText(), c.shown);
    EXPECT_EQ(engine::credentials().get("password"), std::optional<std::string>(c.shown));
    EXPECT_FALSE(engine::settings().has("password"));
    // The key being gone from memory is not enough: the file on disk must have been rewritten
    // without the password too.
    EXPECT_EQ(velmora::test::readFile(engine::settings().file()).find("legacy-pw"),
              std::string::npos);
    // The move touches the password alone; the nickname stays in the settings, where the screen
    // looks for it.
    EXPECT_EQ(engine::settings().getString("nickname"), "carol");
  }
}

}  // namespace
