/*
 * Computes two panel positions, the second from the first: a visible area at (0, 20) sized 400 by
 * 600 gives the centre (200, 320) and the parked point (200, 920).
 */
#include "game/ScreenKit.h"

#include "engine/core/Engine.h"
#include "engine/core/SceneManager.h"

engine::Vec2 ScreenKit::GetScreenCenter() {
  const engine::Vec2 origin = engine::sceneManager().visibleOrigin();
  const engine::Size size = engine::sceneManager().visibleSize();
  return {origin.x + size.width * 0.5f, origin.y + size.height * 0.5f};
}

engine::Vec2 ScreenKit::GetParkedPoint() {
  const engine::Vec2 centre = GetScreenCenter();
  return {centre.x, centre.y + engine::sceneManager().visibleSize().height};
}
