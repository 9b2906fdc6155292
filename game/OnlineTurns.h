#pragma once
// Two players online, each on a device of their own, through the game server: the start of
// the match ("createGame", "startGame", "retryNewGame"), every local move reported
// ("makeMovement"), the poll for the opponent's moves ("getGameData"), the two move timers
// with the automatic move, the opponent's win check and the forfeits. What the requests say
// and what the answers mean is decided by OnlineMatch; this policy applies those decisions to
// its game scene's board and overlay.
//
// Owned by its game scene, which it only points back to. It owns the match record, the invite
// offer and the requests it has out; its timers are scheduled on the game scene, so they end
// with it, and once the scene is left every answer still on its way is dropped.

#include <string>

#include "game/InviteOffer.h"
#include "game/MatchRecord.h"
#include "game/OnlineMatch.h"
#include "game/TurnPolicy.h"
#include "net/DataProtocol.h"
#include "net/ScreenRequests.h"

namespace net {
class ServerAnswer;
}
namespace engine {
class HttpTransport;
struct HttpResponse;
}  // namespace engine
class Game;

class OnlineTurns : public TurnPolicy {
 public:
  OnlineTurns(Game& game, const MatchRecord& match);

  // --- the policy ---------------------------------------------------------------------------
  void begin() override;
  void onLocalMove(int column, int row) override;
  bool checkMove(int column, int row) override;
  void reportGameOver() override;
  // This device's side: X for the initiator, O for the player who joined.
  std::string resultText(GameState over) const override;
  void afterCheck() override;
  bool canPause(GameState state) const override;
  GameState resumeState(GameState paused) const override { return paused; }
  GameOptions nextGame() const override;
  const MatchRecord* match() const override { return &match_; }
  std::optional<std::string> automationValue(const std::string& key) const override;
  void leave() override;

  // --- start of the match -------------------------------------------------------------------
  void createGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                        const engine::HttpResponse& response);
  void startGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                       const engine::HttpResponse& response);
  void retryNewGameOnHttpRequestCompleted(engine::HttpTransport* client,
                                          const engine::HttpResponse& response);
  // Every failure text of the online match goes to the overlay's message label. In the
  // creating variant, whose overlay is otherwise built by a successful "createGame" answer, the
  // overlay is built here so that the text shows and the home button works.
  void showErrorMessage(const std::string& text);

  // --- turns ----------------------------------------------------------------------------------
  // The poll: "getGameData" while it is the opponent's turn and no poll is out.
  void updateStateWaitingOpponent(float elapsed);
  void updateMyTimer(float elapsed);
  void updateOpponentTimer(float elapsed);
  void checkGameStateOnHttpRequestCompleted(engine::HttpTransport* client,
                                            const engine::HttpResponse& response);
  void makeMovementOnHttpRequestCompleted(engine::HttpTransport* client,
                                          const engine::HttpResponse& response);
  // The move made for a player whose timer ran out: a random empty cell; nothing on a full
  // board.
  void randomMove();
  // The check 0.5 s after the opponent's move arrived; only the piece is used.
  void CheckOpponentWin(int piece, int column, int row);

  // --- what the match stands at ---------------------------------------------------------------
  const MatchRecord& matchRecord() const { return match_; }
  bool pollInFlight() const { return pollInFlight_; }
  int currentTurn() const { return currentTurn_; }
  bool opponentLeft() const { return opponentLeft_; }
  int timerCount() const { return timerCount_; }

  // The settings of online play and their defaults.
  static constexpr float kDefaultDelayStateWaitingOpponent = 2.0f;
  static constexpr float kDefaultDelay4MyTimer = 1.0f;
  static constexpr float kDefaultDelay4OpponentTimer = 1.0f;
  static constexpr int kDefaultMyTimerLimit = 10;
  static constexpr int kDefaultOpponentTimerLimit = 15;

 private:
  using Handler = void (OnlineTurns::*)(engine::HttpTransport*, const engine::HttpResponse&);

  void sendCommand(DataProtocol protocol, Handler handler);
  void schedulePoll();
  void startOpponentTimer(int ticks);
  void takeTurn(const OnlineMatch::Poll& poll);
  // The opponent is gone: the match is over with this device's side ahead. It is said to
  // have won unless the game ended before it was played (saysWinner false).
  void forfeit(bool saysWinner = true);
  // The joiner's wait for the creator's device to see the join: no clock runs meanwhile.
  void waitForCreator();
  // The creator's device never saw the join: the game is off, with no result for anyone.
  void creatorStayedAway();
  // A join through a link that the server refused (the game is full or over): said, with the
  // way back to the menu.
  void inviteRefused(const net::ServerAnswer& answer);
  // The end panel with the result reported to the server, and the result line.
  void showEnd();

  Game& game;
  // The match's ids and this device's role; the overlay reads them from here.
  MatchRecord match_;
  bool pollInFlight_ = false;
  int currentTurn_ = 0;
  bool opponentLeft_ = false;
  // The last poll found the join held for the creator's device.
  bool held_ = false;
  int timerCount_ = 0;
  // The created game's link, offered while it waits for someone to join.
  InviteOffer invite;
  // Every request this match has out; their answers are dropped once the scene is left.
  ScreenRequests requests;
};
