#pragma once
// The lobby: the open games of other players, one button per game, reloaded at a fixed
// interval. From here the player joins a listed game, creates a new one, or goes back. The
// lobby sends every reload through its one sender, which outlives it if an answer is still
// out; leaving marks it so that the late answer is dropped.

#include <memory>
#include <optional>
#include <string>

#include "engine/core/Scene.h"
#include "net/ScreenRequests.h"

namespace engine {
class Button;
class HttpTransport;
class Label;
class Node;
class ScrollView;
struct HttpResponse;
}  // namespace engine

class OnlinePlayers : public engine::Scene {
 public:
  static std::unique_ptr<OnlinePlayers> createScene(std::string playerId);
  explicit OnlinePlayers(std::string playerId);
  ~OnlinePlayers() override;
  bool init() override;
  std::string className() const override { return "OnlinePlayers"; }
  std::optional<std::string> automationValue(const std::string& key) const override;

  void loadOpponents();
  void updateOpponentsList(float elapsed);
  void refreshCallback(engine::Node* sender);
  void loadOpponentsOnHttpRequestCompleted(engine::HttpTransport* client,
                                           const engine::HttpResponse& response);
  void selectOpponentCallback(engine::Node* sender);
  void createGameCallback(engine::Node* sender);
  void returnCallback(engine::Node* sender);

 private:
  void leave();

  std::string playerId = "0";
  engine::ScrollView* scrollView = nullptr;
  engine::Button* returnButton = nullptr;
  engine::Button* refreshButton = nullptr;
  engine::Button* createGameButton = nullptr;
  engine::Label* resultLabel = nullptr;
  bool loadingOpponents = false;
  ScreenRequests requestSender;
};
