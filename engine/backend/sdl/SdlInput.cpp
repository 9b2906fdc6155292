#include "engine/backend/sdl/SdlInput.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/ui/Keyboard.h"
#include "engine/ui/ScrollView.h"

namespace engine {

namespace {

KeyCode digitKey(SDL_Keycode sym) {
  if (sym >= SDLK_1 && sym <= SDLK_9)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Num1) + (sym - SDLK_1));
  if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Num1) + (sym - SDLK_KP_1));
  return KeyCode::Other;
}

}  // namespace

bool SdlInput::handle(const SDL_Event& event, float ratioX, float ratioY) {
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
      // Touch screens also report themselves as a mouse; their fingers are handled below.
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT)
        return true;
      if (source_ == Source::None)
        press(Source::Mouse, 0,
              Vec2(static_cast<float>(event.button.x) * ratioX,
                   static_cast<float>(event.button.y) * ratioY));
      return true;
    case SDL_MOUSEMOTION:
      if (event.motion.which == SDL_TOUCH_MOUSEID || source_ != Source::Mouse) return true;
      // Only a drag moves a press: SDL also reports motions of its own with no button held
      // (the pointer entering or leaving the window), which must not carry the press away
      // from what it pressed.
      if ((event.motion.state & SDL_BUTTON_LMASK) == 0) return true;
      pointer_.move(Vec2(static_cast<float>(event.motion.x) * ratioX,
                         static_cast<float>(event.motion.y) * ratioY));
      return true;
    case SDL_MOUSEBUTTONUP:
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT)
        return true;
      if (source_ == Source::Mouse)
        release(Vec2(static_cast<float>(event.button.x) * ratioX,
                     static_cast<float>(event.button.y) * ratioY));
      return true;
    case SDL_MOUSEWHEEL: {
      if (event.wheel.which == SDL_TOUCH_MOUSEID) return true;
      float notches = event.wheel.preciseY;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      pointer_.wheel(Vec2(static_cast<float>(event.wheel.mouseX) * ratioX,
                          static_cast<float>(event.wheel.mouseY) * ratioY),
                     notches);
      return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Finger positions are fractions of the window; the frame is the drawable.
      Size frame = sceneManager().frameSize();
      Vec2 at(event.tfinger.x * frame.width, event.tfinger.y * frame.height);
      if (event.type == SDL_FINGERDOWN) {
        if (source_ == Source::None) press(Source::Finger, event.tfinger.fingerId, at);
      } else if (source_ == Source::Finger && event.tfinger.fingerId == finger_) {
        if (event.type == SDL_FINGERMOTION) {
          pointer_.move(at);
        } else {
          release(at);
        }
      }
      return true;
    }
    case SDL_KEYDOWN:
      key(event.key);
      return true;
    case SDL_TEXTINPUT:
      if (Node* widget = focusedNode(); widget && !sceneManager().inTransition())
        widget->insertText(event.text.text);
      return true;
    default:
      return false;
  }
}

void SdlInput::press(Source source, SDL_FingerID finger, Vec2 framePoint) {
  source_ = source;
  finger_ = finger;
  pointer_.press(framePoint);
}

void SdlInput::release(Vec2 framePoint) {
  pointer_.release(framePoint);
  source_ = Source::None;
}

void SdlInput::cancelTouch() {
  pointer_.cancel();
  source_ = Source::None;
}

void SdlInput::key(const SDL_KeyboardEvent& event) {
  const SDL_Keycode sym = event.keysym.sym;
  KeyCode code = KeyCode::Other;
  switch (sym) {
    case SDLK_BACKSPACE:
      code = KeyCode::Backspace;
      break;
    case SDLK_TAB:
      code = KeyCode::Tab;
      break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      code = KeyCode::Enter;
      break;
    case SDLK_ESCAPE:
      code = KeyCode::Escape;
      break;
    default:
      code = digitKey(sym);
      break;
  }
  if (code == KeyCode::Other) return;
  // Only backspace repeats while held; a held digit or Escape acts once.
  if (event.repeat && code != KeyCode::Backspace) return;
  // With a widget focused, digits arrive as typed text (SDL_TEXTINPUT), not as keys.
  if (focusedNode() && digitKey(sym) != KeyCode::Other) return;
  pressKey(code);
}

}  // namespace engine
