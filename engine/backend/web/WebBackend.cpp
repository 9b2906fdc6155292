#include "engine/backend/web/WebBackend.h"

#include <emscripten/em_js.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "engine/backend/web/WebSceneDrawer.h"
#include "engine/core/AccessibilityTree.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/Log.h"
#include "engine/platform/web/WebCalls.h"
#include "engine/ui/Keyboard.h"

// The accessibility tree beside the canvas (library_canvas.js): the screen's items as a JSON
// array of {id, role, enabled, live, x, y, w, h, name, value}.
extern "C" void velmora_a11y_update(const char* itemsJson);

namespace engine {

namespace {

// The page's event kinds (library_velmora.js, velmora_next_event).
enum EventType {
  kNone = 0,
  kPointerDown = 1,
  kPointerMove = 2,
  kPointerUp = 3,
  kPointerCancel = 4,
  kWheel = 5,
  kKey = 6,
  kText = 7,
  kHidden = 8,
  kShown = 9,
  kActivate = 10,
};

const char* roleName(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Button:
      return "button";
    case AccessibleRole::Text:
      return "text";
    case AccessibleRole::Field:
      return "field";
    default:
      return "none";
  }
}

void appendJsonString(std::string* out, const std::string& text) {
  *out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      *out += escaped;
    } else {
      *out += c;
    }
  }
  *out += '"';
}

// Codes 1 to 9 are the digits, counted up from Num1, so 3 becomes Num1 + 2; this relies on the
// digit values of KeyCode being consecutive.
KeyCode keyFromPage(int code) {
  if (code >= 1 && code <= 9)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Num1) + code - 1);
  switch (code) {
    case 10:
      return KeyCode::Escape;
    case 11:
      return KeyCode::Enter;
    case 12:
      return KeyCode::Tab;
    case 13:
      return KeyCode::Backspace;
    default:
      return KeyCode::Other;
  }
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

WebBackend::WebBackend() = default;
WebBackend::~WebBackend() = default;

// A failed opening leaves open_ false, so it can be tried again. Once open, a further call only
// refreshes the frame size and logs it; the new name does not reach the page.
bool WebBackend::openView(const std::string& name, std::string* error) {
  if (!open_) {
    if (!velmora_canvas_open(name.c_str())) {
      if (error) *error = "the page has no canvas with the id velmora-canvas to draw on";
      return false;
    }
    drawer_ = std::make_unique<WebSceneDrawer>();
    open_ = true;
  }
  updateFrameSize();
  Size frame = sceneManager().frameSize();
  log("web canvas \"%s\": %.0fx%.0f pixels", name.c_str(), frame.width, frame.height);
  return true;
}

void WebBackend::updateFrameSize() {
  int w = 0, h = 0;
  velmora_canvas_size(&w, &h);
  if (w <= 0 || h <= 0) return;
  Size frame(static_cast<float>(w), static_cast<float>(h));
  // The canvas's backing store is its CSS size times the device pixel ratio; a finger's size
  // is given in CSS pixels.
  sceneManager().setPixelsPerPoint(static_cast<float>(emscripten_get_device_pixel_ratio()));
  if (!(sceneManager().frameSize() == frame)) sceneManager().setFrameSize(frame);
}

void WebBackend::pollEvents() {
  if (!open_) return;
  updateFrameSize();
  if (shareDone_) {
    const int outcome = velmora_share_take();
    if (outcome >= 2) std::exchange(shareDone_, nullptr)(outcome == 2);
  }
  float event[3];
  for (int type = velmora_next_event(event); type != kNone; type = velmora_next_event(event)) {
    const Vec2 at(event[0], event[1]);
    switch (type) {
      case kPointerDown:
        if (!pointer_.pressed()) pointer_.press(at);
        break;
      case kPointerMove:
        pointer_.move(at);
        break;
      case kPointerUp:
        pointer_.release(at);
        break;
      case kPointerCancel:
        pointer_.cancel();
        break;
      case kWheel:
        pointer_.wheel(at, event[2]);
        break;
      case kKey:
        pressKey(keyFromPage(static_cast<int>(event[2])));
        break;
      case kText: {
        char text[512];
        velmora_event_text(text, sizeof text);
        if (Node* widget = focusedNode(); widget && !sceneManager().inTransition())
          widget->insertText(text);
        break;
      }
      case kHidden:
        pointer_.cancel();
        if (!hidden_) {
          hidden_ = true;
          enterBackground();
        }
        break;
      case kActivate:
        AccessibilityTree::activate(static_cast<std::uint64_t>(event[2]));
        break;
      case kShown:
        if (hidden_) {
          hidden_ = false;
          updateFrameSize();
          enterForeground();
        }
        break;
      default:
        break;
    }
  }
}

void WebBackend::followTextInput() {
  // The hidden field follows the engine's focus, placed over the box so that a phone keeps
  // the box in view above its keyboard.
  WebSceneDrawer::Field field;
  const bool want = focusedNode() != nullptr && drawer_->focusedField(&field);
  if (want || textFocus_) {
    velmora_text_focus(want, field.password, field.purpose, field.enter, field.at.x, field.at.y,
                       field.at.w, field.at.h);
  }
  textFocus_ = want;
}

// What the running scene shows and at what scale, for the page's own scripts (the browser
// tests tap the canvas at design coordinates through it).
EM_JS(void, velmora_publish_view, (float x, float y, float w, float h, float scale),
      { Module.velmoraView = {x : x, y : y, width : w, height : h, scale : scale}; });

void WebBackend::publishView() {
  SceneManager& manager = sceneManager();
  const Scene* scene = manager.runningScene();
  const Rect visible = manager.visibleRectOf(scene);
  const float scale = manager.scaleOf(scene);
  if (visible == publishedView_ && scale == publishedScale_) return;
  publishedView_ = visible;
  publishedScale_ = scale;
  velmora_publish_view(visible.minX(), visible.minY(), visible.size.width, visible.size.height,
                       scale);
}

void WebBackend::render() {
  if (!open_ || hidden_) return;
  const double started = velmora_now_ms();
  drawer_->drawFrame();
  publishView();
  followTextInput();
  lastRenderMs_ = velmora_now_ms() - started;
  velmora_frame_end(lastRenderMs_);
}

void WebBackend::updateAccessibilityTree(const std::vector<AccessibleItem>& items) {
  if (!open_ || items == accessible_) return;
  accessible_ = items;
  std::string json = "[";
  for (const AccessibleItem& item : items) {
    if (json.size() > 1) json += ',';
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"id\":%llu,\"role\":\"%s\",\"enabled\":%s,\"live\":%s,\"x\":%.1f,\"y\":%.1f,"
                  "\"w\":%.1f,\"h\":%.1f,\"name\":",
                  static_cast<unsigned long long>(item.id), roleName(item.role),
                  item.enabled ? "true" : "false", item.live ? "true" : "false",
                  static_cast<double>(item.box.x), static_cast<double>(item.box.y),
                  static_cast<double>(item.box.w), static_cast<double>(item.box.h));
    json += head;
    appendJsonString(&json, item.name);
    json += ",\"value\":";
    appendJsonString(&json, item.value);
    json += '}';
  }
  json += ']';
  velmora_a11y_update(json.c_str());
}

bool WebBackend::saveScreenshot(const std::string& path, std::string* error) {
  std::string line = "shot " + path + ": nothing saved, the browser keeps no files";
  velmora_print_line(line.c_str());
  return true;
}

bool WebBackend::openUrl(const std::string& url) {
  std::string target = url;
  // The game's own pages live beside the page: file:///assets/privacy.html opens as
  // assets/privacy.html of the page's own address.
  const std::string assets = "file://" + assetPath("").string();
  if (startsWith(url, "file://")) {
    if (!startsWith(url, assets)) {
      logWarning("web: not opening a file outside the game's pages");
      return false;
    }
    target = "assets/" + url.substr(assets.size());
  } else if (!startsWith(url, "http://") && !startsWith(url, "https://")) {
    logWarning("web: not opening an address that is not http or https");
    return false;
  }
  return velmora_open_page(target.c_str()) != 0;
}

// Any other mode counts as None, which makes shareLink refuse.
LinkSharing WebBackend::linkSharing() const {
  switch (velmora_share_mode()) {
    case 1:
      return LinkSharing::Share;
    case 2:
      return LinkSharing::Copy;
    default:
      return LinkSharing::None;
  }
}

// One share runs at a time. True means done is called later, from pollEvents; on false it is not
// kept or called.
bool WebBackend::shareLink(const std::string& url, std::function<void(bool)> done) {
  if (shareDone_ || linkSharing() == LinkSharing::None) return false;
  if (velmora_share_link(url.c_str()) == 0) return false;
  // A non-empty shareDone_ is what marks a share as pending, so a missing callback is replaced by
  // one that does nothing; otherwise the outcome would not be collected.
  shareDone_ = done ? std::move(done) : [](bool) {};
  return true;
}

}  // namespace engine
