// A kind of widget that the engine does not know, defined here and nowhere else: registered
// with the loader by name, loaded from a scene file, drawn through the recording painter and
// driven from an automation script, with nothing in the engine changed for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "engine/automation/NodePath.h"
#include "engine/automation/ScriptRunner.h"
#include "engine/backend/recording/RecordingPainter.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/ScenePainter.h"
#include "engine/loader/SceneLoader.h"
#include "engine/loader/WidgetKinds.h"
#include "engine/ui/Keyboard.h"
#include "support/TempDir.h"

namespace {

// A switch: on or off, flipped by a click or, when it has the focus, by a typed character;
// drawn as its track (a nine-sliced image of each state) with the word of its state on the
// left of the track.
class Switch : public engine::Node {
 public:
  const char* kindName() const override { return "switch"; }
  void draw(engine::ScenePainter& painter, const engine::Rect& world,
            const engine::PaintPlace& place) override {
    const engine::ScenePainter::Box box = painter.toFrame(world);
    const float unit = painter.unitAt(place);
    painter.drawPicture(on ? onImage : offImage, box, engine::Color::white(), place.opacity, true,
                        unit);
    const std::string word = on ? "ON" : "OFF";
    const int pixelSize = static_cast<int>(20 * unit);
    engine::ScenePainter::TextSize size;
    if (!painter.measureText(word, pixelSize, engine::Color::black(), true, 0,
                             engine::TextAlign::Left, &size))
      return;
    painter.drawText(word, pixelSize, engine::Color::black(), true, 0, engine::TextAlign::Left,
                     box.x + 8 * unit, box.y + (box.h - static_cast<float>(size.height)) / 2,
                     place.opacity);
  }
  std::optional<std::string> automationText() const override { return on ? "on" : "off"; }
  std::optional<bool> automationEnabled() const override { return enabled; }
  bool takesClicks() const override { return true; }
  bool canTakeTouches() const override { return enabled && isVisibleInTree(); }
  bool click() override {
    if (!canTakeTouches()) return false;
    on = !on;
    return true;
  }
  bool takesFocus() const override { return enabled && isVisibleInTree(); }
  void insertText(const std::string& utf8) override {
    for (std::size_t i = 0; i < utf8.size(); ++i) on = !on;
  }
  ~Switch() override {
    if (engine::focusedNode() == this) engine::setFocusedNode(nullptr);
  }

  bool on = false;
  bool enabled = true;
  std::string onImage, offImage;
};

engine::WidgetKind switchKind() {
  return {{"on", "onImage", "offImage", "enabled"},
          [](const engine::SceneMembers& m) -> std::unique_ptr<engine::Node> {
            auto widget = std::make_unique<Switch>();
            if (m.has("on")) widget->on = m.flag("on");
            if (m.has("enabled")) widget->enabled = m.flag("enabled");
            widget->onImage = m.has("onImage") ? m.text("onImage") : "";
            widget->offImage = m.has("offImage") ? m.text("offImage") : "";
            if (widget->onImage.empty() || widget->offImage.empty())
              m.fail("a switch needs \"onImage\" and \"offImage\"");
            return widget;
          }};
}

// A screen that shows creator/Panel.json.
class PanelScene : public engine::Scene {
 public:
  std::string className() const override { return "PanelScene"; }
  bool init() override {
    if (!engine::Scene::init()) return false;
    engine::SceneLoader loader("creator/Panel.json");
    if (!loader.setup()) return false;
    addChild(loader.takeSceneGraph());
    return true;
  }
};

const char* const kPanel = R"({"root": {"kind": "node", "size": [1280, 720], "children": [
  {"kind": "switch", "name": "lights", "position": [100, 100], "size": [200, 60],
   "anchor": [0, 0], "onImage": "test/on.png", "offImage": "test/off.png"},
  {"kind": "switch", "name": "alarm", "position": [100, 300], "size": [200, 60],
   "anchor": [0, 0], "onImage": "test/on.png", "offImage": "test/off.png",
   "on": true, "enabled": false}
]}})";

class WidgetKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(assets_ / "creator");
    assets_.write("creator/Panel.json", kPanel);
    engine::Options options;
    options.headless = true;
    options.profileDir = profile_.path();
    options.assetsDir = assets_.path();
    engine::resetEngine(options);
    ASSERT_TRUE(engine::WidgetKinds::add("switch", switchKind()));
    painter_.setImageSize("test/on.png", 40, 40);
    painter_.setImageSize("test/off.png", 40, 40);
  }
  void TearDown() override {
    engine::shutdownEngine();
    engine::WidgetKinds::remove("switch");
  }

  int run(const std::string& script) {
    out_.str("");
    engine::ScriptRunner runner(out_, false);
    return runner.runText(script, "panel.txt");
  }

  velmora::test::TempDir profile_{"velmora-widget-profile"};
  velmora::test::TempDir assets_{"velmora-widget-assets"};
  engine::RecordingPainter painter_;
  std::ostringstream out_;
};

TEST_F(WidgetKindTest, ARegisteredKindLoadsDrawsAndIsDrivenByAScript) {
  auto scene = engine::Scene::create<PanelScene>();
  ASSERT_NE(scene, nullptr) << "the loader did not build the registered kind";
  PanelScene* panel = scene.get();
  engine::sceneManager().runWithScene(std::move(scene));

  painter_.drawScene(panel);
  // The off track in nine slices, and its word at the left, centred in height.
  EXPECT_EQ(painter_.images("test/off.png").size(), 9u);
  ASSERT_EQ(painter_.texts("OFF").size(), 1u);
  EXPECT_FLOAT_EQ(painter_.texts("OFF")[0].box.x, 108);
  EXPECT_FLOAT_EQ(painter_.texts("OFF")[0].box.y, 720 - 160 + 20);
  EXPECT_TRUE(painter_.texts("OFF")[0].bold);
  EXPECT_EQ(painter_.texts("ON").size(), 1u);  // the alarm, on

  EXPECT_EQ(run("expect scene PanelScene\n"
                "expect text lights off\n"
                "expect enabled lights\n"
                "click lights\n"
                "expect text lights on\n"
                "expect disabled alarm\n"
                "dump\n"),
            0)
      << out_.str();
  EXPECT_NE(out_.str().find("switch \"lights\" visible enabled text=\"on\""), std::string::npos)
      << out_.str();

  painter_.clear();
  painter_.drawScene(panel);
  EXPECT_EQ(painter_.images("test/off.png").size(), 0u);
  EXPECT_EQ(painter_.images("test/on.png").size(), 18u);
  EXPECT_EQ(painter_.texts("ON").size(), 2u);

  // With the focus, a typed digit flips it, tab finds no other switch that takes the focus
  // (the alarm is disabled), and enter ends the focus.
  engine::setFocusedNode(engine::findNode(panel, "lights", nullptr));
  EXPECT_EQ(run("key 5\n"
                "expect text lights off\n"
                "key tab\n"
                "key 7\n"
                "expect text lights on\n"
                "key enter\n"
                "key 7\n"
                "expect text lights on\n"),
            0)
      << out_.str();
  EXPECT_EQ(engine::focusedNode(), nullptr);

  // The disabled switch refuses the click as a disabled button would.
  EXPECT_EQ(run("click alarm\n"), 1);
  EXPECT_NE(out_.str().find("panel.txt:1: expected to click alarm, found it disabled"),
            std::string::npos)
      << out_.str();
}

TEST_F(WidgetKindTest, AKindsOwnMembersAreCheckedAndOthersRefused) {
  std::string error;
  const struct {
    const char* what;
    const char* text;
    const char* message;
  } cases[] = {
      {"a member of its own with the wrong type",
       R"({"root": {"kind": "switch", "on": "yes", "onImage": "a", "offImage": "b"}})",
       "\"on\" must be true or false"},
      {"its own check", R"({"root": {"kind": "switch", "onImage": "a"}})",
       "a switch needs \"onImage\" and \"offImage\""},
      {"a member of another kind", R"({"root": {"kind": "switch", "title": "x"}})",
       "unknown member \"title\" for a switch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine::SceneLoader::fromText(c.text, "Panel.json", &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }

  // A name is registered once, and the engine's own kinds stay.
  EXPECT_FALSE(engine::WidgetKinds::add("switch", switchKind()));
  EXPECT_FALSE(engine::WidgetKinds::add("button", switchKind()));
  engine::WidgetKinds::remove("button");
  EXPECT_NE(engine::WidgetKinds::find("button"), nullptr);
  engine::WidgetKinds::remove("switch");
  EXPECT_EQ(engine::SceneLoader::fromText(R"({"root": {"kind": "switch"}})", "Panel.json", &error),
            nullptr);
  EXPECT_NE(error.find("unknown kind \"switch\""), std::string::npos) << error;
}

}  // namespace
