#include "engine/backend/sdl/SdlBackend.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/backend/sdl/FontLocator.h"
#include "engine/backend/sdl/ImageCache.h"
#include "engine/backend/sdl/SceneDrawer.h"
#include "engine/backend/sdl/SdlInput.h"
#include "engine/backend/sdl/TextCache.h"
#include "engine/core/Application.h"
#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/Log.h"
#include "engine/ui/Keyboard.h"

namespace engine {

namespace {

// SDL is process-wide: a second backend would share (and then shut down) the first's SDL.
bool g_backendAlive = false;

// The smallest window the user can make: below this the design area would be unreadable.
constexpr int kMinWindowWidth = 320;
constexpr int kMinWindowHeight = 180;

// Only the exact lower-case word counts; any other value leaves the choice to openView().
bool softwareForced() {
  const char* value = std::getenv("VELMORA_RENDERER");
  return value != nullptr && std::strcmp(value, "software") == 0;
}

// These settings affect only GL contexts created afterwards, so they have to be made before the
// renderer. A multisampling count of 4 asks for one buffer with 4 samples; zero or less turns
// multisampling off.
void applySurfaceAttributes(const SurfaceAttributes& a) {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, a.red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, a.green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, a.blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, a.alpha);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, a.depth);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, a.stencil);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, a.multisamplingCount > 0 ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, std::max(0, a.multisamplingCount));
}

bool isWebAddress(const std::string& url) {
  auto startsWith = [&](const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return url.size() > n && SDL_strncasecmp(url.c_str(), prefix, n) == 0;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

}  // namespace

// Each started library sets its flag straight after it succeeds. On a failure the half-built
// backend is destroyed on return, and its destructor undoes just the steps whose flags are set.
// The error text is put together before that, while SDL can still supply its message.
std::unique_ptr<SdlBackend> SdlBackend::create(std::string* error) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<SdlBackend> {
    if (error) *error = reason;
    return nullptr;
  };
  // Checked before a backend exists: the destructor clears the flag, so building one first would
  // release the claim of the backend already running.
  if (g_backendAlive) return fail("a desktop window is already open in this process");
  std::unique_ptr<SdlBackend> backend(new SdlBackend());
  g_backendAlive = true;

  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The click that brings the window to the front also reaches the scene instead of being
  // swallowed.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SDL reads this hint when a texture is created, so it has to be set before the caches load
  // anything.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  // Only the display servers the environment names are tried: without one, SDL would fall
  // back to drivers that draw nowhere (a window nobody can see is no window), and the
  // display libraries would print their own complaints. Asking for a driver by name in
  // SDL_VIDEODRIVER (offscreen, for example) is left alone.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  std::string where;
  if (asked == nullptr || *asked == '\0') {
    std::string drivers;
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
      drivers = "x11";
      where = std::string(" (DISPLAY=") + display + ")";
    }
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
      // With both servers named the list is "x11,wayland", which SDL tries in that order.
      drivers += drivers.empty() ? "wayland" : ",wayland";
      where += std::string(" (WAYLAND_DISPLAY=") + wayland + ")";
    }
    if (drivers.empty())
      return fail("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
    return fail(std::string("cannot open a display: ") + SDL_GetError() + where);
  backend->sdlStarted_ = true;
  // IMG_Init returns the set of formats that are ready, not a status, so the PNG bit is tested.
  if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0)
    return fail(std::string("cannot read PNG images: ") + IMG_GetError());
  backend->imageStarted_ = true;
  if (TTF_Init() != 0) return fail(std::string("cannot draw text: ") + TTF_GetError());
  backend->ttfStarted_ = true;

  Size frame = sceneManager().frameSize();
  // A frame of 200x100 opens as 320x180, the same minimum that holds for resizing by the user
  // below.
  int width = std::max(kMinWindowWidth, static_cast<int>(std::lround(frame.width)));
  int height = std::max(kMinWindowHeight, static_cast<int>(std::lround(frame.height)));
  backend->window_ =
      SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                       SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!backend->window_) return fail(std::string("cannot open a window: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(backend->window_, kMinWindowWidth, kMinWindowHeight);
  // Text input is on by default in SDL; it is turned on only while an edit box has the focus.
  SDL_StopTextInput();
  return backend;
}

std::unique_ptr<Backend> createSdlBackend(std::string* error) { return SdlBackend::create(error); }

// Runs in reverse order of creation: what uses the renderer goes first, then the renderer, its
// window and the libraries. Steps that never happened are skipped, which lets create() rely on it
// at any stage of failure.
SdlBackend::~SdlBackend() {
  input_.reset();
  drawer_.reset();
  texts_.reset();
  images_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (ttfStarted_) TTF_Quit();
  if (imageStarted_) IMG_Quit();
  if (sdlStarted_) SDL_Quit();
  FontLocator::release();
  // Cleared last, once SDL is shut down and another backend may start it again.
  g_backendAlive = false;
}

bool SdlBackend::openView(const std::string& name, std::string* error) {
  SDL_SetWindowTitle(window_, name.c_str());
  if (!renderer_) {
    applySurfaceAttributes(requestedSurfaceAttributes());
    const bool software = softwareForced();
    // SDL would otherwise present a software frame through an OpenGL texture; forced
    // software means no GL at all, which is also what makes pixels the same everywhere.
    if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!software) {
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
      if (!renderer_)
        logWarning("desktop window: no accelerated renderer (%s); drawing in software",
                   SDL_GetError());
    }
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      if (error) *error = std::string("cannot draw in the window: ") + SDL_GetError();
      return false;
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0 && info.name) rendererName_ = info.name;
    images_ = std::make_unique<ImageCache>(renderer_);
    texts_ = std::make_unique<TextCache>(renderer_, FontLocator::preferredFamily());
    drawer_ = std::make_unique<SceneDrawer>(renderer_, *images_, *texts_);
    input_ = std::make_unique<SdlInput>();
  }
  SDL_ShowWindow(window_);
  updateFrameSize();
  Size frame = sceneManager().frameSize();
  log("desktop window \"%s\": %.0fx%.0f pixels, renderer %s", name.c_str(), frame.width,
      frame.height, rendererName_.c_str());
  return true;
}

// Zero is no valid SDL window id, so it stands for no window.
std::uint32_t SdlBackend::windowId() const { return window_ ? SDL_GetWindowID(window_) : 0; }

void SdlBackend::windowSize(int* width, int* height) const {
  SDL_GetWindowSize(window_, width, height);
}

// Passes the size in pixels to the scene manager, and only when it has changed, so that repeated
// window events do not set the same size again. Before there is a renderer the window itself is
// asked.
void SdlBackend::updateFrameSize() {
  int w = 0, h = 0;
  if (renderer_) {
    SDL_GetRendererOutputSize(renderer_, &w, &h);
  } else {
    SDL_GetWindowSizeInPixels(window_, &w, &h);
  }
  if (w <= 0 || h <= 0) return;  // minimised: keep the last size
  Size frame(static_cast<float>(w), static_cast<float>(h));
  if (!(sceneManager().frameSize() == frame)) sceneManager().setFrameSize(frame);
}

void SdlBackend::pollEvents() {
  if (!window_) return;
  // Mouse events come in window coordinates; the frame is in drawable pixels.
  int windowW = 0, windowH = 0;
  SDL_GetWindowSize(window_, &windowW, &windowH);
  Size frame = sceneManager().frameSize();
  float ratioX = windowW > 0 ? frame.width / static_cast<float>(windowW) : 1.0f;
  float ratioY = windowH > 0 ? frame.height / static_cast<float>(windowH) : 1.0f;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        sceneManager().end();
        break;
      case SDL_WINDOWEVENT:
        handleWindowEvent(event.window);
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          SDL_GetWindowSize(window_, &windowW, &windowH);
          frame = sceneManager().frameSize();
          ratioX = windowW > 0 ? frame.width / static_cast<float>(windowW) : 1.0f;
          ratioY = windowH > 0 ? frame.height / static_cast<float>(windowH) : 1.0f;
        }
        break;
      case SDL_USEREVENT:
        break;  // wakeUp's: it only ends a wait
      case SDL_RENDER_TARGETS_RESET:
        sceneManager().requestRedraw();
        break;
      case SDL_RENDER_DEVICE_RESET:
        // The textures are gone with the device: load them again on demand.
        sceneManager().requestRedraw();
        if (renderer_) {
          drawer_.reset();
          texts_ = std::make_unique<TextCache>(renderer_, FontLocator::preferredFamily());
          images_ = std::make_unique<ImageCache>(renderer_);
          drawer_ = std::make_unique<SceneDrawer>(renderer_, *images_, *texts_);
        }
        break;
      default:
        if (input_) input_->handle(event, ratioX, ratioY);
        break;
    }
  }
  followTextInput();
}

bool SdlBackend::waitForInput(double seconds) {
  if (!window_) return false;
  if (!(seconds > 0)) return true;
  constexpr double kLongestMs = 1e9;  // a little under two weeks: SDL takes an int
  const double ms = std::min(std::ceil(seconds * 1000.0), kLongestMs);
  SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
  return true;
}

void SdlBackend::wakeUp() {
  SDL_Event event = {};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

void SdlBackend::handleWindowEvent(const SDL_WindowEvent& event) {
  if (event.windowID != SDL_GetWindowID(window_)) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      updateFrameSize();
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      // What the window showed was lost (uncovered, or the compositor dropped it): only a
      // changed frame is presented, so this one is drawn again.
      sceneManager().requestRedraw();
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      if (input_) input_->cancelTouch();
      if (!minimised_) {
        minimised_ = true;
        enterBackground();
      }
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      if (minimised_) {
        minimised_ = false;
        updateFrameSize();
        enterForeground();
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (input_) input_->cancelTouch();
      break;
    case SDL_WINDOWEVENT_CLOSE:
      sceneManager().end();
      break;
    default:
      break;
  }
}

// Switches SDL's text input only when the focus appears or disappears, but moves the input
// rectangle on every poll, because the focused box can change place or hand the focus to another
// box.
void SdlBackend::followTextInput() {
  Node* widget = focusedNode();
  const bool want = widget != nullptr;
  if (want != textInput_) {
    textInput_ = want;
    if (want) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }
  if (want) {
    // Tells an input method where the text goes, so that its window opens next to the box.
    SceneManager& manager = sceneManager();
    Rect world = widget->worldBoundingBox();
    // Design coordinates grow upwards and the window's grow downwards, so the top edge is maxY.
    Vec2 topLeft = manager.designToFrame(Vec2(world.minX(), world.maxY()));
    Vec2 bottomRight = manager.designToFrame(Vec2(world.maxX(), world.minY()));
    int windowW = 0, windowH = 0;
    SDL_GetWindowSize(window_, &windowW, &windowH);
    Size frame = manager.frameSize();
    // The inverse of the ratio in pollEvents(): with a window of 800 units and a frame of 1600
    // pixels, a frame x of 300 becomes 150.
    float rx = frame.width > 0 ? static_cast<float>(windowW) / frame.width : 1.0f;
    float ry = frame.height > 0 ? static_cast<float>(windowH) / frame.height : 1.0f;
    SDL_Rect rect{static_cast<int>(topLeft.x * rx), static_cast<int>(topLeft.y * ry),
                  static_cast<int>((bottomRight.x - topLeft.x) * rx),
                  static_cast<int>((bottomRight.y - topLeft.y) * ry)};
    SDL_SetTextInputRect(&rect);
  }
}

// Draws into the back buffer without presenting it, which lets saveScreenshot() read the pixels
// first. It needs the renderer and the drawer, so callers check renderer_ beforehand.
void SdlBackend::drawFrame() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderSetClipRect(renderer_, nullptr);
  SDL_RenderClear(renderer_);
  drawer_->drawScreen();
  if (sceneManager().displayStats()) drawStats();
}

void SdlBackend::drawStats() {
  // The scene's last clip could still be set and would cut the text off.
  SDL_RenderSetClipRect(renderer_, nullptr);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f fps", static_cast<double>(statsFps_));
  int h = 0;
  SDL_GetRendererOutputSize(renderer_, nullptr, &h);
  // Grows with the design scale but stays readable: a scale of 2 gives 32 pixels, while 0.5 would
  // give 8 and is raised to 12.
  const int pixels = std::max(12, static_cast<int>(std::lround(16 * sceneManager().designScale())));
  if (const TextCache::Text* shown =
          texts_->get(text, pixels, Color::white(), true, 0, TextAlign::Left)) {
    // Six pixels from the left, with the lower edge four pixels above the bottom of the frame.
    SDL_FRect at{6, static_cast<float>(h - shown->height - 4), static_cast<float>(shown->width),
                 static_cast<float>(shown->height)};
    // The cached texture may still carry the opacity of an earlier draw.
    SDL_SetTextureAlphaMod(shown->texture, 255);
    SDL_RenderCopyF(renderer_, shown->texture, nullptr, &at);
  }
}

void SdlBackend::render() {
  // Nothing is drawn, counted or presented while the window is minimised.
  if (!renderer_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return;
  const std::uint64_t now = SDL_GetTicks64();
  ++statsFrames_;
  // The rate is averaged over at least a second: 61 frames in 1017 ms show as 60.0. The first
  // period shows 0, because its start was not a frame but tick zero.
  if (now - statsSince_ >= 1000) {
    statsFps_ = statsSince_ == 0 ? 0.0f
                                 : static_cast<float>(statsFrames_) * 1000.0f /
                                       static_cast<float>(now - statsSince_);
    statsSince_ = now;
    statsFrames_ = 0;
  }
  drawFrame();
  SDL_RenderPresent(renderer_);
  // Comes after the last use of this frame's text textures, the statistics line included.
  texts_->endFrame();
}

// Draws the scene afresh rather than reading what is on screen, because the back buffer's content
// is undefined once it has been presented.
bool SdlBackend::saveScreenshot(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  if (!renderer_) return fail("the window is not open, so there is nothing to save in " + path);
  drawFrame();
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // The format has no alpha channel, so the saved picture is opaque.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  if (!surface) return fail(std::string("no memory for a screenshot: ") + SDL_GetError());
  bool saved = false;
  std::string reason;
  // The surface's own pitch is passed because its rows may be padded beyond w * 3 bytes.
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, surface->pixels,
                           surface->pitch) != 0) {
    reason = std::string("cannot read the frame back: ") + SDL_GetError();
  } else if (IMG_SavePNG(surface, path.c_str()) != 0) {
    reason = "cannot save " + path + ": " + IMG_GetError();
  } else {
    saved = true;
  }
  SDL_FreeSurface(surface);
  // Presented whether or not the file was saved, so the frame drawn above is shown in both cases.
  SDL_RenderPresent(renderer_);
  return saved ? true : fail(reason);
}

bool SdlBackend::openUrl(const std::string& url) {
  if (!isWebAddress(url)) {
    logWarning("desktop window: not opening an address that is not http or https");
    return false;
  }
  if (SDL_OpenURL(url.c_str()) != 0) {
    logError("desktop window: the browser cannot be started (%s)", SDL_GetError());
    return false;
  }
  return true;
}

}  // namespace engine
