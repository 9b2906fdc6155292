#include "scenes/LogInNRegister.h"

#include <rapidjson/document.h>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/NodeLookup.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/CredentialStore.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Log.h"
#include "engine/platform/Settings.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "game/Game.h"
#include "game/GameOptions.h"
#include "game/OnlineMatch.h"
#include "net/HTTPClient.h"
#include "net/JsonAnswer.h"
#include "net/Md5.h"
#include "net/ServerAnswer.h"
#include "scenes/MainMenu.h"
#include "scenes/OnlinePlayers.h"

namespace {

// These keys name stored entries as well as settings: kPasswordKey is used in both the credential
// store and the plain settings, so changing it would lose remembered logins.
const char* const kNicknameKey = "nickname";
const char* const kPasswordKey = "password";

// The server's token for this player goes with every later request; an answer without one
// leaves no token of an earlier player behind.
void takeSessionToken(const rapidjson::Value& document) {
  // getString() yields nothing for a value of another type too, so a numeric token such as 123
  // also clears the old one.
  if (auto token = net::getString(document, "token")) {
    HTTPClient::setSessionToken(*token);
  } else {
    HTTPClient::clearSessionToken();
  }
}

}  // namespace

std::string rememberedNickname() { return engine::settings().getString(kNicknameKey, ""); }

std::string rememberedPassword() {
  engine::Settings& settings = engine::settings();
  if (auto stored = engine::credentials().get(kPasswordKey)) {
    // A copy left in the plain store by an older version must not stay readable there.
    if (settings.has(kPasswordKey)) settings.remove(kPasswordKey);
    return *stored;
  }
  // An older version kept the password in the plain settings store: move it. If the
  // protected store refuses it, the plain copy stays rather than the password being lost.
  if (!settings.has(kPasswordKey)) return "";
  std::string password = settings.getString(kPasswordKey, "");
  if (engine::credentials().set(kPasswordKey, password)) {
    settings.remove(kPasswordKey);
  } else {
    engine::logWarning("The remembered password could not be moved to the credential store.");
  }
  return password;
}

std::unique_ptr<LogInNRegister> LogInNRegister::createScene(int inviteGameId) {
  std::unique_ptr<LogInNRegister> scene = engine::Scene::create<LogInNRegister>();
  if (scene && inviteGameId != 0) {
    scene->inviteGameId = inviteGameId;
    scene->lookUpInvite();
  }
  return scene;
}

LogInNRegister::~LogInNRegister() {
  // The controls keep the scene from being left while a request is out; this covers a scene
  // destroyed some other way (the engine shutting down), so no answer reaches a dead scene.
  requestSender.ignoreAll();
}

bool LogInNRegister::init() {
  if (!engine::Scene::init()) return false;
  engine::SceneLoader loader("creator/LogInNRegisterScene.json");
  if (!loader.setup()) return false;
  engine::Node* root = addChild(loader.takeSceneGraph());
  engine::NodeLookup nodes("creator/LogInNRegisterScene.json");

  nicknameEditbox = nodes.find<engine::EditBox>(root, "nicknameEditbox");
  passwordEditbox = nodes.find<engine::EditBox>(root, "passwordEditbox");
  logInButton = nodes.find<engine::Button>(root, "logInButton");
  nickname4RegisterEditbox = nodes.find<engine::EditBox>(root, "nickname4RegisterEditbox");
  emailEditbox = nodes.find<engine::EditBox>(root, "emailEditbox");
  password4RegisterEditbox = nodes.find<engine::EditBox>(root, "password4RegisterEditbox");
  passwordConfirm4RegisterEditbox =
      nodes.find<engine::EditBox>(root, "passwordConfirm4RegisterEditbox");
  registerButton = nodes.find<engine::Button>(root, "registerButton");
  returnButton = nodes.find<engine::Button>(root, "returnButton");
  resultLabel = nodes.find<engine::Label>(root, "resultLabel");
  inviteLabel = nodes.find<engine::Label>(root, "inviteLabel");
  if (!nodes.allFound()) return false;

  nicknameEditbox->setText(rememberedNickname());
  passwordEditbox->setText(rememberedPassword());
  logInButton->addClickEventListener([this](engine::Node* sender) { logInPlayerCallback(sender); });
  registerButton->addClickEventListener(
      [this](engine::Node* sender) { registerPlayerCallback(sender); });
  returnButton->addClickEventListener([this](engine::Node* sender) { returnCallback(sender); });
  makeForms();
  inviteLabel->setText("");
  return true;
}

void LogInNRegister::lookUpInvite() {
  inviteLookup.send(OnlineMatch::getInvite(inviteGameId),
                    [this](engine::HttpTransport* client, const engine::HttpResponse& response) {
                      inviteOnHttpRequestCompleted(client, response);
                    });
}

void LogInNRegister::inviteOnHttpRequestCompleted(engine::HttpTransport*,
                                                  const engine::HttpResponse& response) {
  const OnlineMatch::Invite invite = OnlineMatch::readGetInvite(net::ServerAnswer(response));
  const std::string whose = invite.nickname + "'s game";
  switch (invite.kind) {
    case OnlineMatch::Invite::Failed:
      // Not known: the link is followed all the same, and the join says what became of it.
      inviteLabel->setText("Log in or register to join your friend's game.");
      return;
    case OnlineMatch::Invite::Open:
      inviteCreator = invite.nickname;
      inviteLabel->setText("Log in or register to join " + whose + ".");
      return;
    case OnlineMatch::Invite::Full:
      inviteLabel->setText(whose + " already has two players. Back leads to the menu.");
      break;
    case OnlineMatch::Invite::Ended:
      inviteLabel->setText(whose + " has ended. Back leads to the menu.");
      break;
    case OnlineMatch::Invite::Missing:
      inviteLabel->setText(invite.errorText + " Back leads to the menu.");
      break;
  }
  // The link leads nowhere now: a login opens the lobby as usual.
  inviteGameId = 0;
}

void LogInNRegister::makeForms() {
  using engine::InputPurpose;
  // What each box holds, so that a password manager fills the login and saves a new player.
  nicknameEditbox->setInputPurpose(InputPurpose::Username);
  passwordEditbox->setInputPurpose(InputPurpose::CurrentPassword);
  nickname4RegisterEditbox->setInputPurpose(InputPurpose::Username);
  emailEditbox->setInputPurpose(InputPurpose::Email);
  password4RegisterEditbox->setInputPurpose(InputPurpose::NewPassword);
  passwordConfirm4RegisterEditbox->setInputPurpose(InputPurpose::NewPassword);
  // Enter walks each form in the order of its fields; on the last one it is the form's button.
  nicknameEditbox->setReturnTarget(passwordEditbox);
  passwordEditbox->setReturnTarget(logInButton);
  nickname4RegisterEditbox->setReturnTarget(emailEditbox);
  emailEditbox->setReturnTarget(password4RegisterEditbox);
  password4RegisterEditbox->setReturnTarget(passwordConfirm4RegisterEditbox);
  passwordConfirm4RegisterEditbox->setReturnTarget(registerButton);
}

void LogInNRegister::show(const std::string& text) { resultLabel->setText(text); }

// Covers every edit box and button the class holds. The return button is included because leaving
// during a request would lose its answer.
void LogInNRegister::setEnableControls(bool enabled) {
  nicknameEditbox->setEnabled(enabled);
  passwordEditbox->setEnabled(enabled);
  logInButton->setEnabled(enabled);
  nickname4RegisterEditbox->setEnabled(enabled);
  emailEditbox->setEnabled(enabled);
  password4RegisterEditbox->setEnabled(enabled);
  passwordConfirm4RegisterEditbox->setEnabled(enabled);
  registerButton->setEnabled(enabled);
  returnButton->setEnabled(enabled);
}

// Checks stop at the first empty field and send nothing. Only emptiness is tested, so a nickname
// of one space passes.
void LogInNRegister::logInPlayerCallback(engine::Node*) {
  show("");
  const std::string nickname = nicknameEditbox->getText();
  if (nickname.empty()) {
    show("The Nickname field is required.");
    return;
  }
  const std::string password = passwordEditbox->getText();
  if (password.empty()) {
    show("The Password field is required.");
    return;
  }
  // From here the form stays disabled until the completion handler runs, so a second press cannot
  // send another request.
  disableControls();
  DataProtocol protocol;
  protocol.command = "logIn";
  protocol.parameters["nickname"] = nickname;
  protocol.parameters["pass"] = md5Hex(password);
  send(protocol, &LogInNRegister::logInOnHttpRequestCompleted);
}

// The lambda holds a plain pointer to this scene and does not keep it alive, which is why the
// destructor has to call ignoreAll().
void LogInNRegister::send(const DataProtocol& protocol, Handler handler) {
  requestSender.send(protocol, [this, handler](engine::HttpTransport* client,
                                               const engine::HttpResponse& response) {
    (this->*handler)(client, response);
  });
}

void LogInNRegister::logInOnHttpRequestCompleted(engine::HttpTransport*,
                                                 const engine::HttpResponse& response) {
  enableControls();
  const net::ServerAnswer answer(response);
  if (answer.outcome() == net::ServerAnswer::Outcome::Refused && answer.errorMessage()) {
    nicknameEditbox->setText("");
    passwordEditbox->setText("");
    nicknameEditbox->setFocused(true);
    show(*answer.errorMessage());
    return;
  }
  const auto playerId = acceptedPlayerId(answer);
  if (!playerId) return;
  // The texts cannot have changed since sending: the controls were disabled.
  engine::settings().setString(kNicknameKey, nicknameEditbox->getText());
  if (!engine::credentials().set(kPasswordKey, passwordEditbox->getText())) {
    engine::logWarning("The password could not be remembered: the credential store refused it.");
  }
  enterLobby(answer.document(), *playerId);
}

void LogInNRegister::registerPlayerCallback(engine::Node*) {
  show("");
  if (nickname4RegisterEditbox->getText().empty()) {
    show("The Nickname field is required.");
    return;
  }
  if (emailEditbox->getText().empty()) {
    show("The Email field is required.");
    return;
  }
  const std::string password = password4RegisterEditbox->getText();
  if (password.empty()) {
    show("The Password field is required.");
    return;
  }
  // The typed texts are compared before anything is digested or sent; the confirmation itself
  // never leaves the form.
  if (passwordConfirm4RegisterEditbox->getText() != password) {
    show("The Passwords fields not match.");
    return;
  }
  disableControls();
  DataProtocol protocol;
  protocol.command = "addPlayer";
  protocol.parameters["nickname"] = nickname4RegisterEditbox->getText();
  protocol.parameters["email"] = emailEditbox->getText();
  protocol.parameters["pass"] = md5Hex(password);
  send(protocol, &LogInNRegister::registerOnHttpRequestCompleted);
}

// Unlike a login, a successful registration stores neither nickname nor password, so the next
// visit still shows the login remembered before.
void LogInNRegister::registerOnHttpRequestCompleted(engine::HttpTransport*,
                                                    const engine::HttpResponse& response) {
  enableControls();
  const net::ServerAnswer answer(response);
  // A server that is away is not reported here; a certificate that is not trusted is, since
  // registering again would fail the same way until it is mended.
  if (answer.outcome() == net::ServerAnswer::Outcome::NoAnswer && !answer.certificateRefused())
    return;
  const auto playerId = acceptedPlayerId(answer);
  if (!playerId) return;
  enterLobby(answer.document(), *playerId);
}

std::optional<int> LogInNRegister::acceptedPlayerId(const net::ServerAnswer& answer) {
  if (!answer.accepted()) {
    show(answer.failureText());
    return std::nullopt;
  }
  // An accepted answer can still lack a usable id: 7 is taken, while "7" as a string or 7.5 gives
  // nothing and shows the JSON error text.
  const auto playerId = net::getInt(answer.document(), "id_player");
  if (!playerId) show(net::kJsonErrorText);
  return playerId;
}

void LogInNRegister::enterLobby(const rapidjson::Value& answer, int playerId) {
  takeSessionToken(answer);
  if (inviteGameId != 0) {
    // The same "startGame" as the lobby's pick, with the same refusals (gone, or full).
    engine::sceneManager().replaceScene(
        Game::createScene(GameOptions::joinInvite(inviteGameId, playerId, inviteCreator),
                          MainMenu::route()),
        0.2f);
    return;
  }
  engine::sceneManager().replaceScene(OnlinePlayers::createScene(std::to_string(playerId)), 0.2f);
}

// The invite's game id is not handed back, so returning to the menu gives the invite up.
void LogInNRegister::returnCallback(engine::Node*) {
  engine::sceneManager().replaceScene(MainMenu::createScene(), 0.2f);
}
