// The lobby: the timing settings, the list of open games, the score table, creating a game,
// what an invite link's game is, and joining one.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "server/core/Answers.h"
#include "server/core/Commands.h"
#include "server/core/GameRules.h"
#include "server/core/Limits.h"

namespace velmora::server::commands {

namespace {

constexpr int kScoreRows = 100;
constexpr int kLobbyRows = 50;

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// "W W / L L / D D" after out.
void appendRecord(std::string& out, std::int64_t wins, std::int64_t losses, std::int64_t draws) {
  appendNumber(out, wins);
  out += " W / ";
  appendNumber(out, losses);
  out += " L / ";
  appendNumber(out, draws);
  out += " D";
}

// Room for a list of rows in one allocation: every waiting device reloads the lobby every
// few seconds, and a growing buffer would be copied several times per answer.
constexpr std::size_t kRowBytes = 96;

CommandResponse lobbyAnswer(const std::vector<OpenGameRow>& rows) {
  rapidjson::StringBuffer buffer(nullptr, 32 + rows.size() * kRowBytes);
  JsonWriter w(buffer);
  std::string text;  // one row's text, its memory kept from row to row
  text.reserve(64);
  w.StartObject();
  key(w, "opponents");
  w.StartArray();
  for (const auto& row : rows) {
    w.StartObject();
    key(w, "id_game");
    w.Int64(row.gameId);
    key(w, "score1");
    text.assign(row.nickname);
    text += "  (";
    appendRecord(text, row.wins, row.losses, row.draws);
    text += ')';
    string(w, text);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return answer(std::string(buffer.GetString(), buffer.GetSize()));
}

CommandResponse scoreAnswer(ServiceState& state) {
  auto tx = state.store->beginRead();
  auto rows = tx->bestPlayers(kScoreRows);
  rapidjson::StringBuffer buffer(nullptr, 32 + rows.size() * kRowBytes);
  JsonWriter w(buffer);
  std::string text;
  text.reserve(64);
  w.StartObject();
  key(w, "scores");
  w.StartArray();
  int rank = 0;
  for (const auto& row : rows) {
    w.StartObject();
    key(w, "score");
    text.clear();
    appendNumber(text, ++rank);
    text += ". ";
    text += row.nickname;
    text += "  ";
    appendRecord(text, row.wins, row.losses, row.draws);
    string(w, text);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return answer(buffer.GetString());
}

// What a player who follows a game's link would find: "open" while it can be joined, "full"
// once someone has, "ended" once it can never be.
const char* inviteStatus(const GameRecord& g, std::int64_t now, std::int64_t joinable) {
  switch (g.status) {
    case GameStatus::Created:
      if (g.rematchOf != 0) return "full";  // a rematch has its two players already
      return now - g.lastPollAt > joinable ? "ended" : "open";
    case GameStatus::Running:
      return "full";
    case GameStatus::Finished:
    case GameStatus::Cancelled:
      break;
  }
  return "ended";
}

std::string gameIdBody(std::int64_t gameId) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "id_game");
  w.Int64(gameId);
  w.EndObject();
  return buffer.GetString();
}

}  // namespace

Step getDefinitions4OnlineMode(ServiceState& state, const CommandRequest&, const Params&) {
  const Definitions& d = state.config.definitions;
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "delay_load_opponent_list");
  w.Double(d.delayLoadOpponentList);
  key(w, "delay_state_waiting_opponent");
  w.Double(d.delayStateWaitingOpponent);
  key(w, "delay_4_my_timer");
  w.Double(d.delay4MyTimer);
  key(w, "delay_4_opponent_timer");
  w.Double(d.delay4OpponentTimer);
  key(w, "my_timer_limit");
  w.Int(d.myTimerLimit);
  key(w, "opponent_timer_limit");
  w.Int(d.opponentTimerLimit);
  w.EndObject();
  return answer(buffer.GetString());
}

Step getOpponents(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t playerId = p.number("playerId");
  state.requireTokenFor(request, playerId);
  const std::int64_t since = state.nowMs() - state.lobbyLivenessMs();
  // The lobby lists what the creators' polls so far have kept, newest first, so that a game
  // just created is always seen however many others wait. A keep-alive mark still on its
  // way to the file matters only for a game whose stored mark is older than the liveness
  // (hardly ever, with creators polling every few seconds): then the list is read in the
  // writer's turn, after the marks queued before it, instead of waiting for them here.
  if (state.store->marksPending(since)) {
    return Step([=](StoreTransaction& tx) { return lobbyAnswer(tx.openGames(playerId, since, kLobbyRows)); });
  }
  return state.readLobby(playerId, since, kLobbyRows,
                         [](std::vector<OpenGameRow>&& rows) -> Step { return lobbyAnswer(rows); });
}

Step getScore(ServiceState& state, const CommandRequest&, const Params&) {
  return state.read([&state]() -> Step { return scoreAnswer(state); });
}

Step getInvite(ServiceState& state, const CommandRequest&, const Params& p) {
  const std::int64_t gameId = p.number("gameId");
  const std::int64_t now = state.nowMs();
  const std::int64_t joinable = std::max(state.lobbyLivenessMs(), kJoinHoldMs);
  return state.read([&state, gameId, now, joinable]() -> Step {
    auto tx = state.store->beginRead();
    const std::optional<GameRecord> g = tx->game(gameId);
    if (!g) return refused("That game does not exist.", gameId);
    const std::optional<PlayerRecord> creator = tx->playerById(g->creator);
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    key(w, "nickname");
    string(w, creator ? creator->nickname : std::string());
    key(w, "status");
    w.String(inviteStatus(*g, now, joinable));
    w.EndObject();
    return answer(buffer.GetString(), gameId);
  });
}

Step createGame(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t playerId = p.number("playerId");
  state.requireTokenFor(request, playerId);
  const std::int64_t now = state.nowMs();
  const std::int64_t liveness = state.lobbyLivenessMs();
  const std::string source = limits::boundedSource(request.source) ? request.source : std::string();
  PollHolds* holds = state.holds.get();
  return Step([=](StoreTransaction& tx) -> CommandResponse {
    if (!tx.playerById(playerId)) throw forbidden("That player does not exist: log in again.");
    dropOpenGamesOf(tx, playerId, now, 0);
    // Counted once the sender's own open games are withdrawn, so that a player creating anew
    // takes their own place; a refusal commits nothing, the withdrawal included. The players
    // behind one address join each other's games meanwhile.
    if (!source.empty() && tx.openGamesFrom(source, now - liveness) >= limits::kOpenGamesPerSource) {
      return refused("Too many open games from your network: join one of them or try again in a moment.");
    }
    GameRecord g;
    g.player1 = playerId;
    g.creator = playerId;
    g.status = GameStatus::Created;
    g.createdAt = now;
    g.lastPollAt = now;  // creating counts as the creator's first poll
    auto id = tx.insertGame(g);
    if (!id) throw StoreError("a new game could not be stored");
    if (!source.empty()) tx.recordGameSource(*id, source, now);
    tx.commit();
    g.id = *id;
    deviceMade(holds, g, {}, playerId);  // the creator's device waits for a join
    return answer(gameIdBody(*id), *id);
  });
}

Step startGame(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::int64_t gameId = p.number("gameId");
  const std::int64_t playerId = p.number("playerId");
  state.requireTokenFor(request, playerId, gameId);
  const std::int64_t now = state.nowMs();
  // A game left out of the lobby for want of its creator's polls can still be joined through
  // its link for a while: its creator may be handing the link on.
  const std::int64_t joinable = std::max(state.lobbyLivenessMs(), kJoinHoldMs);
  PollHolds* holds = state.holds.get();
  // The unit runs after every keep-alive mark queued before it, so the join sees each poll of
  // the creator answered before it.
  return Step([=](StoreTransaction& tx) -> CommandResponse {
    auto g = tx.gameForUpdate(gameId);
    if (!g) throw conflict("That game does not exist.", gameId);
    if (g->status != GameStatus::Created || g->rematchOf != 0 || now - g->lastPollAt > joinable) {
      throw conflict("That game is no longer open.", gameId);
    }
    if (g->creator == playerId) throw conflict("You cannot join your own game.", gameId);
    if (!tx.playerById(playerId)) throw forbidden("That player does not exist: log in again.", gameId);
    dropOpenGamesOf(tx, playerId, now, gameId);
    // Nobody is to move until the creator's device has seen the join (GameRules.h).
    holdJoin(*g, playerId, now);
    tx.updateGame(*g);
    tx.commit();
    deviceMade(holds, *g, {}, playerId);  // the joiner's device waits for the first move
    return answer(gameIdBody(gameId), gameId);
  });
}

}  // namespace velmora::server::commands
