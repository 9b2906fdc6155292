#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/backend/sdl/SdlBackend.h"
#include "engine/core/Application.h"
#include "engine/core/Dock.h"
#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Keyboard.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"
#include "support/TempDir.h"

// SDL asks the session bus for an input method and the screen saver; where there is no bus
// (under Xvfb) libdbus keeps what it allocated for the failed connection until the process
// ends. That is the library's, not a leak of the window's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace engine {
namespace {

// The test's own statement of the cover-and-crop mapping: one scale that covers the window,
// the design area centred and the overflow cut off. Deliberately not the engine's code.
struct Mapping {
  float scale, offsetX, offsetY;
  Mapping(int width, int height) {
    scale = std::max(width / 1280.0f, height / 720.0f);
    offsetX = (width - 1280.0f * scale) / 2;
    offsetY = (height - 720.0f * scale) / 2;
  }
  // Design point (y up) to window pixel (y down).
  SDL_Point pixel(float x, float y) const {
    return {static_cast<int>(std::lround(offsetX + x * scale)),
            static_cast<int>(std::lround(offsetY + (720 - y) * scale))};
  }
};

struct WindowSize {
  int width, height;
};

void PrintTo(const WindowSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}

std::string sizeName(const ::testing::TestParamInfo<WindowSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// A scene that records the keys that reach it.
class KeyScene : public Scene {
 public:
  std::vector<KeyCode> keys;
  bool onKeyPressed(KeyCode key) override {
    keys.push_back(key);
    return true;
  }
};

// Records the application hooks the window drives.
class HookApplication : public Application {
 public:
  int backgrounds = 0, foregrounds = 0;
  bool launchFinished() override { return true; }
  void enterBackground() override { ++backgrounds; }
  void enterForeground() override { ++foregrounds; }
};

constexpr Color kRed{220, 30, 30, 255};
constexpr Color kGreen{30, 200, 60, 255};
constexpr Color kBlue{20, 40, 200, 255};
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kYellow{240, 220, 20, 255};
constexpr Color kGrey{120, 120, 120, 255};

void writeSolidPng(const std::filesystem::path& path, int w, int h, Color c) {
  std::filesystem::create_directories(path.parent_path());
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(surface, nullptr);
  SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, c.r, c.g, c.b, c.a));
  ASSERT_EQ(IMG_SavePNG(surface, path.c_str()), 0) << IMG_GetError();
  SDL_FreeSurface(surface);
}

class Screenshot {
 public:
  explicit Screenshot(const std::filesystem::path& file) : surface_(IMG_Load(file.c_str())) {
    if (surface_) {
      SDL_Surface* rgba = SDL_ConvertSurfaceFormat(surface_, SDL_PIXELFORMAT_RGBA32, 0);
      SDL_FreeSurface(surface_);
      surface_ = rgba;
    }
  }
  ~Screenshot() {
    if (surface_) SDL_FreeSurface(surface_);
  }
  bool ok() const { return surface_ != nullptr; }
  int width() const { return surface_->w; }
  int height() const { return surface_->h; }
  Color at(SDL_Point p) const {
    const auto* row = static_cast<const std::uint8_t*>(surface_->pixels) + p.y * surface_->pitch;
    const std::uint8_t* px = row + p.x * 4;
    return {px[0], px[1], px[2], 255};
  }

 private:
  SDL_Surface* surface_;
};

::testing::AssertionResult near(Color actual, Color expected, int tolerance = 4) {
  auto off = [&](int a, int b) { return std::abs(a - b) > tolerance; };
  if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b)) {
    return ::testing::AssertionFailure()
           << "pixel (" << int(actual.r) << "," << int(actual.g) << "," << int(actual.b)
           << ") where (" << int(expected.r) << "," << int(expected.g) << "," << int(expected.b)
           << ") was expected";
  }
  return ::testing::AssertionSuccess();
}

// A real window on the display (Xvfb in CI) with the software renderer, and a fresh engine
// whose assets folder holds solid-colour images.
class SdlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_RENDERER", "software", 1);
    writeSolidPng(assets_ / "res/red.png", 8, 8, kRed);
    writeSolidPng(assets_ / "res/green.png", 8, 8, kGreen);
    writeSolidPng(assets_ / "res/blue.png", 8, 8, kBlue);
    writeSolidPng(assets_ / "res/white.png", 8, 8, kWhite);
    writeSolidPng(assets_ / "res/yellow.png", 8, 8, kYellow);
    writeSolidPng(assets_ / "res/grey.png", 16, 16, kGrey);
    Options options;
    options.profileDir = profile_.path();
    options.assetsDir = assets_.path();
    resetEngine(options);
  }

  void TearDown() override {
    setBackend(nullptr);
    backend_.reset();
    resetEngine();
  }

  // Opens the window at width x height; false (and the test skips) without a display.
  bool open(int width, int height) {
    sceneManager().setFrameSize(Size(static_cast<float>(width), static_cast<float>(height)));
    std::string error;
    backend_ = SdlBackend::create(&error);
    if (!backend_) {
      skipReason_ = "no display to open a window on (" + error + "); run under xvfb-run";
      return false;
    }
    setBackend(backend_.get());
    if (!backend_->openView("Velmora test", &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    EXPECT_EQ(backend_->rendererName(), "software");
    // SDL has waited for the window to be mapped; what the display sent meanwhile (the
    // pointer entering the window) is taken now, before a test pushes its own events.
    backend_->pollEvents();
    return true;
  }

  // Waits (polling the window's events) until cond holds, up to a generous deadline.
  bool pollUntil(const std::function<bool()>& cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      backend_->pollEvents();
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Puts the real pointer on design point (x, y) of the window and waits until the window
  // has the mouse focus, so that the motion SDL reports for the pointer's entering comes
  // before the test's own events and not in the middle of them. The window is raised each
  // time, since the windows of other tests on the same display may lie on top of it.
  bool pointAt(float x, float y) {
    SDL_Window* window = SDL_GetWindowFromID(backend_->windowId());
    if (!window) return false;
    const SDL_Point at = windowPoint(x, y);
    return pollUntil([&] {
      if (SDL_GetMouseFocus() == window) return true;
      SDL_RaiseWindow(window);
      SDL_WarpMouseInWindow(window, at.x, at.y);
      return false;
    });
  }

  SDL_Point windowPoint(float x, float y) const {
    Size frame = sceneManager().frameSize();
    int ww = 0, wh = 0;
    backend_->windowSize(&ww, &wh);
    SDL_Point p =
        Mapping(static_cast<int>(frame.width), static_cast<int>(frame.height)).pixel(x, y);
    // Mouse events are in window coordinates; on a high-density display they differ.
    return {static_cast<int>(p.x * ww / frame.width), static_cast<int>(p.y * wh / frame.height)};
  }

  void pushMouse(Uint32 type, SDL_Point at) {
    SDL_Event event{};
    if (type == SDL_MOUSEMOTION) {
      event.motion.type = type;
      event.motion.windowID = backend_->windowId();
      event.motion.state = SDL_BUTTON_LMASK;
      event.motion.x = at.x;
      event.motion.y = at.y;
    } else {
      event.button.type = type;
      event.button.windowID = backend_->windowId();
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = 1;
      event.button.x = at.x;
      event.button.y = at.y;
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  void tap(float x, float y) {
    SDL_Point at = windowPoint(x, y);
    pushMouse(SDL_MOUSEBUTTONDOWN, at);
    pushMouse(SDL_MOUSEBUTTONUP, at);
    backend_->pollEvents();
  }

  // A finger on a touch screen, as SDL reports it: the finger's events (a fraction of the
  // window) and the mouse events SDL makes from them, which must not count twice.
  void fingerTap(float x, float y) {
    SDL_Point at = windowPoint(x, y);
    int ww = 0, wh = 0;
    backend_->windowSize(&ww, &wh);
    for (Uint32 type : {SDL_FINGERDOWN, SDL_FINGERUP}) {
      SDL_Event event{};
      event.tfinger.type = type;
      event.tfinger.touchId = 1;
      event.tfinger.fingerId = 7;
      event.tfinger.x = static_cast<float>(at.x) / static_cast<float>(ww);
      event.tfinger.y = static_cast<float>(at.y) / static_cast<float>(wh);
      event.tfinger.windowID = backend_->windowId();
      ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
      SDL_Event mouse{};
      mouse.button.type = type == SDL_FINGERDOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      mouse.button.windowID = backend_->windowId();
      mouse.button.which = SDL_TOUCH_MOUSEID;
      mouse.button.button = SDL_BUTTON_LEFT;
      mouse.button.x = at.x;
      mouse.button.y = at.y;
      ASSERT_EQ(SDL_PushEvent(&mouse), 1) << SDL_GetError();
    }
    backend_->pollEvents();
  }

  void pushKey(SDL_Keycode key) {
    SDL_Event event{};
    event.key.type = SDL_KEYDOWN;
    event.key.windowID = backend_->windowId();
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  void pushText(const char* text) {
    SDL_Event event{};
    event.text.type = SDL_TEXTINPUT;
    event.text.windowID = backend_->windowId();
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  void pushWindowEvent(SDL_WindowEventID id) {
    SDL_Event event{};
    event.window.type = SDL_WINDOWEVENT;
    event.window.windowID = backend_->windowId();
    event.window.event = static_cast<Uint8>(id);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  static Sprite* addSprite(Node* parent, const std::string& image, float x, float y, float w,
                           float h) {
    auto sprite = Sprite::create(image);
    sprite->setPosition(Vec2(x, y));
    sprite->setContentSize(Size(w, h));
    return parent->add(std::move(sprite));
  }

  std::filesystem::path shot(const std::string& name) {
    std::filesystem::path file = assets_ / name;
    std::string error;
    EXPECT_TRUE(backend_->saveScreenshot(file.string(), &error)) << error;
    return file;
  }

  velmora::test::TempDir profile_{"velmora-sdl-profile"};
  velmora::test::TempDir assets_{"velmora-sdl-assets"};
  std::unique_ptr<SdlBackend> backend_;
  std::string skipReason_;
};

#define OPEN_OR_SKIP(w, h)                                   \
  do {                                                       \
    if (!open(w, h)) {                                       \
      if (!skipReason_.empty()) GTEST_SKIP() << skipReason_; \
      return;                                                \
    }                                                        \
  } while (0)

class SdlWindowSizes : public SdlWindowTest, public ::testing::WithParamInterface<WindowSize> {};

// --- drawing -------------------------------------------------------------------------------

TEST_P(SdlWindowSizes, AScreenshotShowsWhatIsDrawnWhereItIsDrawnAndNothingThatIsHidden) {
  const WindowSize size = GetParam();
  OPEN_OR_SKIP(size.width, size.height);
  auto scene = Scene::create<Scene>();
  // The background: cropped with the design area, as the content inside it all fits.
  addSprite(scene.get(), "res/blue.png", 640, 360, 1280, 720)->setFitRole(FitRole::Backdrop);
  addSprite(scene.get(), "res/red.png", 300, 500, 100, 100);
  addSprite(scene.get(), "res/green.png", 480, 500, 100, 100)->setVisible(false);
  Node* hiddenParent = scene->add(std::make_unique<Node>());
  hiddenParent->setVisible(false);
  addSprite(hiddenParent, "res/green.png", 640, 500, 100, 100);
  // Half of a half: a white sprite at a quarter over the blue.
  Node* halfParent = scene->add(std::make_unique<Node>());
  halfParent->setOpacity(0.5f);
  addSprite(halfParent, "res/white.png", 800, 500, 100, 100)->setOpacity(0.5f);
  // Drawn in z order: the green on top although it was added first.
  addSprite(scene.get(), "res/green.png", 960, 500, 100, 100)->setZOrder(5);
  addSprite(scene.get(), "res/red.png", 960, 500, 100, 100);
  auto label = Label::create("Velmora 123", 48);
  label->setPosition(Vec2(640, 250));
  label->setColor(kWhite);
  scene->add(std::move(label));
  // A scroll view clips its item (wider and taller than the view) to its bounds.
  auto scroll = ScrollView::create(Size(160, 160));
  scroll->setPosition(Vec2(960, 250));
  scroll->setLayoutType(LayoutType::Vertical);
  ScrollView* view = scene->add(std::move(scroll));
  auto item = Sprite::create("res/yellow.png");
  item->setContentSize(Size(400, 400));
  view->addChild(std::move(item));
  sceneManager().runWithScene(std::move(scene));

  Screenshot image(shot("drawn.png"));
  ASSERT_TRUE(image.ok()) << IMG_GetError();
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);
  Mapping map(size.width, size.height);
  EXPECT_TRUE(near(image.at(map.pixel(300, 500)), kRed)) << "the red sprite";
  EXPECT_TRUE(near(image.at(map.pixel(340, 540)), kRed)) << "near the red sprite's corner";
  EXPECT_TRUE(near(image.at(map.pixel(360, 500)), kBlue)) << "just right of the red sprite";
  EXPECT_TRUE(near(image.at(map.pixel(480, 500)), kBlue)) << "a hidden sprite";
  EXPECT_TRUE(near(image.at(map.pixel(640, 500)), kBlue)) << "a sprite of a hidden parent";
  const Color quarter{static_cast<std::uint8_t>(kBlue.r + (255 - kBlue.r) / 4),
                      static_cast<std::uint8_t>(kBlue.g + (255 - kBlue.g) / 4),
                      static_cast<std::uint8_t>(kBlue.b + (255 - kBlue.b) / 4), 255};
  EXPECT_TRUE(near(image.at(map.pixel(800, 500)), quarter, 6))
      << "opacity multiplied down the tree";
  EXPECT_TRUE(near(image.at(map.pixel(960, 500)), kGreen)) << "the higher z drawn last";
  EXPECT_TRUE(near(image.at(map.pixel(960, 250)), kYellow)) << "inside the scroll view";
  EXPECT_TRUE(near(image.at(map.pixel(860, 250)), kBlue))
      << "left of the scroll view, over its item";
  EXPECT_TRUE(near(image.at(map.pixel(960, 150)), kBlue)) << "below the scroll view, over its item";

  // The label's text: many pixels unlike the background in its line, none far from it.
  int inked = 0, total = 0;
  for (float x = 540; x <= 740; x += 2) {
    for (float y = 235; y <= 265; y += 2) {
      ++total;
      if (!near(image.at(map.pixel(x, y)), kBlue, 40)) ++inked;
    }
  }
  EXPECT_GT(inked, total / 20) << "the label's text region is blank";
  EXPECT_LT(inked, total) << "the label's text region is solid";
  EXPECT_TRUE(near(image.at(map.pixel(640, 180)), kBlue)) << "below the label";
}

TEST_P(SdlWindowSizes, ATapReachesTheButtonDrawnUnderIt) {
  const WindowSize size = GetParam();
  OPEN_OR_SKIP(size.width, size.height);
  auto scene = Scene::create<Scene>();
  std::vector<std::string> clicks;
  auto addButton = [&](const std::string& name, float x, float y) {
    auto button = Button::create("res/grey.png");
    button->setName(name);
    button->setPosition(Vec2(x, y));
    button->setContentSize(Size(160, 100));
    button->addClickEventListener([&clicks](Node* sender) { clicks.push_back(sender->name()); });
    scene->add(std::move(button));
  };
  addButton("left", 540, 360);
  addButton("right", 740, 360);
  addButton("top", 640, 520);
  sceneManager().runWithScene(std::move(scene));
  backend_->render();

  struct Case {
    float x, y;
    const char* expected;  // nullptr: no button
  };
  const Case cases[] = {
      {740, 360, "right"}, {470, 320, "left"}, {610, 400, "left"},  {640, 360, nullptr},
      {670, 360, "right"}, {640, 560, "top"},  {640, 455, nullptr}, {800, 520, nullptr},
  };
  for (bool finger : {false, true}) {
    for (const Case& c : cases) {
      clicks.clear();
      if (finger) {
        fingerTap(c.x, c.y);
      } else {
        tap(c.x, c.y);
      }
      SCOPED_TRACE(std::string(finger ? "finger" : "mouse") + " tap at design (" +
                   std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
      if (c.expected) {
        EXPECT_EQ(clicks, std::vector<std::string>{c.expected});
      } else {
        EXPECT_TRUE(clicks.empty()) << clicks.front();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AspectRatios, SdlWindowSizes,
                         ::testing::Values(WindowSize{1280, 720}, WindowSize{1024, 768},
                                           WindowSize{1200, 500}),
                         sizeName);

TEST_F(SdlWindowTest, TheFrameFollowsTheWindowAndTapsFollowTheNewMapping) {
  OPEN_OR_SKIP(1280, 720);
  EXPECT_EQ(sceneManager().frameSize(), Size(1280, 720));
  auto scene = Scene::create<Scene>();
  int clicks = 0;
  auto button = Button::create("res/grey.png");
  button->setPosition(Vec2(300, 360));
  button->setContentSize(Size(120, 120));
  button->addClickEventListener([&clicks](Node*) { ++clicks; });
  scene->add(std::move(button));
  // One held to the top-right corner of what the window shows.
  int cornerClicks = 0;
  auto corner = Button::create("res/grey.png");
  corner->setContentSize(Size(120, 120));
  Dock topRight = *Dock::named("top-right");
  topRight.margin = Vec2(20, 20);
  corner->setDock(topRight);
  corner->addClickEventListener([&cornerClicks](Node*) { ++cornerClicks; });
  scene->add(std::move(corner));
  sceneManager().runWithScene(std::move(scene));

  SDL_Window* window = SDL_GetWindowFromID(backend_->windowId());
  ASSERT_NE(window, nullptr);
  SDL_SetWindowSize(window, 1024, 768);
  ASSERT_TRUE(pollUntil([] { return sceneManager().frameSize() == Size(1024, 768); }))
      << "the frame stayed " << sceneManager().frameSize().width << "x"
      << sceneManager().frameSize().height;
  // At 1024x768 the design x of 300 lies 140 units inside the crop, not 300.
  tap(300, 360);
  EXPECT_EQ(clicks, 1);
  tap(420, 360);
  EXPECT_EQ(clicks, 1) << "a tap right of the button";
  // The resize laid the scene out again: the corner button is 20 units inside the visible
  // area's corner (x 160..1120), no longer at the design area's (where it would be cut off).
  tap(1040, 640);
  EXPECT_EQ(cornerClicks, 1) << "the docked button did not follow the window";

  Screenshot image(shot("resized.png"));
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image.width(), 1024);
  EXPECT_TRUE(near(image.at(Mapping(1024, 768).pixel(300, 360)), kGrey));
}

TEST_F(SdlWindowTest, TheFadeDarkensTheSceneOnScreen) {
  OPEN_OR_SKIP(1280, 720);
  auto first = Scene::create<Scene>();
  addSprite(first.get(), "res/white.png", 640, 360, 1280, 720);
  sceneManager().runWithScene(std::move(first));
  auto second = Scene::create<Scene>();
  addSprite(second.get(), "res/red.png", 640, 360, 1280, 720);
  sceneManager().replaceScene(std::move(second), 1.0f);
  sceneManager().step(0.25f);
  ASSERT_TRUE(sceneManager().inTransition());
  const float fade = sceneManager().fadeAmount();
  ASSERT_GT(fade, 0.05f);
  ASSERT_LT(fade, 0.95f);
  Screenshot image(shot("fade.png"));
  ASSERT_TRUE(image.ok());
  auto dim = [fade](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(v * (1 - fade)));
  };
  Color expected{dim(255), dim(255), dim(255), 255};
  EXPECT_TRUE(near(image.at({640, 360}), expected, 5)) << "fade " << fade;
}

TEST_F(SdlWindowTest, AMissingImageIsDrawnAsNothingAndAnUnwritableScreenshotSaysWhy) {
  OPEN_OR_SKIP(1280, 720);
  auto scene = Scene::create<Scene>();
  addSprite(scene.get(), "res/blue.png", 640, 360, 1280, 720);
  addSprite(scene.get(), "res/missing.png", 640, 360, 200, 200);
  addSprite(scene.get(), "res/missing.png", 200, 200, 50, 50);
  sceneManager().runWithScene(std::move(scene));
  ::testing::internal::CaptureStderr();
  backend_->render();
  backend_->render();
  Screenshot image(shot("drawn.png"));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(image.ok());
  EXPECT_TRUE(near(image.at({640, 360}), kBlue));
  // Named once, however many sprites and frames draw it.
  const std::string name = (assets_ / "res/missing.png").string();
  int lines = 0;
  std::istringstream in(logged);
  for (std::string line; std::getline(in, line);)
    lines += line.find(name) != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 1) << logged;

  std::string error;
  const std::string path = (assets_ / "no/such/folder/shot.png").string();
  EXPECT_FALSE(backend_->saveScreenshot(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST_F(SdlWindowTest, AButtonShowsItsStateAndKeepsItsCornersWithNineSlices) {
  OPEN_OR_SKIP(1280, 720);
  // 16 x 16 grey with red 4 x 4 corners: the nine-slice inset is a quarter of 16.
  {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(surface, nullptr);
    SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, kGrey.r, kGrey.g, kGrey.b, 255));
    for (SDL_Rect corner : {SDL_Rect{0, 0, 4, 4}, SDL_Rect{12, 0, 4, 4}, SDL_Rect{0, 12, 4, 4},
                            SDL_Rect{12, 12, 4, 4}})
      SDL_FillRect(surface, &corner, SDL_MapRGBA(surface->format, kRed.r, kRed.g, kRed.b, 255));
    ASSERT_EQ(IMG_SavePNG(surface, (assets_ / "res/corners.png").c_str()), 0);
    SDL_FreeSurface(surface);
  }
  auto scene = Scene::create<Scene>();
  addSprite(scene.get(), "res/blue.png", 640, 360, 1280, 720);
  auto addButton = [&](float x, bool scale9) {
    auto button = Button::create("res/corners.png", "res/yellow.png", "res/green.png");
    button->setPosition(Vec2(x, 500));
    button->setContentSize(Size(160, 100));
    button->setScale9Enabled(scale9);
    return scene->add(std::move(button));
  };
  addButton(300, true);
  addButton(600, false);
  addButton(900, true)->setEnabled(false);
  addButton(640, true)->setPosition(Vec2(640, 250));
  sceneManager().runWithScene(std::move(scene));
  ASSERT_TRUE(pointAt(640, 250)) << "the window never got the mouse focus";
  // Held down on the last button: drawn pressed.
  pushMouse(SDL_MOUSEBUTTONDOWN, windowPoint(640, 250));
  backend_->pollEvents();

  Screenshot image(shot("buttons.png"));
  ASSERT_TRUE(image.ok());
  Mapping map(1280, 720);
  // Nine slices: the corner stays 4 units, the edge next to it is the stretched grey.
  EXPECT_TRUE(near(image.at(map.pixel(222, 548)), kRed)) << "the corner";
  EXPECT_TRUE(near(image.at(map.pixel(235, 548)), kGrey)) << "the top edge beside the corner";
  EXPECT_TRUE(near(image.at(map.pixel(300, 500)), kGrey)) << "the middle";
  // Stretched: the corner grows with the button (a quarter of 160 x 100).
  EXPECT_TRUE(near(image.at(map.pixel(535, 538)), kRed)) << "a stretched corner";
  EXPECT_TRUE(near(image.at(map.pixel(900, 500)), kGreen)) << "the disabled image";
  EXPECT_TRUE(near(image.at(map.pixel(640, 250)), kYellow)) << "the pressed image";
  pushMouse(SDL_MOUSEBUTTONUP, windowPoint(640, 250));
  backend_->pollEvents();
}

// --- input ---------------------------------------------------------------------------------

TEST_F(SdlWindowTest, OnlyAMotionWithTheLeftButtonHeldMovesAPress) {
  OPEN_OR_SKIP(1280, 720);
  auto scene = Scene::create<Scene>();
  auto made = Button::create("res/grey.png", "res/yellow.png");
  made->setPosition(Vec2(640, 360));
  made->setContentSize(Size(200, 100));
  int clicks = 0;
  made->addClickEventListener([&clicks](Node*) { ++clicks; });
  Button* button = scene->add(std::move(made));
  sceneManager().runWithScene(std::move(scene));

  // What SDL itself reports when the pointer enters or leaves the window: a motion to the
  // pointer's position with no button held. The press stays where it was.
  pushMouse(SDL_MOUSEBUTTONDOWN, windowPoint(640, 360));
  SDL_Event hover{};
  hover.motion.type = SDL_MOUSEMOTION;
  hover.motion.windowID = backend_->windowId();
  hover.motion.state = 0;
  hover.motion.x = windowPoint(100, 100).x;
  hover.motion.y = windowPoint(100, 100).y;
  ASSERT_EQ(SDL_PushEvent(&hover), 1) << SDL_GetError();
  backend_->pollEvents();
  EXPECT_TRUE(button->isPressed()) << "a motion without the button held moved the press";
  pushMouse(SDL_MOUSEBUTTONUP, windowPoint(640, 360));
  backend_->pollEvents();
  EXPECT_EQ(clicks, 1);

  // A drag off the button with the button held lets go of it, and the release clicks nothing.
  pushMouse(SDL_MOUSEBUTTONDOWN, windowPoint(640, 360));
  pushMouse(SDL_MOUSEMOTION, windowPoint(100, 100));
  backend_->pollEvents();
  EXPECT_FALSE(button->isPressed());
  pushMouse(SDL_MOUSEBUTTONUP, windowPoint(100, 100));
  backend_->pollEvents();
  EXPECT_EQ(clicks, 1);
}

TEST_F(SdlWindowTest, TypedTextGoesToTheFocusedBoxAndKeysToTheSceneOtherwise) {
  OPEN_OR_SKIP(1280, 720);
  auto scene = Scene::create<KeyScene>();
  auto name = EditBox::create(Size(300, 60));
  name->setPosition(Vec2(640, 450));
  EditBox* first = scene->add(std::move(name));
  auto password = EditBox::create(Size(300, 60));
  password->setPosition(Vec2(640, 350));
  password->setPassword(true);
  EditBox* second = scene->add(std::move(password));
  KeyScene* keys = scene.get();
  sceneManager().runWithScene(std::move(scene));

  tap(640, 450);
  ASSERT_EQ(focusedNode(), first) << "a tap on the box focuses it";
  pushText("ab");
  pushKey(SDLK_1);  // a digit key with a box focused is typed through the text event only
  pushText("1");
  pushKey(SDLK_BACKSPACE);
  pushText("c");
  backend_->pollEvents();
  EXPECT_EQ(first->getText(), "abc");

  pushKey(SDLK_TAB);
  pushText("pw");
  backend_->pollEvents();
  EXPECT_EQ(focusedNode(), second);
  EXPECT_EQ(second->getText(), "pw");
  EXPECT_EQ(first->getText(), "abc");

  pushKey(SDLK_RETURN);
  pushText("x");  // no box has the focus: typed text goes nowhere
  pushKey(SDLK_3);
  pushKey(SDLK_ESCAPE);
  backend_->pollEvents();
  EXPECT_EQ(focusedNode(), nullptr);
  EXPECT_EQ(second->getText(), "pw");
  EXPECT_EQ(keys->keys, (std::vector<KeyCode>{KeyCode::Num3, KeyCode::Escape}));

  // Drawn: the text at the left of its white field, the password as dots, and the
  // placeholder of an empty box; nothing at their right ends.
  first->setPlaceholder("nickname");
  first->setText("");
  Screenshot image(shot("editing.png"));
  ASSERT_TRUE(image.ok());
  Mapping map(1280, 720);
  auto ink = [&](float x0, float x1, float y0, float y1) {
    int n = 0;
    for (float x = x0; x <= x1; x += 1) {
      for (float y = y0; y <= y1; y += 1) n += near(image.at(map.pixel(x, y)), kWhite, 30) ? 0 : 1;
    }
    return n;
  };
  EXPECT_GT(ink(500, 560, 440, 460), 20) << "the placeholder";
  EXPECT_EQ(ink(700, 780, 440, 460), 0) << "right of the placeholder";
  EXPECT_GT(ink(500, 540, 340, 360), 10) << "the password's dots";
  EXPECT_EQ(ink(600, 780, 340, 360), 0) << "right of the dots";
}

TEST_F(SdlWindowTest, TheWheelAndADragScrollAScrollViewAndADragClicksNothing) {
  OPEN_OR_SKIP(1280, 720);
  auto scene = Scene::create<Scene>();
  auto scroll = ScrollView::create(Size(300, 300));
  scroll->setPosition(Vec2(640, 360));
  scroll->setLayoutType(LayoutType::Vertical);
  ScrollView* view = scene->add(std::move(scroll));
  int clicks = 0;
  for (int i = 0; i < 10; ++i) {
    auto button = Button::create("res/grey.png");
    button->setContentSize(Size(280, 100));
    button->addClickEventListener([&clicks](Node*) { ++clicks; });
    view->addChild(std::move(button));
  }
  view->setInnerContainerSize(Size(300, 1000));
  sceneManager().runWithScene(std::move(scene));
  backend_->render();
  ASSERT_EQ(view->scrollOffset(), 0);

  SDL_Point centre = windowPoint(640, 360);
  SDL_Event wheel{};
  wheel.wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = backend_->windowId();
  wheel.wheel.y = -1;
  wheel.wheel.preciseY = -1;
  wheel.wheel.mouseX = centre.x;
  wheel.wheel.mouseY = centre.y;
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);
  backend_->pollEvents();
  const float afterWheel = view->scrollOffset();
  EXPECT_GT(afterWheel, 0) << "wheel down shows what is below";

  SDL_Point outside = windowPoint(200, 360);
  wheel.wheel.mouseX = outside.x;
  wheel.wheel.mouseY = outside.y;
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);
  backend_->pollEvents();
  EXPECT_EQ(view->scrollOffset(), afterWheel) << "the wheel away from the view";

  // Press on a list button, drag up by 100 design units, let go: scrolled, nothing clicked.
  pushMouse(SDL_MOUSEBUTTONDOWN, windowPoint(640, 300));
  for (int step = 1; step <= 5; ++step)
    pushMouse(SDL_MOUSEMOTION, windowPoint(640, 300 + 20.0f * step));
  pushMouse(SDL_MOUSEBUTTONUP, windowPoint(640, 400));
  backend_->pollEvents();
  EXPECT_NEAR(view->scrollOffset(), afterWheel + 100, 2);
  EXPECT_EQ(clicks, 0);

  tap(640, 360);
  EXPECT_EQ(clicks, 1) << "a tap on a list button still clicks it";
}

TEST_F(SdlWindowTest, MinimisingAndRestoringAreTheApplicationHooksAndClosingEndsTheLoop) {
  OPEN_OR_SKIP(1280, 720);
  HookApplication app;
  sceneManager().runWithScene(Scene::create<Scene>());
  pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  backend_->pollEvents();
  EXPECT_EQ(app.backgrounds, 1);
  EXPECT_EQ(app.foregrounds, 0);
  pushWindowEvent(SDL_WINDOWEVENT_RESTORED);
  pushWindowEvent(SDL_WINDOWEVENT_RESTORED);  // restored from maximised, say: not a return
  backend_->pollEvents();
  EXPECT_EQ(app.backgrounds, 1);
  EXPECT_EQ(app.foregrounds, 1);
  EXPECT_FALSE(sceneManager().isEnded());
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  backend_->pollEvents();
  EXPECT_TRUE(sceneManager().isEnded());
}

// A still screen's loop waits in SDL: an event already queued ends the wait at once (and is
// still there to be taken), and so does a wake-up from another thread (a network answer);
// with neither, the wait ends at its time. The bounds are far from the waits' own lengths.
TEST_F(SdlWindowTest, AWaitForInputEndsWithAnEventOrAWakeUpFromAnotherThread) {
  OPEN_OR_SKIP(1280, 720);
  sceneManager().runWithScene(Scene::create<Scene>());
  backend_->pollEvents();
  using Clock = std::chrono::steady_clock;
  const auto timed = [&](double seconds) {
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(backend_->waitForInput(seconds));
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  EXPECT_LT(timed(0.05), 10.0) << "no input: the wait ends at its time";

  std::thread answer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    backend_->wakeUp();
  });
  EXPECT_LT(timed(60.0), 10.0) << "a wake-up from the network thread";
  answer.join();
  backend_->pollEvents();
  EXPECT_FALSE(sceneManager().isEnded()) << "the wake-up itself does nothing";

  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1) << SDL_GetError();
  EXPECT_LT(timed(60.0), 10.0) << "an event already queued";
  backend_->pollEvents();
  EXPECT_TRUE(sceneManager().isEnded()) << "the event the wait saw is still taken by the next poll";
}

TEST_F(SdlWindowTest, OnlyWebAddressesAreHandedToTheBrowser) {
  OPEN_OR_SKIP(1280, 720);
  // Refused before anything is started: none of these may reach a launcher.
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "http://", "https://a b",
                          "http://a\nb", "-x http://a"}) {
    EXPECT_FALSE(backend_->openUrl(url)) << url;
  }
}

TEST(SdlBackendFactory, WithoutADisplayTheFactorySaysSoInOneLine) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  Saved saved[] = {
      {"DISPLAY", "", false}, {"WAYLAND_DISPLAY", "", false}, {"SDL_VIDEODRIVER", "", false}};
  for (Saved& s : saved) {
    if (const char* v = std::getenv(s.name)) s = {s.name, v, true};
    unsetenv(s.name);
  }
  // No display named at all, and one named that does not answer.
  for (const char* display : {static_cast<const char*>(nullptr), ":9731"}) {
    if (display) setenv("DISPLAY", display, 1);
    std::string error;
    auto backend = createSdlBackend(&error);
    EXPECT_EQ(backend, nullptr);
    EXPECT_EQ(error.rfind("cannot open a display: ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    if (display) {
      EXPECT_NE(error.find(display), std::string::npos) << error;
    }
  }
  for (const Saved& s : saved) {
    if (s.set) {
      setenv(s.name, s.value.c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

}  // namespace
}  // namespace engine
