#pragma once
// One player against the computer: the player is X and always begins; after every move that
// does not end the game the computer answers at once with an O, and both moves are checked
// together. A line is the player's or the computer's win.
//
// Owned by its game scene, which it only points back to; it owns the computer opponent.

#include <memory>

#include "game/AI.h"
#include "game/TurnPolicy.h"

class Game;

class ComputerTurns : public TurnPolicy {
 public:
  ComputerTurns(Game& game, int difficulty);

  void begin() override;
  std::optional<GameState> winState(int piece) const override;
  bool checkMove(int column, int row) override;
  void reportGameOver() override;
  std::string resultText(GameState over) const override;
  GameOptions nextGame() const override { return GameOptions::onePlayer(difficulty); }

 private:
  Game& game;
  int difficulty;
  AI ai;
};
