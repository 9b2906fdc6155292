// Play: the poll every device sends every two seconds, and the moves.

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

constexpr std::int64_t kUnheardHoldMs = 500;

bool hasEnded(GameStatus status) { return status == GameStatus::Finished || status == GameStatus::Cancelled; }

Step pollOnce(ServiceState& state, std::int64_t gameId, std::int64_t asker, bool mayHold);

// The answer, or, when the asker's device already has it and the game's changes reach this
// instance, the poll held until the game changes (PollHolds.h). seen: the holds' sequence
// before the game was read.
Step answerPoll(ServiceState& state, std::int64_t gameId, const GameView& view, std::int64_t asker,
                std::uint64_t seen, bool mayHold, bool fromMemory) {
  std::string body = gameDataBody(view.game, view.moves);
  if (!state.holds || asker == 0 || !isPlayerOf(view.game, asker)) return answer(std::move(body), gameId);
  const bool ended = hasEnded(view.game.status);
  const std::uint64_t digest = std::hash<std::string_view>{}(body);
  if (mayHold && !ended && state.holds->wouldHold(gameId, asker, digest, seen)) {
    auto held = std::make_shared<HeldPoll>();
    held->gameId = gameId;
    held->player = asker;
    held->digest = digest;
    held->seen = seen;
    std::int64_t limit = state.config.pollHold.count();
    // A lobby game's creator keeps it listed by polling: a held poll marks it as it begins and
    // ends, so it is held for well under the liveness, however short that is.
    if (view.game.status == GameStatus::Created && view.game.rematchOf == 0) {
      limit = std::min(limit, state.lobbyLivenessMs() / 2);
    }
    // A game whose changes may be made elsewhere unheard (on PostgreSQL, one whose view
    // another instance holds) is held briefly only: its answer is read anew when the hold
    // ends, so it shows such a change that much later at most.
    if (!state.store->reportsChangesOf(view.game, fromMemory)) limit = std::min(limit, kUnheardHoldMs);
    held->limitMs = limit;
    held->again = [&state, gameId, asker](bool again) { return pollOnce(state, gameId, asker, again); };
    held->answer = answer(std::move(body), gameId);
    return Step(std::move(held));
  }
  state.holds->answered(gameId, asker, digest, ended);
  return answer(std::move(body), gameId);
}

Step pollStep(ServiceState& state, const std::optional<GameView>& view, std::int64_t gameId, std::int64_t asker,
              std::int64_t now, std::uint64_t seen, bool mayHold, bool fromMemory) {
  if (!view) return refused("That game does not exist.", gameId);
  if (!pollWrites(view->game, asker, now)) {
    // The lobby's keep-alive: the answer does not depend on it, so the poll does not wait.
    if (pollKeepsAlive(view->game, asker, now)) state.store->markPolled(gameId, now, view->game.lastPollAt);
    return answerPoll(state, gameId, *view, asker, seen, mayHold, fromMemory);
  }

  // A poll past the deadline ends the game, and the creator's first poll since a join starts
  // it: answered once that is durable.
  const std::int64_t window = state.moveWindowMs();
  PollHolds* holds = state.holds.get();
  return Step([=](StoreTransaction& tx) -> CommandResponse {
    std::optional<GameRecord> g = tx.gameForUpdate(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    applyPoll(tx, *g, asker, now, window);
    std::vector<MoveRecord> moves = tx.moves(gameId);
    tx.commit();
    if (isPlayerOf(*g, asker)) deviceMade(holds, *g, moves, asker);  // what its answer shows
    return answer(gameDataBody(*g, moves), gameId);
  });
}

// One run of the poll, the first or one of a held poll resumed: most polls change nothing, and
// the view in memory, or one read without a unit of work, answers them. A read the store
// answers at once came from its memory when its reads otherwise wait on the network.
Step pollOnce(ServiceState& state, std::int64_t gameId, std::int64_t asker, bool mayHold) {
  const std::int64_t now = state.nowMs();
  // Taken before the read: a change heard after it may not be in what the read sees. A poll
  // without a player is never held, so it leaves the holds' lock alone.
  const std::uint64_t seen = state.holds && asker != 0 ? state.holds->sequence() : 0;
  return state.readView(gameId, [&state, gameId, asker, now, seen, mayHold](std::optional<GameView>&& view,
                                                                             bool atOnce) {
    return pollStep(state, view, gameId, asker, now, seen, mayHold, atOnce);
  });
}

}  // namespace

// Recorded as the command's unit ends, before its commit: should the commit fail, the poll
// shows the state before, which differs, and is answered at once.
void deviceMade(PollHolds* holds, const GameRecord& g, const std::vector<MoveRecord>& moves, std::int64_t player) {
  if (holds == nullptr) return;
  holds->answered(g.id, player, std::hash<std::string_view>{}(gameDataBody(g, moves)), hasEnded(g.status));
}

Step getGameData(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t gameId = p.number("gameId");
  const std::int64_t now = state.nowMs();
  // The endpoint is public; a token, when sent and valid, tells whose poll this is.
  std::int64_t asker = 0;
  if (!request.bearerToken.empty()) asker = state.tokens.verify(request.bearerToken, now / 1000).value_or(0);
  return pollOnce(state, gameId, asker, true);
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
  PollHolds* holds = state.holds.get();

  return Step([=](StoreTransaction& tx) -> CommandResponse {
    auto g = tx.gameForUpdate(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    if (expire(tx, *g, now)) {
      tx.commit();
      return refused("Time is up: the move came too late.", gameId);
    }
    if (!isPlayerOf(*g, playerId)) return refused("You are not a player of this game.", gameId);
    releaseHold(*g, playerId, now, window);  // the creator's move shows its device saw the join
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
    // The mover placed the move itself, and the turn is the opponent's: its next poll waits
    // for the opponent's move.
    if (holds != nullptr) {
      moves.push_back({gameId, static_cast<int>(turn), playerId, c, r, now});
      deviceMade(holds, *g, moves, playerId);
    }
    return answer("{}", gameId);
  });
}

}  // namespace velmora::server::commands
