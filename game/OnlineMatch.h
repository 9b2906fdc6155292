#pragma once
// The online match's decisions, apart from the scene and its nodes: what each request to the
// server says, what the answers to "createGame", "retryNewGame" and "getGameData" mean, when a
// move timer runs out, and when a forfeit is declared. Plain functions over values, so they
// are tested without an engine; the game scene keeps the match's fields (gameId, playerId1,
// ...) and applies what is decided here to its board, timers and overlay.

#include <rapidjson/fwd.h>

#include <optional>
#include <string>
#include <vector>

#include "game/GameTypes.h"
#include "net/DataProtocol.h"

namespace net {
class ServerAnswer;
}

class OnlineMatch {
 public:
  // --- requests ----------------------------------------------------------------------------
  static DataProtocol createGame(int playerId1);
  static DataProtocol startGame(int gameId, int playerId2);
  static DataProtocol retryNewGame(int lastGameId, int playerId1, int playerId2);
  static DataProtocol getGameData(int gameId);
  static DataProtocol makeMovement(int gameId, int column, int row, int playerId, int nextPlayerId,
                                   int turn);
  // The overlay's two reports: how the game ended (0 no winner, 1 X won, 2 O won), and that
  // the player left it.
  static DataProtocol gameOver(int gameId, int playerId1, int playerId2, int result);
  static DataProtocol leaveGame(int lastGameId, int playerId1, int playerId2);

  // --- "createGame" ------------------------------------------------------------------------
  // The new game's id, or the text to show.
  struct Created {
    std::optional<int> gameId;
    std::string errorText;
  };
  static Created readCreateGame(const net::ServerAnswer& answer);

  // --- "retryNewGame" ----------------------------------------------------------------------
  struct Rematch {
    enum Kind {
      Failed,    // errorText is shown; nothing else changes
      Declined,  // "errorCode" 1: the other player will not play again, the match is forfeited
      Refused,   // another "errorCode": its "errorMessage" is shown
      Accepted,
    };
    Kind kind = Failed;
    std::string errorText;
    // Accepted: the new game and this device's role in it.
    int gameId = 0;
    bool isInitiator = false;
    // The new game's players when the answer names them. The finished game's players are
    // named crosswise: its player 2 is player 1 (X) now ("pPlayerId2", else "id_player1").
    std::optional<int> playerId1;
    std::optional<int> playerId2;
  };
  // Everything an accepted answer holds is checked before any of it is used.
  static Rematch readRetryNewGame(const net::ServerAnswer& answer);
  // How long the rematch waits for the other player: twice a move's limit for the initiator,
  // who waits for the partner to come back, else one limit.
  static int rematchWaitTicks(int opponentTimerLimit, bool isInitiator);

  // --- "getGameData" -----------------------------------------------------------------------
  struct Move {
    int player;
    int column;
    int row;
  };
  struct Poll {
    std::optional<int> opponent;  // nothing when "players" is too short to name them
    std::string status;
    int currentPlayer = 0;
    int currentTurn = 0;
    bool readMoves = false;
    // Each element of "movements", its members in order.
    std::vector<std::vector<Move>> moves;
  };
  // Reads a poll answer as the initiator or the other device sees it; false when it is
  // malformed (a missing or mistyped member, a move outside the board).
  static bool readPoll(const rapidjson::Value& answer, bool isInitiator, Poll* poll);

  enum class PollVerdict {
    Failed,       // the text of the failed check is shown; polling goes on
    TakeTurn,     // this device's turn: copy the moves, start the own timer
    Forfeit,      // the opponent cancelled the game
    KeepWaiting,  // nothing to do until the next poll
    // The joiner's view of a game whose creator's device has not yet seen the join: running
    // with both players, but nobody to move and no move made. No clock runs meanwhile.
    Held,
  };
  // What a poll's answer means for a device whose own id is ownId. On Failed, errorText says
  // what to show; else poll holds the answer.
  static PollVerdict judgePoll(const net::ServerAnswer& answer, bool isInitiator, int ownId,
                               bool opponentLeft, Poll* poll, std::string* errorText);
  // Whether a game that a poll found "cancelled" has a winner to name: only once a move was
  // recorded ("currentturn" past 1). A game called off before anyone moved was never played (a
  // join held for its creator's device past its time, an open game left too long, a first move
  // that never came) and counts for nobody, so neither side is told that it won.
  static bool cancelNamesWinner(const Poll& poll);

  // --- "getInvite": what a game's link leads to -------------------------------------------
  static DataProtocol getInvite(int gameId);
  struct Invite {
    enum Kind {
      Failed,   // no answer, or not one to read: the link is followed as it is
      Missing,  // there is no such game; errorText says so
      Open,     // it can be joined
      Full,     // someone else has joined it
      Ended,    // it is over, or its creator has been gone too long
    };
    Kind kind = Failed;
    std::string nickname;  // the game's creator
    std::string errorText;
  };
  static Invite readGetInvite(const net::ServerAnswer& answer);

  // --- timers and forfeits -----------------------------------------------------------------
  // One tick of a move timer: counts timerCount down; true when the time has run out (the
  // count is then 0).
  static bool tickRunsOut(int& timerCount);
  // The state a match ends in when the other player forfeits (times out, leaves, or declines
  // the rematch): this device's side has won.
  static GameState forfeitState(bool isInitiator);
  // The piece the board shows for a move: X when its mover is player 1, else O.
  static int pieceOf(const Move& move, int playerId1);
};
