#include "game/OnlineMatch.h"

#include <rapidjson/document.h>

#include <charconv>
#include <initializer_list>
#include <utility>

#include "game/GameTypes.h"
#include "net/JsonAnswer.h"
#include "net/ServerAnswer.h"

// --- requests -------------------------------------------------------------------------------

namespace {

// Every parameter of the match's requests is a number, sent as its decimal text.
DataProtocol request(const char* command,
                     std::initializer_list<std::pair<const char*, int>> parameters) {
  DataProtocol protocol;
  protocol.command = command;
  for (const auto& [name, value] : parameters) protocol.parameters[name] = std::to_string(value);
  return protocol;
}

}  // namespace

DataProtocol OnlineMatch::createGame(int playerId1) {
  return request("createGame", {{"playerId", playerId1}});
}

DataProtocol OnlineMatch::startGame(int gameId, int playerId2) {
  return request("startGame", {{"gameId", gameId}, {"playerId", playerId2}});
}

DataProtocol OnlineMatch::retryNewGame(int lastGameId, int playerId1, int playerId2) {
  return request("retryNewGame",
                 {{"lastGameId", lastGameId}, {"playerId1", playerId1}, {"playerId2", playerId2}});
}

DataProtocol OnlineMatch::getGameData(int gameId) {
  return request("getGameData", {{"gameId", gameId}});
}

// column travels as "xPosition" and row as "yPosition"; readPoll takes a position in the same
// order, column first.
DataProtocol OnlineMatch::makeMovement(int gameId, int column, int row, int playerId,
                                       int nextPlayerId, int turn) {
  return request("makeMovement", {{"gameId", gameId},
                                  {"xPosition", column},
                                  {"yPosition", row},
                                  {"playerId", playerId},
                                  {"nextPlayerId", nextPlayerId},
                                  {"turn", turn}});
}

DataProtocol OnlineMatch::gameOver(int gameId, int playerId1, int playerId2, int result) {
  return request(
      "gameOver",
      {{"gameId", gameId}, {"playerId1", playerId1}, {"playerId2", playerId2}, {"result", result}});
}

DataProtocol OnlineMatch::leaveGame(int lastGameId, int playerId1, int playerId2) {
  return request("leaveGame",
                 {{"lastGameId", lastGameId}, {"playerId1", playerId1}, {"playerId2", playerId2}});
}

// --- "createGame" ---------------------------------------------------------------------------

OnlineMatch::Created OnlineMatch::readCreateGame(const net::ServerAnswer& answer) {
  Created created;
  if (!answer.accepted()) {
    created.errorText = answer.failureText();
    return created;
  }
  created.gameId = net::getInt(answer.document(), "id_game");
  // An accepted answer without a readable id still ends in an error text.
  if (!created.gameId) created.errorText = net::kJsonErrorText;
  return created;
}

// --- "retryNewGame" -------------------------------------------------------------------------

OnlineMatch::Rematch OnlineMatch::readRetryNewGame(const net::ServerAnswer& answer) {
  Rematch rematch;
  // The refusal of this command is carried by "errorCode" and "errorMessage", so an answer
  // with "error_message" is read like any other.
  if (answer.failed() || answer.outcome() == net::ServerAnswer::Outcome::Malformed) {
    rematch.errorText = answer.failureText();
    return rematch;
  }
  const rapidjson::Document& document = answer.document();
  // Set in advance so that the early returns below report a malformed answer; a refusal replaces
  // it and an accepted rematch clears it.
  rematch.errorText = net::kJsonErrorText;
  const auto errorCode = net::getInt(document, "errorCode");
  if (!errorCode) return rematch;
  if (*errorCode != 0) {
    const auto text = net::getString(document, "errorMessage");
    if (!text) return rematch;
    // Code 1 is a declined rematch, other non-zero codes a refusal; both carry the server's own
    // text.
    rematch.kind = *errorCode == 1 ? Rematch::Declined : Rematch::Refused;
    rematch.errorText = *text;
    return rematch;
  }

  const auto id = net::getInt(document, "id_game");
  const auto initiator = net::getInt(document, "isInitiator");
  if (!id || !initiator) return rematch;
  std::optional<int> ids[4];
  const char* const idMembers[4] = {"pPlayerId1", "pPlayerId2", "id_player1", "id_player2"};
  for (int i = 0; i < 4; ++i) {
    // An absent id is allowed and stays empty, but one that is present and not an int spoils the
    // whole answer.
    if (!net::hasMember(document, idMembers[i])) continue;
    ids[i] = net::getInt(document, idMembers[i]);
    if (!ids[i]) return rematch;
  }
  rematch.kind = Rematch::Accepted;
  rematch.errorText.clear();
  rematch.gameId = *id;
  rematch.isInitiator = *initiator != 0;
  // The "p" members come first and are crossed over: pPlayerId2 gives player 1 and pPlayerId1
  // player 2. id_player1 and id_player2 stand in, uncrossed, for whichever is absent.
  rematch.playerId1 = ids[1] ? ids[1] : ids[2];
  rematch.playerId2 = ids[0] ? ids[0] : ids[3];
  return rematch;
}

int OnlineMatch::rematchWaitTicks(int opponentTimerLimit, bool isInitiator) {
  // With the default opponent limit of 15, the initiator waits 30 ticks and the other device 15.
  return isInitiator ? 2 * opponentTimerLimit : opponentTimerLimit;
}

// --- "getGameData" --------------------------------------------------------------------------

namespace {

// A move's mover: the decimal text of "player", all of it.
std::optional<int> readPlayer(const rapidjson::Value& object) {
  const auto text = net::getString(object, "player");
  if (!text || text->empty()) return std::nullopt;
  int value = 0;
  const char* end = text->data() + text->size();
  // from_chars takes no leading blank or plus sign and reports overflow; the test for end turns
  // away "12a", which would otherwise read as 12.
  const auto [next, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || next != end) return std::nullopt;
  return value;
}

}  // namespace

// When this returns false, poll may already be partly filled, so its contents count only after
// true. Moves are appended, not replaced, so each answer needs a fresh Poll.
bool OnlineMatch::readPoll(const rapidjson::Value& answer, bool isInitiator, Poll* poll) {
  const rapidjson::Value* players = net::getArray(answer, "players");
  if (!players) return false;
  // The initiator learns player 2 from element 1, the other device player 1 from element 0;
  // an array too short for it names nobody.
  const rapidjson::SizeType index = isInitiator ? 1 : 0;
  if (players->Size() > index) {
    poll->opponent = net::getInt((*players)[index], isInitiator ? "2" : "1");
    if (!poll->opponent) return false;
  }
  const auto status = net::getString(answer, "status");
  const auto currentPlayer = net::getInt(answer, "currentplayer");
  const auto turn = net::getInt(answer, "currentturn");
  if (!status || !currentPlayer || !turn) return false;
  poll->status = *status;
  poll->currentPlayer = *currentPlayer;
  poll->currentTurn = *turn;

  const rapidjson::Value* movements = net::getArray(answer, "movements");
  // Outside turns 2 to 11, or without a "movements" array, the poll is still valid; readMoves
  // tells the caller that no moves were taken from it.
  poll->readMoves = *turn >= 2 && *turn <= 11 && movements;
  if (!poll->readMoves) return true;
  for (const rapidjson::Value& element : movements->GetArray()) {
    if (!element.IsObject()) return false;
    // Each element becomes one group of moves, and its member names are ignored: a member value
    // ["7", {"position": [2, 0]}] gives player 7, column 2, row 0.
    std::vector<Move> members;
    for (const auto& member : element.GetObject()) {
      const rapidjson::Value& pair = member.value;
      if (!pair.IsArray() || pair.Size() != 2) return false;
      const auto player = readPlayer(pair[0]);
      const rapidjson::Value* position = net::getArray(pair[1], "position");
      if (!player || !position || position->Size() != 2) return false;
      const rapidjson::Value& column = (*position)[0];
      const rapidjson::Value& row = (*position)[1];
      if (!column.IsInt() || !row.IsInt()) return false;
      // A cell outside the board makes the whole answer malformed.
      if (column.GetInt() < 0 || column.GetInt() > 2 || row.GetInt() < 0 || row.GetInt() > 2)
        return false;
      members.push_back({*player, column.GetInt(), row.GetInt()});
    }
    poll->moves.push_back(std::move(members));
  }
  return true;
}

OnlineMatch::PollVerdict OnlineMatch::judgePoll(const net::ServerAnswer& answer, bool isInitiator,
                                                int ownId, bool opponentLeft, Poll* poll,
                                                std::string* errorText) {
  if (!answer.accepted()) {
    *errorText = answer.failureText();
    return PollVerdict::Failed;
  }
  if (!readPoll(answer.document(), isInitiator, poll)) {
    *errorText = net::kJsonErrorText;
    return PollVerdict::Failed;
  }
  const bool playable =
      poll->status == "created" || poll->status == "running" || poll->status == "finished";
  if (poll->currentPlayer == ownId && playable) return PollVerdict::TakeTurn;
  if (!isInitiator && poll->status == "running" && poll->currentPlayer == 0 &&
      poll->currentTurn == 1)
    return PollVerdict::Held;
  if (poll->status == "cancelled" && !opponentLeft) return PollVerdict::Forfeit;
  return PollVerdict::KeepWaiting;
}

bool OnlineMatch::cancelNamesWinner(const Poll& poll) { return poll.currentTurn > 1; }

// --- "getInvite" ---------------------------------------------------------------------------

DataProtocol OnlineMatch::getInvite(int gameId) {
  return request("getInvite", {{"gameId", gameId}});
}

OnlineMatch::Invite OnlineMatch::readGetInvite(const net::ServerAnswer& answer) {
  Invite invite;
  if (answer.outcome() == net::ServerAnswer::Outcome::Refused) {
    invite.kind = Invite::Missing;
    invite.errorText = answer.failureText();
    return invite;
  }
  if (!answer.accepted()) return invite;
  const auto nickname = net::getString(answer.document(), "nickname");
  const auto status = net::getString(answer.document(), "status");
  if (!nickname || !status) return invite;
  if (*status == "open") {
    invite.kind = Invite::Open;
  } else if (*status == "full") {
    invite.kind = Invite::Full;
  } else if (*status == "ended") {
    invite.kind = Invite::Ended;
  } else {
    return invite;
  }
  invite.nickname = *nickname;
  return invite;
}

// --- timers and forfeits --------------------------------------------------------------------

bool OnlineMatch::tickRunsOut(int& timerCount) {
  // From 10, the tenth call returns true. A count already at 0 also returns true and is put back
  // to 0 instead of going negative.
  --timerCount;
  if (timerCount > 0) return false;
  timerCount = 0;
  return true;
}

// This device's side wins: the creator plays X, the joiner O.
GameState OnlineMatch::forfeitState(bool isInitiator) { return isInitiator ? STATE_X_WON : STATE_O_WON; }

// Every id other than playerId1 counts as O. A joining device starts with playerId1 at 0, so
// player 1's id has to be known first, or X's moves would come out as O.
int OnlineMatch::pieceOf(const Move& move, int playerId1) {
  return move.player == playerId1 ? X_PIECE : O_PIECE;
}
