#pragma once
// Two players taking turns on one device: who begins is drawn at random, the pieces alternate
// after every move, and a line is X's or O's win.
//
// Owned by its game scene, which it only points back to.

#include "game/TurnPolicy.h"

class Game;

class LocalTurns : public TurnPolicy {
 public:
  // "X to move" or "O to move".
  static std::string turnText(int piece);

  explicit LocalTurns(Game& game);

  void begin() override;
  bool checkMove(int column, int row) override;
  void reportGameOver() override;
  std::string resultText(GameState over) const override;
  // The turn line for the piece that moves next.
  void afterCheck() override;
  GameOptions nextGame() const override { return GameOptions::twoPlayersLocal(); }

 private:
  Game& game;
};
