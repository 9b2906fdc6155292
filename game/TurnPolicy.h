#pragma once
// How turns go in one mode of the game scene: two players on one device, one player against
// the computer, or online against a player on another device. The game scene is the board's
// view (cells, pieces, the pause before every check, the end check) and asks its policy
// wherever the modes differ: at the start, when a local move is made, what a line is worth,
// how a check after a move goes on, how the end is reported, when a pause is allowed, which
// game comes next, and what the result and turn lines say.
//
// The game scene owns its one policy for its lifetime and hands it itself; the policy only
// points back to it.

#include <optional>
#include <string>

#include "game/GameOptions.h"
#include "game/GameTypes.h"

struct MatchRecord;

class TurnPolicy {
 public:
  virtual ~TurnPolicy() = default;

  // The scene is built, its board empty and its state STATE_AWAITING_MOVE: the first piece,
  // the overlay, and online the start of the match.
  virtual void begin() = 0;
  // A local move (a tap, or online the automatic move) is about to be placed on (column, row).
  virtual void onLocalMove(int column, int row) {}
  // The state a line of piece gives in this mode; nullopt leaves the state as it is. Between
  // two players a line is the win of its piece's side.
  virtual std::optional<GameState> winState(int piece) const {
    if (piece == X_PIECE) return STATE_X_WON;
    if (piece == O_PIECE) return STATE_O_WON;
    return std::nullopt;
  }
  // The check 0.5 s after a local move on (column, row): the sweeps and the turn that
  // follows. False when the check ends there, before the end check.
  virtual bool checkMove(int column, int row) = 0;
  // The state is a game-over state after a check: the overlay is told, and shows the result
  // line.
  virtual void reportGameOver() = 0;
  // The result line for a game-over state, as this mode's players see it: "You win", "You
  // lose" or "Draw" for the one player at this device, "X wins", "O wins" or "Draw" for two
  // players sharing it.
  virtual std::string resultText(GameState over) const = 0;
  // The end check is done and traced: online, a game that goes on passes the turn.
  virtual void afterCheck() {}
  // The states a pause may start from, and the state a resume returns to.
  virtual bool canPause(GameState state) const { return state == STATE_AWAITING_MOVE; }
  virtual GameState resumeState(GameState paused) const { return STATE_AWAITING_MOVE; }
  // A new game of the same kind.
  virtual GameOptions nextGame() const = 0;
  // The match the overlay reports to; nullptr off-line.
  virtual const MatchRecord* match() const { return nullptr; }
  // The values this mode publishes to automation beyond the board's.
  virtual std::optional<std::string> automationValue(const std::string& key) const {
    return std::nullopt;
  }
  // The scene is left: answers still on their way are dropped.
  virtual void leave() {}
};
