#pragma once
// The way into online play: a login form and a registration form side by side. Each sends
// one command ("logIn" or "addPlayer") with the password as its MD5 digest; on success the
// lobby follows with the player's id. A successful login is remembered: the nickname in the
// settings store, the password in the protected credential store.

#include <rapidjson/fwd.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/core/Scene.h"
#include "net/DataProtocol.h"
#include "net/ScreenRequests.h"

namespace engine {
class Button;
class EditBox;
class HttpTransport;
class Label;
class Node;
struct HttpResponse;
}  // namespace engine
namespace net {
class ServerAnswer;
}

class LogInNRegister : public engine::Scene {
 public:
  // With inviteGameId (an invite link's game), the scene says whose game that is, or that it
  // can no longer be joined; while it can, a successful login or registration joins that game,
  // as picking it in the lobby would, instead of opening the lobby.
  static std::unique_ptr<LogInNRegister> createScene(int inviteGameId = 0);
  ~LogInNRegister() override;
  bool init() override;
  std::string className() const override { return "LogInNRegister"; }

  void logInPlayerCallback(engine::Node* sender);
  void registerPlayerCallback(engine::Node* sender);
  void returnCallback(engine::Node* sender);
  void logInOnHttpRequestCompleted(engine::HttpTransport* client,
                                   const engine::HttpResponse& response);
  void registerOnHttpRequestCompleted(engine::HttpTransport* client,
                                      const engine::HttpResponse& response);

  void setEnableControls(bool enabled);
  void enableControls() { setEnableControls(true); }
  void disableControls() { setEnableControls(false); }

 private:
  using Handler = void (LogInNRegister::*)(engine::HttpTransport*, const engine::HttpResponse&);
  // The boxes' purposes and the way Enter goes through each form.
  void makeForms();
  void show(const std::string& text);
  // The player's id in an accepted answer; nothing, with the failure shown, otherwise.
  std::optional<int> acceptedPlayerId(const net::ServerAnswer& answer);
  // Takes the answer's session token and goes to the lobby as playerId (or into the invited
  // game).
  void enterLobby(const rapidjson::Value& answer, int playerId);
  // Sends through a new sender whose answer goes to handler.
  void send(const DataProtocol& protocol, Handler handler);
  // What the invite's game is, asked at the start ("getInvite"), and its answer.
  void lookUpInvite();
  void inviteOnHttpRequestCompleted(engine::HttpTransport* client,
                                    const engine::HttpResponse& response);

  engine::EditBox* nicknameEditbox = nullptr;
  engine::EditBox* passwordEditbox = nullptr;
  engine::Button* logInButton = nullptr;
  engine::EditBox* nickname4RegisterEditbox = nullptr;
  engine::EditBox* emailEditbox = nullptr;
  engine::EditBox* password4RegisterEditbox = nullptr;
  engine::EditBox* passwordConfirm4RegisterEditbox = nullptr;
  engine::Button* registerButton = nullptr;
  engine::Button* returnButton = nullptr;
  engine::Label* resultLabel = nullptr;
  // Whose game the invite link joins (node "inviteLabel"), or why it cannot be joined.
  engine::Label* inviteLabel = nullptr;
  // The request that is out, if any (at most one: the controls are disabled meanwhile).
  ScreenRequests requestSender;
  int inviteGameId = 0;
  // The invite's game's creator, once the server has named them.
  std::string inviteCreator;
  // The invite's look-up, apart from the forms' one request.
  ScreenRequests inviteLookup;
};

// The remembered login: read at the scene's start, written after a successful login. A
// password still found in the plain settings store (from an older version) is moved to the
// protected store.
std::string rememberedNickname();
std::string rememberedPassword();
