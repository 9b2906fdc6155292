/*
 * Shows the open games as buttons and moves the player on to a game or back to the menu. init
 * builds the scene, sends the first request and starts a timer; the timer and the refresh button
 * both go through loadOpponents, which lets one request out at a time by way of loadingOpponents.
 * The answer handler rebuilds the list from scratch and clears that flag. The three ways out call
 * leave before they replace the scene, so that neither a late answer nor a timer tick acts on a
 * lobby being left.
 */
#include "scenes/OnlinePlayers.h"

#include <rapidjson/document.h>

#include <charconv>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"
#include "engine/loader/NodeLookup.h"
#include "engine/loader/SceneLoader.h"
#include "engine/platform/HttpTransport.h"
#include "engine/platform/Settings.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "game/Game.h"
#include "net/HTTPClient.h"
#include "net/JsonAnswer.h"
#include "net/ServerAnswer.h"
#include "scenes/ListButton.h"
#include "scenes/MainMenu.h"

namespace {

// The timer is started and stopped under this one key; with two different keys, leave would not
// stop it.
const char* const kUpdateKey = "updateOpponentsList";

// Reads the leading number: "12ab" gives 12. Empty text, text without a leading number or a number
// too large for int gives 0, because from_chars then leaves value as it was.
int toInt(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::unique_ptr<OnlinePlayers> OnlinePlayers::createScene(std::string playerId) {
  return engine::Scene::create<OnlinePlayers>(std::move(playerId));
}

OnlinePlayers::OnlinePlayers(std::string id) { playerId = std::move(id); }

OnlinePlayers::~OnlinePlayers() {
  // However the lobby goes, an answer still on its way must not reach it.
  requestSender.ignoreAll();
}

bool OnlinePlayers::init() {
  if (!engine::Scene::init()) return false;
  engine::SceneLoader loader("creator/OnlinePlayersScene.json");
  if (!loader.setup()) return false;
  engine::Node* root = addChild(loader.takeSceneGraph());
  engine::NodeLookup nodes("creator/OnlinePlayersScene.json");

  scrollView = nodes.find<engine::ScrollView>(root, "scrollview");
  returnButton = nodes.find<engine::Button>(root, "returnButton");
  refreshButton = nodes.find<engine::Button>(root, "refreshButton");
  createGameButton = nodes.find<engine::Button>(root, "createGameButton");
  resultLabel = nodes.find<engine::Label>(root, "resultLabel");
  // The lookups are checked together here, before the first of these pointers is used.
  if (!nodes.allFound()) return false;

  scrollView->setLayoutType(engine::LayoutType::Vertical);
  returnButton->addClickEventListener([this](engine::Node* sender) { returnCallback(sender); });
  refreshButton->addClickEventListener([this](engine::Node* sender) { refreshCallback(sender); });
  createGameButton->addClickEventListener(
      [this](engine::Node* sender) { createGameCallback(sender); });

  // The flag has to be false or loadOpponents returns without sending. The first load is made
  // directly, so the list need not wait for the first timer tick.
  loadingOpponents = false;
  loadOpponents();
  const float interval = engine::settings().getFloat("delayLoadOpponentList", 2.0f);
  schedule(
      kUpdateKey, [this](float elapsed) { updateOpponentsList(elapsed); }, interval);
  return true;
}

std::optional<std::string> OnlinePlayers::automationValue(const std::string& key) const {
  if (key == "playerId") return playerId;
  if (key == "loadingOpponents") return loadingOpponents ? "1" : "0";
  return std::nullopt;
}

void OnlinePlayers::loadOpponents() {
  // A call made while a request is out is dropped, not queued. With an interval of 2 seconds and
  // an answer that takes 5, the ticks at 2 and 4 seconds do nothing and the one at 6 sends again.
  if (loadingOpponents) return;
  loadingOpponents = true;
  scrollView->setEnabled(false);
  DataProtocol protocol;
  protocol.command = "getOpponents";
  protocol.parameters["playerId"] = playerId;
  requestSender.send(protocol, [this](engine::HttpTransport* client,
                                      const engine::HttpResponse& response) {
    loadOpponentsOnHttpRequestCompleted(client, response);
  });
}

void OnlinePlayers::updateOpponentsList(float) { loadOpponents(); }

void OnlinePlayers::refreshCallback(engine::Node*) { loadOpponents(); }

// Runs for failed requests too, so a failed reload also empties the list. Each branch has to reach
// the last line: an early return would leave loadingOpponents true, and neither the timer nor the
// refresh button could load again.
void OnlinePlayers::loadOpponentsOnHttpRequestCompleted(engine::HttpTransport*,
                                                        const engine::HttpResponse& response) {
  scrollView->setEnabled(true);
  scrollView->removeAllChildren();
  const net::ServerAnswer answer(response);
  // The lobby tests the body before the status: a non-200 answer that does not parse shows
  // the JSON error.
  if (answer.outcome() == net::ServerAnswer::Outcome::NoAnswer) {
    resultLabel->setText(answer.failureText());
  } else if (!answer.bodyParsed()) {
    resultLabel->setText(net::kJsonErrorText);
  } else if (!answer.accepted()) {
    resultLabel->setText(answer.failureText());
  } else {
    const rapidjson::Document& document = answer.document();
    // Read the whole list before building anything, so a malformed element leaves no
    // half-built list behind.
    struct Entry {
      int gameId;
      std::string text;
    };
    std::vector<Entry> entries;
    // Stays false when the answer has no "opponents" array. An empty array counts as well formed
    // and gives an empty list without an error.
    bool wellFormed = false;
    if (const rapidjson::Value* opponents = net::getArray(document, "opponents")) {
      wellFormed = true;
      for (const auto& element : opponents->GetArray()) {
        auto gameId = net::getInt(element, "id_game");
        auto text = net::getString(element, "score1");
        // One bad element rejects the whole answer: if the second of three lacks "id_game", no
        // button is made and the JSON error is shown.
        if (!gameId || !text) {
          wellFormed = false;
          break;
        }
        entries.push_back({*gameId, *text});
      }
    }
    if (!wellFormed) {
      resultLabel->setText(net::kJsonErrorText);
    } else {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto button = makeListButton(entries[i].text, engine::Size(300, 50));
        button->setName("opponent" + std::to_string(i));
        // The game id travels on the button itself, so one callback serves the whole list and
        // reads the id back from its sender.
        button->setUserData(entries[i].gameId);
        button->addClickEventListener(
            [this](engine::Node* sender) { selectOpponentCallback(sender); });
        scrollView->addChild(std::move(button));
      }
    }
  }
  loadingOpponents = false;
}

// Both steps are needed: ignoring covers the request already out, and unscheduling keeps the timer
// from sending a new one.
void OnlinePlayers::leave() {
  requestSender.ignoreAll();
  unschedule(kUpdateKey);
}

void OnlinePlayers::selectOpponentCallback(engine::Node* sender) {
  leave();
  scrollView->setEnabled(false);
  const int gameId = static_cast<int>(sender->userData());
  engine::sceneManager().replaceScene(
      Game::createScene(GameOptions::joinOnline(gameId, toInt(playerId)), MainMenu::route()),
      0.2f);
}

void OnlinePlayers::createGameCallback(engine::Node*) {
  leave();
  scrollView->setEnabled(false);
  engine::sceneManager().replaceScene(
      Game::createScene(GameOptions::createOnline(toInt(playerId)), MainMenu::route()), 0.2f);
}

// The new menu is made without an invite id, so it stays on screen instead of going on to the
// login by itself.
void OnlinePlayers::returnCallback(engine::Node*) {
  leave();
  engine::sceneManager().replaceScene(MainMenu::createScene(), 0.2f);
}
