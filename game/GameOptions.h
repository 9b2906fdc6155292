#pragma once
// How a game scene starts: its mode, the computer's difficulty and, online, the match it
// starts from. Made by the named constructors only, so that every value lands in the field it
// belongs to and no call can be read as another kind of game.

#include <string>

#include "game/GameTypes.h"
#include "game/MatchRecord.h"

class GameOptions {
 public:
  // One player against the computer at a difficulty.
  static GameOptions onePlayer(int difficulty) {
    return GameOptions(MODE_ONE_PLAYER, difficulty, {});
  }
  // Two players on one device.
  static GameOptions twoPlayersLocal() { return GameOptions(MODE_TWO_PLAYERS_LOCAL, 0, {}); }
  // Online, creating a game: this device is player 1 and plays X.
  static GameOptions createOnline(int ownPlayerId) {
    MatchRecord match;
    match.playerId1 = ownPlayerId;
    match.isInitiator = true;
    return GameOptions(MODE_TWO_PLAYERS_ONLINE, 0, match);
  }
  // Online, joining a listed game: this device is player 2 and plays O.
  static GameOptions joinOnline(int gameId, int ownPlayerId) {
    MatchRecord match;
    match.gameId = gameId;
    match.playerId2 = ownPlayerId;
    return GameOptions(MODE_TWO_PLAYERS_ONLINE, 0, match);
  }
  // Online, joining the game of an invite link, which creatorNickname created.
  static GameOptions joinInvite(int gameId, int ownPlayerId, const std::string& creatorNickname) {
    GameOptions options = joinOnline(gameId, ownPlayerId);
    options.match_.throughInvite = true;
    options.match_.creatorNickname = creatorNickname;
    return options;
  }
  // Online, a rematch of a finished game between the same two players; the server's answer
  // says which of them this device is.
  static GameOptions rematchOnline(int lastGameId, int playerId1, int playerId2) {
    MatchRecord match;
    match.lastGameId = lastGameId;
    match.playerId1 = playerId1;
    match.playerId2 = playerId2;
    return GameOptions(MODE_TWO_PLAYERS_ONLINE, 0, match);
  }

  GameMode mode() const { return mode_; }
  int difficulty() const { return difficulty_; }
  const MatchRecord& match() const { return match_; }

 private:
  GameOptions(GameMode mode, int difficulty, MatchRecord match)
      : mode_(mode), difficulty_(difficulty), match_(match) {}

  GameMode mode_;
  int difficulty_;
  MatchRecord match_;
};
