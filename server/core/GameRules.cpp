#include "server/core/GameRules.h"

#include <cmath>

#include "server/core/Limits.h"

namespace velmora::server {

std::int64_t moveWindowMs(const Definitions& d) {
  // Ten ticks of 1.5 seconds give 15000 + 1000 = 16000 ms; llround keeps a product just under a
  // whole millisecond from losing one.
  return static_cast<std::int64_t>(std::llround(d.opponentTimerLimit * d.delay4OpponentTimer * 1000.0)) + 1000;
}

void holdJoin(GameRecord& g, std::int64_t joiner, std::int64_t now) {
  g.player2 = joiner;
  g.status = GameStatus::Running;
  g.currentPlayer = 0;
  g.nextTurn = 1;
  g.startedAt = now;
  g.deadline = now + kJoinHoldMs;
}

bool isHeld(const GameRecord& g) {
  return g.status == GameStatus::Running && g.currentPlayer == 0 && g.nextTurn == 1 && g.rematchOf == 0;
}

bool releasesHold(const GameRecord& g, std::int64_t asker) {
  return isHeld(g) && asker != 0 && asker == g.creator;
}

bool releaseHold(GameRecord& g, std::int64_t asker, std::int64_t now, std::int64_t window) {
  if (!releasesHold(g, asker)) return false;
  g.currentPlayer = g.player1;
  g.deadline = now + window;
  return true;
}

bool isPlayerOf(const GameRecord& g, std::int64_t playerId) {
  return playerId != 0 && (g.player1 == playerId || g.player2 == playerId);
}

std::int64_t otherPlayer(const GameRecord& g, std::int64_t playerId) {
  return g.player1 == playerId ? g.player2 : g.player1;
}

void countResult(StoreTransaction& tx, const GameRecord& g, std::int64_t winner, std::int64_t loser,
                 std::int64_t now) {
  // A game left before both have moved shows nothing of either player's play: counted, a
  // second account joining and leaving would hand its creator a win every few milliseconds.
  if (g.player1 == 0 || g.player2 == 0 || g.nextTurn < 3) return;
  if (tx.countPairResults(g.player1, g.player2, now - limits::kPairWindowMs) >= limits::kResultsPerPair) {
    return;
  }
  tx.recordPairResult(g.player1, g.player2, now);
  if (winner == 0) {
    tx.addResult(g.player1, 0, 0, 1);
    tx.addResult(g.player2, 0, 0, 1);
  } else {
    tx.addResult(winner, 1, 0, 0);
    tx.addResult(loser, 0, 1, 0);
  }
}

void cancel(StoreTransaction& tx, GameRecord& g, std::int64_t loser, std::int64_t now) {
  g.status = GameStatus::Cancelled;
  g.loser = loser;
  g.currentPlayer = 0;
  g.deadline = 0;
  g.endedAt = now;
  if (loser != 0) {
    const std::int64_t winner = otherPlayer(g, loser);
    if (winner != 0) countResult(tx, g, winner, loser, now);
  }
  tx.updateGame(g);
}

bool isLate(const GameRecord& g, std::int64_t now) {
  // A deadline of 0 means no limit, and a move exactly at the deadline is still in time.
  return g.deadline != 0 && now > g.deadline &&
         (g.status == GameStatus::Running || (g.status == GameStatus::Created && g.rematchOf != 0));
}

bool expire(StoreTransaction& tx, GameRecord& g, std::int64_t now) {
  if (!isLate(g, now)) return false;
  // In a rematch not yet joined the creator is the one waiting, so the other player loses.
  cancel(tx, g, g.status == GameStatus::Running ? g.currentPlayer : otherPlayer(g, g.creator), now);
  return true;
}

void dropOpenGamesOf(StoreTransaction& tx, std::int64_t playerId, std::int64_t now, std::int64_t keep) {
  for (std::int64_t id : tx.createdGamesBy(playerId)) {
    if (id == keep) continue;
    auto g = tx.gameForUpdate(id);
    if (g && g->status == GameStatus::Created) cancel(tx, *g, 0, now);
  }
}

bool pollWrites(const GameRecord& g, std::int64_t asker, std::int64_t now) {
  return isLate(g, now) || releasesHold(g, asker);
}

bool applyPoll(StoreTransaction& tx, GameRecord& g, std::int64_t asker, std::int64_t now, std::int64_t window) {
  if (expire(tx, g, now)) return true;
  if (releaseHold(g, asker, now, window)) {
    tx.updateGame(g);
    return true;
  }
  if (!pollKeepsAlive(g, asker, now)) return false;
  g.lastPollAt = now;
  tx.updateGame(g);
  return true;
}

bool pollKeepsAlive(const GameRecord& g, std::int64_t asker, std::int64_t now) {
  return g.status == GameStatus::Created && g.rematchOf == 0 && (asker == 0 || asker == g.creator) &&
         now - g.lastPollAt >= 1000;
}

GameBoard boardOf(const GameRecord& g, const std::vector<MoveRecord>& moves) {
  GameBoard board;
  for (const auto& m : moves) {
    if (GameBoard::inside(m.column, m.row)) {
      board.place(m.column, m.row, m.playerId == g.player1 ? GameBoard::kX : GameBoard::kO);
    }
  }
  return board;
}

}  // namespace velmora::server
