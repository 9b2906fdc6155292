#pragma once
// The score table: one "getScore" request when the scene starts, one row per entry of the
// answer, each row's text as the server wrote it. Every failure leaves the list empty.

#include <memory>
#include <string>

#include "engine/core/Scene.h"
#include "net/ScreenRequests.h"

namespace engine {
class Button;
class HttpTransport;
class Node;
class ScrollView;
struct HttpResponse;
}  // namespace engine

class Score : public engine::Scene {
 public:
  static std::unique_ptr<Score> createScene();
  ~Score() override;
  bool init() override;
  std::string className() const override { return "Score"; }

  void loadScore();
  void loadScoreOnHttpRequestCompleted(engine::HttpTransport* client,
                                       const engine::HttpResponse& response);
  void returnCallback(engine::Node* sender);

 private:
  engine::ScrollView* scrollView = nullptr;
  engine::Button* returnButton = nullptr;
  ScreenRequests scoreSender;
};
