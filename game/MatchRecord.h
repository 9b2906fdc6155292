#pragma once
// The online match as this device knows it: the game's id, both players' ids and whether this
// device created the game (and so plays X as player 1). The game scene owns the one record and
// changes it as the server's answers come; the overlay only reads it.

#include <string>

struct MatchRecord {
  int gameId = 0;
  int playerId1 = 0;
  int playerId2 = 0;
  bool isInitiator = false;
  // The finished game a rematch starts from (0: this match is not a rematch).
  int lastGameId = 0;
  // Joined through the game's link (not picked in the lobby), and its creator's nickname as
  // the server named it ("" when that could not be asked).
  bool throughInvite = false;
  std::string creatorNickname;

  int ownId() const { return isInitiator ? playerId1 : playerId2; }
  int opponentId() const { return isInitiator ? playerId2 : playerId1; }
};
