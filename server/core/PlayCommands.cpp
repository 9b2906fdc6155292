// Play: the poll every device sends every two seconds, and the moves.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "server/core/Answers.h"
#include "server/core/Commands.h"
#include "server/core/GameRules.h"

namespace velmora::server::commands {

namespace {

// Appends the decimal text of value, as a JSON writer writes an integer.
void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

const char* statusText(GameStatus status) {
  switch (status) {
    case GameStatus::Created:
      return "created";
    case GameStatus::Running:
      return "running";
    case GameStatus::Finished:
      return "finished";
    case GameStatus::Cancelled:
      return "cancelled";
  }
  return "cancelled";
}

// The answer every device polls for every two seconds, so it is written straight into its
// string: it holds only numbers and fixed words, which need no escaping. The text is exactly
// what a JSON writer makes of the same members in the same order.
std::string gameDataBody(const GameRecord& g, const std::vector<MoveRecord>& moves) {
  std::string out;
  out.reserve(128 + moves.size() * 64);
  out += "{\"players\":[{\"1\":";
  appendDecimal(out, g.player1);
  out += "},{\"2\":";
  appendDecimal(out, g.player2);
  out += "}],\"status\":\"";
  out += statusText(g.status);
  out += "\",\"currentplayer\":";
  appendDecimal(out, g.currentPlayer);
  out += ",\"currentturn\":";
  appendDecimal(out, g.nextTurn);
  out += ",\"movements\":[";
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const MoveRecord& m = moves[i];
    if (i > 0) out += ',';
    out += "{\"";
    appendDecimal(out, m.turn);
    out += "\":[{\"player\":\"";
    appendDecimal(out, m.playerId);
    out += "\"},{\"position\":[";
    appendDecimal(out, m.column);
    out += ',';
    appendDecimal(out, m.row);
    out += "]}]}";
  }
  out += "]}";
  return out;
}

Step pollStep(ServiceState& state, const std::optional<GameView>& view, std::int64_t gameId, std::int64_t asker,
              std::int64_t now) {
  if (!view) return refused("That game does not exist.", gameId);
  if (!isLate(view->game, now)) {
    // The lobby's keep-alive: the answer does not depend on it, so the poll does not wait.
    if (pollKeepsAlive(view->game, asker, now)) state.store->markPolled(gameId, now, view->game.lastPollAt);
    return answer(gameDataBody(view->game, view->moves), gameId);
  }

  // A poll past the deadline ends the game: answered once that is durable.
  return Step([=](StoreTransaction& tx) -> CommandResponse {
    std::optional<GameRecord> g = tx.gameForUpdate(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    if (!expire(tx, *g, now) && pollKeepsAlive(*g, asker, now)) {
      g->lastPollAt = now;
      tx.updateGame(*g);
    }
    std::vector<MoveRecord> moves = tx.moves(gameId);
    tx.commit();
    return answer(gameDataBody(*g, moves), gameId);
  });
}

}  // namespace

Step getGameData(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t gameId = p.number("gameId");
  const std::int64_t now = state.nowMs();
  // The endpoint is public; a token, when sent and valid, tells whose poll this is.
  std::int64_t asker = 0;
  if (!request.bearerToken.empty()) asker = state.tokens.verify(request.bearerToken, now / 1000).value_or(0);

  // Most polls change nothing: the view in memory, or one read without a unit of work,
  // answers them.
  return state.readView(gameId, [&state, gameId, asker, now](std::optional<GameView>&& view) {
    return pollStep(state, view, gameId, asker, now);
  });
}

Step makeMovement(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t gameId = p.number("gameId");
  const std::int64_t column = p.number("xPosition");
  const std::int64_t row = p.number("yPosition");
  const std::int64_t playerId = p.number("playerId");
  const std::int64_t nextPlayerId = p.number("nextPlayerId");
  const std::int64_t turn = p.number("turn");
  state.requireTokenFor(request, playerId, gameId);
  const std::int64_t now = state.nowMs();
  const std::int64_t window = state.moveWindowMs();

  return Step([=](StoreTransaction& tx) -> CommandResponse {
    auto g = tx.gameForUpdate(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    if (expire(tx, *g, now)) {
      tx.commit();
      return refused("Time is up: the move came too late.", gameId);
    }
    if (!isPlayerOf(*g, playerId)) return refused("You are not a player of this game.", gameId);
    if (g->status == GameStatus::Finished) return refused("That game is over.", gameId);
    if (g->status != GameStatus::Running) return refused("That game is not being played.", gameId);
    if (turn < g->nextTurn) return refused("That turn has already been played.", gameId);
    if (turn > g->nextTurn) return refused("That turn has not come yet.", gameId);
    if (g->currentPlayer != playerId) return refused("It is not your turn.", gameId);
    if (nextPlayerId != otherPlayer(*g, playerId)) return refused("The next player must be your opponent.", gameId);
    if (!GameBoard::inside(static_cast<int>(std::min<std::int64_t>(column, 3)),
                           static_cast<int>(std::min<std::int64_t>(row, 3)))) {
      return refused("That cell is outside the board.", gameId);
    }
    auto moves = tx.moves(gameId);
    GameBoard board = boardOf(*g, moves);
    const int c = static_cast<int>(column);
    const int r = static_cast<int>(row);
    if (board.at(c, r) != GameBoard::kEmpty) return refused("That cell is already taken.", gameId);
    if (!tx.insertMove({gameId, static_cast<int>(turn), playerId, c, r, now})) {
      return refused("That turn has already been played.", gameId);
    }
    const int piece = playerId == g->player1 ? GameBoard::kX : GameBoard::kO;
    board.place(c, r, piece);
    g->nextTurn += 1;
    g->currentPlayer = nextPlayerId;  // after the last move too: the other device applies it
    const int winner = board.winner();
    if (winner != GameBoard::kEmpty || board.full()) {
      g->status = GameStatus::Finished;
      g->result = winner == GameBoard::kX ? 1 : winner == GameBoard::kO ? 2 : 0;
      g->deadline = 0;
      g->endedAt = now;
      // A draw has no winner: countResult then counts it for both players.
      countResult(tx, *g, g->result == 0 ? 0 : playerId, nextPlayerId, now);
    } else {
      g->deadline = now + window;
    }
    tx.updateGame(*g);
    tx.commit();
    return answer("{}", gameId);
  });
}

}  // namespace velmora::server::commands
