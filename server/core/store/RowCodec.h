#pragma once
// The rows both stores read, decoded one way: a player, a game and a move from the columns
// their SELECTs name, in the order named here. A store hands in its own row, anything that
// reads a column as a 64-bit number (int64), an int (integer), a truth value (flag) or a text;
// the two databases differ only in how a row does that.

#include <cstdint>
#include <string>

#include "server/core/Store.h"

namespace velmora::server {

// The columns of a player, in the order playerFromRow reads them.
#define VELMORA_PLAYER_COLUMNS "id, nickname, nickname_key, email, pass_hash, wins, losses, draws, created_at"

// The columns of a game, in the order gameFromRow reads them (a lobby game replays nothing: 0).
#define VELMORA_GAME_COLUMNS                                                            \
  "id, player1, player2, creator, status, current_player, next_turn, result, loser, "   \
  "COALESCE(rematch_of, 0), created_at, started_at, last_poll_at, deadline, ended_at, " \
  "player1_left, player2_left, result_reported"

// How many columns VELMORA_GAME_COLUMNS names: the columns a join reads after them start here.
inline constexpr int kGameRowColumns = 18;

// A game's status as the tables hold it.
inline int statusCode(GameStatus status) { return static_cast<int>(status); }
// Throws StoreError for a code no status has: the table holds something this build never wrote.
inline GameStatus statusFromCode(std::int64_t code) {
  if (code < 0 || code > static_cast<int>(GameStatus::Cancelled)) {
    throw StoreError("games table holds an unknown status " + std::to_string(code));
  }
  return static_cast<GameStatus>(code);
}

template <class Row>
PlayerRecord playerFromRow(const Row& r) {
  PlayerRecord p;
  p.id = r.int64(0);
  p.nickname = r.text(1);
  p.nicknameKey = r.text(2);
  p.email = r.text(3);
  p.passwordHash = r.text(4);
  p.wins = r.int64(5);
  p.losses = r.int64(6);
  p.draws = r.int64(7);
  p.createdAt = r.int64(8);
  return p;
}

template <class Row>
GameRecord gameFromRow(const Row& r) {
  GameRecord g;
  g.id = r.int64(0);
  g.player1 = r.int64(1);
  g.player2 = r.int64(2);
  g.creator = r.int64(3);
  g.status = statusFromCode(r.int64(4));
  g.currentPlayer = r.int64(5);
  g.nextTurn = r.integer(6);
  g.result = r.integer(7);
  g.loser = r.int64(8);
  g.rematchOf = r.int64(9);
  g.createdAt = r.int64(10);
  g.startedAt = r.int64(11);
  g.lastPollAt = r.int64(12);
  g.deadline = r.int64(13);
  g.endedAt = r.int64(14);
  g.player1Left = r.flag(15);
  g.player2Left = r.flag(16);
  g.resultReported = r.flag(17);
  return g;
}

// A move of gameId from five columns from first on: turn, player, column, row, time.
template <class Row>
MoveRecord moveFromRow(const Row& r, std::int64_t gameId, int first) {
  return {gameId, r.integer(first), r.int64(first + 1), r.integer(first + 2), r.integer(first + 3),
          r.int64(first + 4)};
}

// A move from six columns: its game, then the five above.
template <class Row>
MoveRecord moveFromRow(const Row& r) {
  return moveFromRow(r, r.int64(0), 1);
}

}  // namespace velmora::server
