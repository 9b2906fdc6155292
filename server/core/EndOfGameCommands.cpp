// The end of a game: the result report, leaving, and the rematch.

#include <string>

#include "server/core/Answers.h"
#include "server/core/Commands.h"
#include "server/core/GameRules.h"

namespace velmora::server::commands {

namespace {

CommandResponse retryRefused(int code, const std::string& message, std::int64_t gameId) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "errorCode");
  w.Int(code);
  key(w, "errorMessage");
  string(w, message);
  w.EndObject();
  CommandResponse r = answer(buffer.GetString(), gameId);
  r.outcome = Outcome::refused;
  r.detail = message;
  return r;
}

CommandResponse retryAccepted(const GameRecord& finished, const GameRecord& rematch,
                                     std::int64_t asker) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "errorCode");
  w.Int(0);
  key(w, "errorMessage");
  w.String("");
  key(w, "id_game");
  w.Int64(rematch.id);
  key(w, "isInitiator");
  w.Int(asker == rematch.player1 ? 1 : 0);
  key(w, "pPlayerId1");
  w.Int64(finished.player1);
  key(w, "pPlayerId2");
  w.Int64(finished.player2);
  w.EndObject();
  return answer(buffer.GetString(), rematch.id);
}

// The second request for a rematch that exists: join it, or repeat the answer already given.
CommandResponse retryJoin(StoreTransaction& tx, const GameRecord& g, GameRecord& r,
                          std::int64_t asker, std::int64_t now, std::int64_t window) {
  if (r.creator == asker) {
    if (r.status == GameStatus::Created || r.status == GameStatus::Running)
      return retryAccepted(g, r, asker);
    return retryRefused(1, "Your opponent did not come for the rematch.", g.id);
  }
  switch (r.status) {
    case GameStatus::Created:
      dropOpenGamesOf(tx, asker, now, r.id);
      r.status = GameStatus::Running;
      r.currentPlayer = r.player1;
      r.nextTurn = 1;
      r.startedAt = now;
      // X's first move is due a move's time after the join, unless X is the one who came
      // second: then O's device has been counting since the rematch was created.
      if (r.creator == r.player1) r.deadline = now + window;
      tx.updateGame(r);
      return retryAccepted(g, r, asker);
    case GameStatus::Running:
      return retryAccepted(g, r, asker);
    case GameStatus::Cancelled:
      if (r.loser == asker)
        return retryRefused(1, "Your opponent stopped waiting for the rematch.", g.id);
      return retryRefused(1, "Your opponent has left the game.", g.id);
    case GameStatus::Finished:
      break;
  }
  return retryRefused(2, "That rematch has already been played.", g.id);
}

}  // namespace

Step gameOver(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t gameId = p.number("gameId");
  const std::int64_t result = p.number("result");
  if (result > 2) throw badRequest("The parameter \"result\" must be 0, 1 or 2.");
  const std::int64_t asker = state.tokenPlayer(request, gameId);
  const std::int64_t now = state.nowMs();
  return Step([=](StoreTransaction& tx) -> CommandResponse {
    auto g = tx.gameForUpdate(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    if (!isPlayerOf(*g, asker)) throw forbidden("You are not a player of this game.", gameId);
    if (expire(tx, *g, now)) {
      tx.commit();
      return refused("That game was cancelled.", gameId);
    }
    if (g->status == GameStatus::Cancelled) return refused("That game was cancelled.", gameId);
    if (g->status != GameStatus::Finished) return refused("That game is not over.", gameId);
    // The result counted is the server's own, from its board, recorded when the last move came.
    if (!g->resultReported) {
      g->resultReported = true;
      tx.updateGame(*g);
      tx.commit();
    }
    if (result != g->result) {
      return refused("The reported result does not match the board; the board's result stands.",
                     gameId);
    }
    return answer("{}", gameId);
  });
}

Step leaveGame(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t gameId = p.number("lastGameId");
  const std::int64_t asker = state.tokenPlayer(request, gameId);
  const std::int64_t now = state.nowMs();
  return Step([=](StoreTransaction& tx) -> CommandResponse {
    auto g = tx.gameForUpdate(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    if (!isPlayerOf(*g, asker)) throw forbidden("You are not a player of this game.", gameId);
    expire(tx, *g, now);
    switch (g->status) {
      case GameStatus::Created:
        // The creator withdraws (no result); a rematch partner who declines forfeits.
        cancel(tx, *g, asker == g->creator ? 0 : asker, now);
        break;
      case GameStatus::Running:
        cancel(tx, *g, asker, now);
        break;
      case GameStatus::Finished: {
        if (asker == g->player1) g->player1Left = true;
        if (asker == g->player2) g->player2Left = true;
        tx.updateGame(*g);
        // A rematch the other player is already waiting for will not be played.
        auto rematch = tx.rematchOf(gameId);
        if (rematch && rematch->status == GameStatus::Created && rematch->creator != asker) {
          cancel(tx, *rematch, asker, now);
        }
        break;
      }
      case GameStatus::Cancelled:
        break;
    }
    tx.commit();
    return answer("{}", gameId);
  });
}

Step retryNewGame(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t lastGameId = p.number("lastGameId");
  const std::int64_t asker = state.tokenPlayer(request, lastGameId);
  const std::int64_t now = state.nowMs();
  const std::int64_t window = state.moveWindowMs();

  return Step([=](StoreTransaction& tx) -> CommandResponse {
    auto g = tx.gameForUpdate(lastGameId);
    if (!g) return retryRefused(2, "That game does not exist.", lastGameId);
    if (!isPlayerOf(*g, asker)) throw forbidden("You are not a player of this game.", lastGameId);
    if (expire(tx, *g, now)) {
      tx.commit();
      return retryRefused(1, "That game was cancelled.", lastGameId);
    }
    if (g->status == GameStatus::Cancelled)
      return retryRefused(1, "That game was cancelled.", lastGameId);
    if (g->status != GameStatus::Finished)
      return retryRefused(2, "That game is not over yet.", lastGameId);
    const std::int64_t other = otherPlayer(*g, asker);

    if (auto r = tx.rematchOf(lastGameId)) {
      bool changed = expire(tx, *r, now);
      CommandResponse response = retryJoin(tx, *g, *r, asker, now, window);
      if (changed || response.outcome == Outcome::ok) tx.commit();
      return response;
    }

    const bool otherLeft = (other == g->player1) ? g->player1Left : g->player2Left;
    if (otherLeft) return retryRefused(1, "Your opponent has left the game.", lastGameId);
    if (tx.startedGameSince(other, g->endedAt, lastGameId)) {
      return retryRefused(1, "Your opponent has started another game.", lastGameId);
    }
    if (now > g->endedAt + 2 * window)
      return retryRefused(1, "It is too late for a rematch of that game.", lastGameId);

    dropOpenGamesOf(tx, asker, now, 0);
    GameRecord r;
    r.player1 = g->player2;  // roles swap: the former O moves first
    r.player2 = g->player1;
    r.creator = asker;
    r.status = GameStatus::Created;
    r.rematchOf = lastGameId;
    r.createdAt = now;
    r.lastPollAt = now;
    // The first asker's device waits twice a move's time when it plays X; when it plays O it
    // waits one move's time for X's first move, so X must come and move within that.
    r.deadline = now + (asker == r.player1 ? 2 * window : window);
    auto id = tx.insertGame(r);
    if (!id) return retryRefused(2, "The rematch is being set up: try again.", lastGameId);
    r.id = *id;
    tx.commit();
    return retryAccepted(*g, r, asker);
  });
}


}  // namespace velmora::server::commands
