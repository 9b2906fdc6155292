#pragma once
// What the in-game overlay asks of the game it lies over: to pause or resume, the next game
// and the way back to the main menu, and, online, the match that "gameOver" and "leaveGame"
// name. The overlay knows its game only through this, so the two do not include each other.
//
// The game scene is the host and owns the overlay; the overlay keeps a reference to its host.

#include <memory>

namespace engine {
class Scene;
}
struct MatchRecord;

class OverlayHost {
 public:
  enum class PauseChange { None, Paused, Resumed };

  // The pause button's toggle: the game pauses or resumes when its state allows it, and says
  // which it did.
  virtual PauseChange togglePause() = 0;
  // A new game of the same kind.
  virtual std::unique_ptr<engine::Scene> createNextGame() const = 0;
  // A new main menu; nullptr (logged) when the game was handed no way back.
  virtual std::unique_ptr<engine::Scene> createMainMenu() const = 0;
  // Online, the match as it stands; nullptr off-line.
  virtual const MatchRecord* onlineMatch() const = 0;

 protected:
  ~OverlayHost() = default;
};
