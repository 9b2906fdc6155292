#pragma once
// A small screen built from the engine's widgets for the runtime and script-runner tests:
//
//   root
//     status (label "ready")      go (button "Go", counts clicks)     off (button, disabled)
//     panel (hidden) / inside (button)
//     left / twin      right / twin          cell / mark (sprite)
//     first, locked (disabled), second (edit boxes)
//     list (scroll view with item0..item2)   frozen (disabled scroll view) / frozenButton
//     quit (button: ends the main loop)
//
// It publishes "clicks", "fired" (a one-time timer at 1.0 s), "frames" (updates seen),
// "lastKey" and "tapBegan"/"tapEnded" (the touches a listener on the root saw).

#include <memory>
#include <optional>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"

namespace velmora::test {

class TestScene : public engine::Scene {
 public:
  std::string className() const override { return "TestScene"; }

  bool init() override {
    if (!Scene::init()) return false;
    using namespace engine;
    auto rootNode = std::make_unique<Node>();
    rootNode->setName("root");
    rootNode->setAnchorPoint({0, 0});
    rootNode->setContentSize({1280, 720});
    Node* r = add(std::move(rootNode));

    status = r->add(Label::create("ready", 24));
    status->setName("status");
    status->setPosition({640, 650});

    go = r->add(makeButton("go", {640, 360}));
    go->setTitleText("Go");
    go->addClickEventListener([this](Node*) {
      ++clicks;
      status->setText("clicked " + std::to_string(clicks));
    });
    Button* off = r->add(makeButton("off", {200, 100}));
    off->setEnabled(false);
    off->addClickEventListener([this](Node*) { ++clicks; });

    Node* panel = r->add(std::make_unique<Node>());
    panel->setName("panel");
    panel->setVisible(false);
    Button* inside = panel->add(makeButton("inside", {900, 100}));
    inside->addClickEventListener([this](Node*) { ++clicks; });

    for (const char* side : {"left", "right"}) {
      Node* holder = r->add(std::make_unique<Node>());
      holder->setName(side);
      auto twin = Label::create(std::string(side) + " twin", 20);
      twin->setName("twin");
      holder->add(std::move(twin));
    }
    Node* cell = r->add(std::make_unique<Node>());
    cell->setName("cell");
    auto mark = std::make_unique<Sprite>();
    mark->setName("mark");
    cell->add(std::move(mark));

    first = r->add(makeEditBox("first", {640, 560}));
    EditBox* locked = r->add(makeEditBox("locked", {640, 520}));
    locked->setEnabled(false);
    second = r->add(makeEditBox("second", {640, 480}));

    auto listView = ScrollView::create({300, 200});
    listView->setName("list");
    listView->setLayoutType(LayoutType::Vertical);
    list = r->add(std::move(listView));
    for (int i = 0; i < 3; ++i) {
      auto item = Label::create("item " + std::to_string(i), 20);
      item->setName("item" + std::to_string(i));
      item->setContentSize({300, 40});
      list->addChild(std::move(item));
    }
    auto frozenView = ScrollView::create({300, 200});
    frozenView->setName("frozen");
    frozenView->setPosition({1000, 500});
    ScrollView* frozen = r->add(std::move(frozenView));
    auto frozenButton = makeButton("frozenButton", {0, 0});
    frozenButton->addClickEventListener([this](Node*) { ++clicks; });
    frozen->addChild(std::move(frozenButton));
    frozen->setEnabled(false);

    Button* quit = r->add(makeButton("quit", {1200, 680}));
    quit->addClickEventListener([](Node*) { engine::sceneManager().end(); });

    // Sees every touch first (the root is below the widgets, so listeners on top win; this
    // one does not claim, it only records).
    auto listener = std::make_unique<TouchListener>();
    listener->onTouchBegan = [this](Touch& t) {
      ++tapBegan;
      lastBegan = t.getLocation();
      return true;
    };
    listener->onTouchEnded = [this](Touch& t) {
      ++tapEnded;
      lastEnded = t.getLocation();
    };
    r->addTouchListener(std::move(listener));

    scheduleOnce(
        "fire", [this](float) { ++fired; }, 1.0f);
    schedule(
        "count", [this](float) { ++frames; }, 0.0f);
    return true;
  }

  std::optional<std::string> automationValue(const std::string& key) const override {
    if (key == "clicks") return std::to_string(clicks);
    if (key == "fired") return std::to_string(fired);
    if (key == "frames") return std::to_string(frames);
    if (key == "lastKey") return lastKey;
    if (key == "tapBegan") return std::to_string(tapBegan);
    if (key == "tapEnded") return std::to_string(tapEnded);
    return std::nullopt;
  }

  bool onKeyPressed(engine::KeyCode key) override {
    lastKey = key == engine::KeyCode::Escape ? "escape" : "other";
    return true;
  }

  int clicks = 0;
  int fired = 0;
  int frames = 0;
  int tapBegan = 0;
  int tapEnded = 0;
  engine::Vec2 lastBegan, lastEnded;
  std::string lastKey = "none";
  engine::Label* status = nullptr;
  engine::Button* go = nullptr;
  engine::EditBox* first = nullptr;
  engine::EditBox* second = nullptr;
  engine::ScrollView* list = nullptr;

 private:
  static std::unique_ptr<engine::Button> makeButton(const std::string& name, engine::Vec2 at) {
    auto b = engine::Button::create("");
    b->setName(name);
    b->setContentSize({160, 60});
    b->setPosition(at);
    return b;
  }
  static std::unique_ptr<engine::EditBox> makeEditBox(const std::string& name, engine::Vec2 at) {
    auto e = engine::EditBox::create({300, 36});
    e->setName(name);
    e->setPosition(at);
    return e;
  }
};

}  // namespace velmora::test
