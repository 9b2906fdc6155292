/*
 * Fills a scroll list with the score texts in the order the server sent them. init looks up the
 * nodes and then sends the request; the handler first copies the texts into a vector and creates
 * rows only once the whole answer has been read. The request's callback captures this, so
 * scoreSender is told to ignore its answer both on the way back to the menu and on destruction.
 */
#include "scenes/Score.h"

#include <rapidjson/document.h>

#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/NodeLookup.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/HttpTransport.h"
#include "engine/ui/Button.h"
#include "engine/ui/ScrollView.h"
#include "net/HTTPClient.h"
#include "net/JsonAnswer.h"
#include "net/ServerAnswer.h"
#include "scenes/ListButton.h"
#include "scenes/MainMenu.h"

std::unique_ptr<Score> Score::createScene() { return engine::Scene::create<Score>(); }

// Covers a scene that ends in some other way than through the return button.
Score::~Score() {
  scoreSender.ignoreAll();
}

bool Score::init() {
  if (!engine::Scene::init()) return false;
  engine::SceneLoader loader("creator/ScoreScene.json");
  if (!loader.setup()) return false;
  engine::Node* root = addChild(loader.takeSceneGraph());
  engine::NodeLookup nodes("creator/ScoreScene.json");
  scrollView = nodes.find<engine::ScrollView>(root, "scrollview");
  returnButton = nodes.find<engine::Button>(root, "returnButton");
  if (!nodes.allFound()) return false;
  scrollView->setLayoutType(engine::LayoutType::Vertical);
  returnButton->addClickEventListener([this](engine::Node* sender) { returnCallback(sender); });
  // Comes last because the answer handler uses scrollView, which is known to be set only after the
  // allFound check.
  loadScore();
  return true;
}

void Score::loadScore() {
  DataProtocol protocol;
  protocol.command = "getScore";
  scoreSender.send(protocol, [this](engine::HttpTransport* client,
                                    const engine::HttpResponse& response) {
    loadScoreOnHttpRequestCompleted(client, response);
  });
}

void Score::loadScoreOnHttpRequestCompleted(engine::HttpTransport*,
                                            const engine::HttpResponse& response) {
  scrollView->removeAllChildren();
  // Every failure leaves the list empty and shows nothing.
  const net::ServerAnswer answer(response);
  if (!answer.accepted()) return;
  const rapidjson::Document& document = answer.document();
  const rapidjson::Value* scores = net::getArray(document, "scores");
  if (!scores) return;
  // A malformed entry makes the whole answer malformed: nothing is shown.
  std::vector<std::string> rows;
  for (const auto& entry : scores->GetArray()) {
    auto text = net::getString(entry, "score");
    if (!text) return;
    rows.push_back(*text);
  }
  // Rows are named by position, so three entries become score0, score1 and score2. They get no
  // click listener.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto row = makeListButton(rows[i], engine::Size(750, 50));
    row->setName("score" + std::to_string(i));
    scrollView->addChild(std::move(row));
  }
}

void Score::returnCallback(engine::Node*) {
  scoreSender.ignoreAll();
  engine::sceneManager().replaceScene(MainMenu::createScene(), 0.2f);
}
