// The game's rules: one handler per command over the Store. Index:
//   [SECTION] Answers and failures
//   [SECTION] Parameters
//   [SECTION] Service state and shared rules (time limits, ending a game)
//   [SECTION] Players: addPlayer, logIn
//   [SECTION] Lobby: getDefinitions4OnlineMode, getOpponents, getScore, createGame, startGame
//   [SECTION] Play: getGameData, makeMovement
//   [SECTION] End of a game: gameOver, leaveGame, retryNewGame
//   [SECTION] Dispatch, maintenance, gauges

#include "server/core/Service.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/GameBoard.h"
#include "server/core/PasswordHasher.h"
#include "server/core/SessionTokens.h"
#include "server/core/Store.h"

namespace velmora::server {

namespace {

// [SECTION] Answers and failures

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void key(JsonWriter& w, const char* name) { w.Key(name); }
void string(JsonWriter& w, const std::string& text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A request answered with a non-200 status: thrown by checks, turned into the answer once.
struct Failure {
  int status;
  std::string outcome;
  std::string message;
  std::int64_t gameId = 0;
};

std::string errorBody(const std::string& message) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "error_message");
  string(w, message);
  w.EndObject();
  return buffer.GetString();
}

CommandResponse answer(std::string body, std::int64_t gameId = 0) {
  CommandResponse r;
  r.body = std::move(body);
  r.gameId = gameId;
  return r;
}

// A refusal by the rules: status 200 and "error_message", as the client expects.
CommandResponse refused(const std::string& message, std::int64_t gameId = 0) {
  CommandResponse r;
  r.body = errorBody(message);
  r.outcome = "refused";
  r.detail = message;
  r.gameId = gameId;
  return r;
}

Failure badRequest(const std::string& message) { return {400, "bad_request", message}; }
Failure forbidden(const std::string& message, std::int64_t gameId = 0) {
  return {403, "forbidden", message, gameId};
}
Failure conflict(const std::string& message, std::int64_t gameId) {
  return {409, "conflict", message, gameId};
}

// What a handler gives back: its answer, or the writing unit of work whose result is the
// answer (run by the store, and answered once what it committed is durable).
struct Step {
  Step(CommandResponse response) : ready(std::move(response)) {}  // NOLINT: a plain answer
  explicit Step(std::function<CommandResponse(StoreTransaction&)> write)
      : unit(std::move(write)) {}
  CommandResponse ready;
  std::function<CommandResponse(StoreTransaction&)> unit;
};

// [SECTION] Parameters

// The decoded parameters of one request; every accessor throws a 400 Failure for a missing or
// malformed value, so a handler only ever sees values of the right form.
class Params {
 public:
  explicit Params(const std::map<std::string, std::string>& values) : values_(values) {}

  const std::string& text(const char* name) const {
    auto it = values_.find(name);
    if (it == values_.end())
      throw badRequest(std::string("The parameter \"") + name + "\" is missing.");
    return it->second;
  }

  // Decimal digits only (no sign, no blanks), at most 18 of them, so the value fits an id.
  std::int64_t number(const char* name) const {
    const std::string& value = text(name);
    if (value.empty() || value.size() > 18) throw notDecimal(name);
    std::int64_t result = 0;
    for (char c : value) {
      if (c < '0' || c > '9') throw notDecimal(name);
      result = result * 10 + (c - '0');
    }
    return result;
  }

 private:
  static Failure notDecimal(const char* name) {
    return badRequest(std::string("The parameter \"") + name + "\" must be a decimal number.");
  }
  const std::map<std::string, std::string>& values_;
};

bool validNickname(const std::string& nickname) {
  if (nickname.size() < 3 || nickname.size() > 20) return false;
  for (unsigned char c : nickname) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Text on both sides of exactly one '@', no blanks or control characters, at most 254 bytes.
bool validEmail(const std::string& email) {
  if (email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
  if (email.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : email) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool validDigest(const std::string& digest) {
  if (digest.size() != 32) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Nicknames are ASCII, so lower-casing ASCII letters is an exact case-insensitive key.
std::string nicknameKey(const std::string& nickname) {
  std::string out = nickname;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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

std::string record(std::int64_t wins, std::int64_t losses, std::int64_t draws) {
  return std::to_string(wins) + " W / " + std::to_string(losses) + " L / " + std::to_string(draws) +
         " D";
}

bool isPlayerOf(const GameRecord& g, std::int64_t playerId) {
  return playerId != 0 && (g.player1 == playerId || g.player2 == playerId);
}
std::int64_t otherPlayer(const GameRecord& g, std::int64_t playerId) {
  return g.player1 == playerId ? g.player2 : g.player1;
}

constexpr int kLoginFailureLimit = 10;
constexpr std::int64_t kLoginWindowMs = 60'000;
constexpr int kScoreRows = 100;
constexpr int kLobbyRows = 50;

}  // namespace

// [SECTION] Service state and shared rules

// The lobby's keep-alive: a creator's poll marks its open game as polled, at most once a
// second. The poll's answer does not depend on that write, so the poll (answered on an event
// loop) does not wait for its commit: a store that queues its writes takes each mark as a unit
// of its own, in order with every other write; otherwise the marks are queued here and written
// by a thread of its own, all those noted meanwhile in one unit of work. Whatever reads the
// marks on another connection first waits for the marks noted before it that could change what
// it reads: those of games whose stored mark is older than the time it asks about (with the
// creator polling every few seconds, hardly ever one, so the lobby does not wait on commits).
class LobbyKeepAlive {
 public:
  explicit LobbyKeepAlive(Store& store) : store_(store), queued_(store.queuesWrites()) {
    if (!queued_) thread_ = std::thread([this] { run(); });
  }
  ~LobbyKeepAlive() { stop(); }
  LobbyKeepAlive(const LobbyKeepAlive&) = delete;
  LobbyKeepAlive& operator=(const LobbyKeepAlive&) = delete;

  // A poll at `at` of a game whose stored mark is `stored`.
  void note(std::int64_t gameId, std::int64_t at, std::int64_t stored) {
    std::uint64_t seq = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seq = ++noted_;
      pending_.emplace(seq, stored);
      if (!queued_) marks_.push_back({seq, gameId, at});
    }
    if (!queued_) {
      wake_.notify_all();
      return;
    }
    store_.write(
        [gameId, at](StoreTransaction& tx) {
          mark(tx, gameId, at);
          tx.commit();
        },
        [this, seq](std::exception_ptr) { written({seq}); });
  }

  // Waits until every mark noted so far has been written (or given up).
  void flush() { flushFor(std::numeric_limits<std::int64_t>::max()); }

  // Waits for the marks noted so far of the games whose stored mark is older than since.
  void flushFor(std::int64_t since) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = noted_;
    changed_.wait(lock, [&] {
      for (const auto& [seq, stored] : pending_) {
        if (seq > target) break;
        if (stored < since) return false;
      }
      return true;
    });
  }

  // Writes what is left and ends; nothing may be noted afterwards.
  void stop() {
    if (queued_) {
      flush();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Mark {
    std::uint64_t seq;
    std::int64_t gameId;
    std::int64_t at;
  };

  static void mark(StoreTransaction& tx, std::int64_t gameId, std::int64_t at) {
    auto g = tx.gameForUpdate(gameId);
    if (!g || g->status != GameStatus::Created || g->rematchOf != 0 || at - g->lastPollAt < 1000)
      return;
    g->lastPollAt = at;
    tx.updateGame(*g);
  }

  // A mark lost to a database failure only shortens a lobby entry's life; the creator's next
  // poll marks it again.
  void written(const std::vector<std::uint64_t>& seqs) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::uint64_t seq : seqs) pending_.erase(seq);
    changed_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !marks_.empty(); });
      if (marks_.empty()) return;
      std::vector<Mark> marks;
      marks.swap(marks_);
      lock.unlock();
      try {
        auto tx = store_.begin(Store::Mode::Write);
        for (const Mark& m : marks) mark(*tx, m.gameId, m.at);
        tx->commit();
      } catch (const StoreError&) {
      }
      std::vector<std::uint64_t> seqs;
      for (const Mark& m : marks) seqs.push_back(m.seq);
      written(seqs);
      lock.lock();
    }
  }

  Store& store_;
  const bool queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::int64_t> pending_;  // marks not yet written: their stored mark
  std::vector<Mark> marks_;                         // for the thread of a store that does not queue
  std::uint64_t noted_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

struct Service::Impl {
  std::unique_ptr<Store> store;
  ServiceConfig config;
  Clock clock;
  SessionTokens tokens;
  PasswordHasher hasher;
  std::string unknownPlayerHash;  // checked against when a nickname is unknown, to spend equal time
  std::atomic<std::int64_t> lastPruneMs{0};
  std::atomic<std::uint64_t> storeErrors{0};
  LobbyKeepAlive keepAlive;  // last: stops (writing what is left) before the store closes

  Impl(std::unique_ptr<Store> s, ServiceConfig c, Clock k)
      : store(std::move(s)),
        config(std::move(c)),
        clock(k ? std::move(k) : Clock([] { return std::chrono::system_clock::now(); })),
        tokens(config.tokenSecret),
        hasher(PasswordCost{config.passwordOpsLimit, config.passwordMemLimit}),
        unknownPlayerHash(hasher.hash("00000000000000000000000000000000")),
        keepAlive(*store) {}
  // The writes still queued are run and answered while everything they use is there.
  ~Impl() {
    keepAlive.stop();
    store.reset();
  }

  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch())
        .count();
  }

  // How long the player to move has, counted from the previous move (or the join): the
  // waiting device's opponent timer (limit ticks of its interval) and one second of slack.
  std::int64_t moveWindowMs() const {
    const Definitions& d = config.definitions;
    return static_cast<std::int64_t>(
               std::llround(d.opponentTimerLimit * d.delay4OpponentTimer * 1000.0)) +
           1000;
  }

  // The player named by the request's token; 403 when it is missing, forged or expired.
  std::int64_t tokenPlayer(const CommandRequest& request, std::int64_t gameId = 0) const {
    if (request.bearerToken.empty())
      throw forbidden("This command needs a session token: log in again.", gameId);
    auto player = tokens.verify(request.bearerToken, nowMs() / 1000);
    if (!player)
      throw forbidden("The session token is not valid or has expired: log in again.", gameId);
    return *player;
  }

  void requireTokenFor(const CommandRequest& request, std::int64_t playerId,
                       std::int64_t gameId = 0) const {
    if (tokenPlayer(request, gameId) != playerId) {
      throw forbidden("The session token belongs to another player.", gameId);
    }
  }

  std::string issueToken(std::int64_t playerId) const {
    return tokens.issue(playerId, nowMs() / 1000 + config.tokenLifetime.count());
  }

  // Ends a game without a board result: the loser (if any) forfeits to the other player.
  static void cancel(StoreTransaction& tx, GameRecord& g, std::int64_t loser, std::int64_t now) {
    g.status = GameStatus::Cancelled;
    g.loser = loser;
    g.currentPlayer = 0;
    g.deadline = 0;
    g.endedAt = now;
    if (loser != 0) {
      std::int64_t winner = otherPlayer(g, loser);
      if (winner != 0) tx.addResult(winner, 1, 0, 0);
      tx.addResult(loser, 0, 1, 0);
    }
    tx.updateGame(g);
  }

  // Applies the time limits to one game: a running game whose player to move is late, or a
  // rematch whose partner has not come, is cancelled with that player losing. True when the
  // game changed (the caller commits).
  static bool expire(StoreTransaction& tx, GameRecord& g, std::int64_t now) {
    if (g.deadline == 0 || now <= g.deadline) return false;
    if (g.status == GameStatus::Running) {
      cancel(tx, g, g.currentPlayer, now);
      return true;
    }
    if (g.status == GameStatus::Created && g.rematchOf != 0) {
      cancel(tx, g, otherPlayer(g, g.creator), now);
      return true;
    }
    return false;
  }

  // A player who creates or joins a game gives up the games they created and nobody joined.
  static void dropOpenGamesOf(StoreTransaction& tx, std::int64_t playerId, std::int64_t now,
                              std::int64_t keep) {
    for (std::int64_t id : tx.createdGamesBy(playerId)) {
      if (id == keep) continue;
      auto g = tx.gameForUpdate(id);
      if (g && g->status == GameStatus::Created) cancel(tx, *g, 0, now);
    }
  }

  // A handler that answers at once, in the form of those that may write.
  template <CommandResponse (Impl::*handler)(const CommandRequest&, const Params&)>
  Step ready(const CommandRequest& request, const Params& p) {
    return (this->*handler)(request, p);
  }

  // [SECTION] Players

  CommandResponse addPlayer(const CommandRequest& request, const Params& p) {
    const std::string& nickname = p.text("nickname");
    const std::string& email = p.text("email");
    const std::string& digest = p.text("pass");
    if (!validDigest(digest))
      throw badRequest("The parameter \"pass\" must be 32 lowercase hexadecimal digits.");
    // Shown to the player, so answered as refusals the client displays (status 200).
    if (!validNickname(nickname)) {
      return refused("The nickname must have 3 to 20 letters, digits, '_', '-' or '.'.");
    }
    if (!validEmail(email)) return refused("That e-mail address is not valid.");
    const std::string key = nicknameKey(nickname);
    {
      auto tx = store->begin(Store::Mode::Read);
      if (tx->playerByNicknameKey(key)) return refused("That nickname is already taken.");
    }
    PlayerRecord player;
    player.nickname = nickname;
    player.nicknameKey = key;
    player.email = email;
    player.passwordHash = hasher.hash(digest);  // slow on purpose: outside any unit of work
    player.createdAt = nowMs();
    auto tx = store->begin(Store::Mode::Write);
    auto id = tx->insertPlayer(player);
    if (!id) return refused("That nickname is already taken.");
    tx->commit();
    return idAndToken(*id);
  }

  CommandResponse logIn(const CommandRequest& request, const Params& p) {
    const std::string& nickname = p.text("nickname");
    const std::string& digest = p.text("pass");
    if (!validDigest(digest))
      throw badRequest("The parameter \"pass\" must be 32 lowercase hexadecimal digits.");
    static const char* const kWrong = "The nickname or the password is not correct.";
    if (!validNickname(nickname)) return refused(kWrong);
    const std::string key = nicknameKey(nickname);
    const std::int64_t now = nowMs();
    std::optional<PlayerRecord> player;
    {
      // Each try is counted as a failure before it is checked and forgiven after a success,
      // so that parallel guesses cannot slip past the limit.
      auto tx = store->begin(Store::Mode::Write);
      if (tx->countLoginFailures(key, now - kLoginWindowMs) >= kLoginFailureLimit) {
        return refused("Too many failed log-ins for this nickname: wait a minute and try again.");
      }
      tx->recordLoginFailure(key, now);
      player = tx->playerByNicknameKey(key);
      tx->commit();
    }
    bool ok = hasher.verify(player ? player->passwordHash : unknownPlayerHash, digest);
    if (!ok || !player) return refused(kWrong);
    auto tx = store->begin(Store::Mode::Write);
    tx->clearLoginFailures(key);
    if (hasher.needsRehash(player->passwordHash))
      tx->updatePasswordHash(player->id, hasher.hash(digest));
    tx->commit();
    return idAndToken(player->id);
  }

  CommandResponse idAndToken(std::int64_t playerId) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    key(w, "id_player");
    w.Int64(playerId);
    key(w, "token");
    string(w, issueToken(playerId));
    w.EndObject();
    return answer(buffer.GetString());
  }

  // [SECTION] Lobby

  CommandResponse getDefinitions4OnlineMode(const CommandRequest&, const Params&) {
    const Definitions& d = config.definitions;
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

  CommandResponse getOpponents(const CommandRequest& request, const Params& p) {
    const std::int64_t playerId = p.number("playerId");
    requireTokenFor(request, playerId);
    const std::int64_t since = nowMs() - std::chrono::milliseconds(config.lobbyLiveness).count();
    keepAlive.flushFor(since);  // the lobby lists what the creators' polls so far have kept
    auto tx = store->begin(Store::Mode::Read);
    return lobbyAnswer(tx->openGames(playerId, since, kLobbyRows));
  }

  static CommandResponse lobbyAnswer(const std::vector<OpenGameRow>& rows) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    key(w, "opponents");
    w.StartArray();
    for (const auto& row : rows) {
      w.StartObject();
      key(w, "id_game");
      w.Int64(row.gameId);
      key(w, "score1");
      string(w, row.nickname + "  (" + record(row.wins, row.losses, row.draws) + ")");
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return answer(buffer.GetString());
  }

  CommandResponse getScore(const CommandRequest&, const Params&) {
    auto tx = store->begin(Store::Mode::Read);
    auto rows = tx->bestPlayers(kScoreRows);
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    key(w, "scores");
    w.StartArray();
    int rank = 0;
    for (const auto& row : rows) {
      w.StartObject();
      key(w, "score");
      string(w, std::to_string(++rank) + ". " + row.nickname + "  " +
                    record(row.wins, row.losses, row.draws));
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return answer(buffer.GetString());
  }

  static std::string gameIdBody(std::int64_t gameId) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    key(w, "id_game");
    w.Int64(gameId);
    w.EndObject();
    return buffer.GetString();
  }

  Step createGame(const CommandRequest& request, const Params& p) {
    const std::int64_t playerId = p.number("playerId");
    requireTokenFor(request, playerId);
    const std::int64_t now = nowMs();
    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
      if (!tx.playerById(playerId)) throw forbidden("That player does not exist: log in again.");
      dropOpenGamesOf(tx, playerId, now, 0);
      GameRecord g;
      g.player1 = playerId;
      g.creator = playerId;
      g.status = GameStatus::Created;
      g.createdAt = now;
      g.lastPollAt = now;  // creating counts as the creator's first poll
      auto id = tx.insertGame(g);
      if (!id) throw StoreError("a new game could not be stored");
      tx.commit();
      return answer(gameIdBody(*id), *id);
    });
  }

  Step startGame(const CommandRequest& request, const Params& p) {
    const std::int64_t gameId = p.number("gameId");
    const std::int64_t playerId = p.number("playerId");
    requireTokenFor(request, playerId, gameId);
    const std::int64_t now = nowMs();
    // A join sees every poll of the creator answered before it that could keep the game open.
    keepAlive.flushFor(now - std::chrono::milliseconds(config.lobbyLiveness).count());
    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
      auto g = tx.gameForUpdate(gameId);
      if (!g) throw conflict("That game does not exist.", gameId);
      if (g->status != GameStatus::Created || g->rematchOf != 0 ||
          now - g->lastPollAt > std::chrono::milliseconds(config.lobbyLiveness).count()) {
        throw conflict("That game is no longer open.", gameId);
      }
      if (g->creator == playerId) throw conflict("You cannot join your own game.", gameId);
      if (!tx.playerById(playerId))
        throw forbidden("That player does not exist: log in again.", gameId);
      dropOpenGamesOf(tx, playerId, now, gameId);
      g->player2 = playerId;
      g->status = GameStatus::Running;
      g->currentPlayer = g->player1;
      g->nextTurn = 1;
      g->startedAt = now;
      g->deadline = now + moveWindowMs();
      tx.updateGame(*g);
      tx.commit();
      return answer(gameIdBody(gameId), gameId);
    });
  }

  // [SECTION] Play

  Step getGameData(const CommandRequest& request, const Params& p) {
    const std::int64_t gameId = p.number("gameId");
    const std::int64_t now = nowMs();
    // The endpoint is public; a token, when sent and valid, tells whose poll this is.
    std::int64_t asker = 0;
    if (!request.bearerToken.empty())
      asker = tokens.verify(request.bearerToken, now / 1000).value_or(0);

    // Most polls change nothing: one read without a unit of work answers them.
    std::optional<GameView> view = store->gameView(gameId);
    if (!view) return refused("That game does not exist.", gameId);
    if (!needsWrite(view->game, asker, now))
      return answer(gameDataBody(view->game, view->moves), gameId);
    if (!isLate(view->game, now)) {
      // Only the lobby's keep-alive to store: the answer does not depend on it (see keepAlive).
      keepAlive.note(gameId, now, view->game.lastPollAt);
      return answer(gameDataBody(view->game, view->moves), gameId);
    }

    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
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

  // A poll of a lobby game by its creator (or by an unnamed asker: only the creator knows a
  // created game's id outside the lobby) keeps it listed. Stored at most once a second.
  static bool pollKeepsAlive(const GameRecord& g, std::int64_t asker, std::int64_t now) {
    return g.status == GameStatus::Created && g.rematchOf == 0 &&
           (asker == 0 || asker == g.creator) && now - g.lastPollAt >= 1000;
  }
  static bool isLate(const GameRecord& g, std::int64_t now) {
    return g.deadline != 0 && now > g.deadline &&
           (g.status == GameStatus::Running ||
            (g.status == GameStatus::Created && g.rematchOf != 0));
  }
  static bool needsWrite(const GameRecord& g, std::int64_t asker, std::int64_t now) {
    return isLate(g, now) || pollKeepsAlive(g, asker, now);
  }

  // The answer every device polls for every two seconds, so it is written straight into its
  // string: it holds only numbers and fixed words, which need no escaping. The text is exactly
  // what a JSON writer makes of the same members in the same order.
  static std::string gameDataBody(const GameRecord& g, const std::vector<MoveRecord>& moves) {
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

  Step makeMovement(const CommandRequest& request, const Params& p) {
    const std::int64_t gameId = p.number("gameId");
    const std::int64_t column = p.number("xPosition");
    const std::int64_t row = p.number("yPosition");
    const std::int64_t playerId = p.number("playerId");
    const std::int64_t nextPlayerId = p.number("nextPlayerId");
    const std::int64_t turn = p.number("turn");
    requireTokenFor(request, playerId, gameId);
    const std::int64_t now = nowMs();

    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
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
      if (nextPlayerId != otherPlayer(*g, playerId))
        return refused("The next player must be your opponent.", gameId);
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
        if (g->result == 0) {
          tx.addResult(g->player1, 0, 0, 1);
          tx.addResult(g->player2, 0, 0, 1);
        } else {
          tx.addResult(playerId, 1, 0, 0);
          tx.addResult(nextPlayerId, 0, 1, 0);
        }
      } else {
        g->deadline = now + moveWindowMs();
      }
      tx.updateGame(*g);
      tx.commit();
      return answer("{}", gameId);
    });
  }

  static GameBoard boardOf(const GameRecord& g, const std::vector<MoveRecord>& moves) {
    GameBoard board;
    for (const auto& m : moves) {
      if (GameBoard::inside(m.column, m.row)) {
        board.place(m.column, m.row, m.playerId == g.player1 ? GameBoard::kX : GameBoard::kO);
      }
    }
    return board;
  }

  // [SECTION] End of a game

  Step gameOver(const CommandRequest& request, const Params& p) {
    const std::int64_t gameId = p.number("gameId");
    p.number("playerId1");
    p.number("playerId2");
    const std::int64_t result = p.number("result");
    if (result > 2) throw badRequest("The parameter \"result\" must be 0, 1 or 2.");
    const std::int64_t asker = tokenPlayer(request, gameId);
    const std::int64_t now = nowMs();
    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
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

  Step leaveGame(const CommandRequest& request, const Params& p) {
    const std::int64_t gameId = p.number("lastGameId");
    p.number("playerId1");
    p.number("playerId2");
    const std::int64_t asker = tokenPlayer(request, gameId);
    const std::int64_t now = nowMs();
    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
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

  static CommandResponse retryRefused(int code, const std::string& message, std::int64_t gameId) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    key(w, "errorCode");
    w.Int(code);
    key(w, "errorMessage");
    string(w, message);
    w.EndObject();
    CommandResponse r = answer(buffer.GetString(), gameId);
    r.outcome = "refused";
    r.detail = message;
    return r;
  }

  static CommandResponse retryAccepted(const GameRecord& finished, const GameRecord& rematch,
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

  Step retryNewGame(const CommandRequest& request, const Params& p) {
    const std::int64_t lastGameId = p.number("lastGameId");
    p.number("playerId1");
    p.number("playerId2");
    const std::int64_t asker = tokenPlayer(request, lastGameId);
    const std::int64_t now = nowMs();
    const std::int64_t window = moveWindowMs();

    return Step([=, this](StoreTransaction& tx) -> CommandResponse {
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
        if (changed || response.outcome == "ok") tx.commit();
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
};

// [SECTION] Dispatch, maintenance, gauges

Service::Service(std::unique_ptr<Store> store, ServiceConfig config, Clock clock)
    : impl_(std::make_unique<Impl>(std::move(store), std::move(config), std::move(clock))) {}

Service::~Service() = default;

// The answer to a request that a check refused with a failure or that the store could not serve.
CommandResponse Service::failure(std::exception_ptr error) {
  CommandResponse response;
  auto fill = [&response](int status, const char* outcome, std::string detail,
                            const std::string& message, std::int64_t gameId = 0) {
    response.status = status;
    response.outcome = outcome;
    response.detail = std::move(detail);
    response.gameId = gameId;
    response.body = errorBody(message);
  };
  try {
    std::rethrow_exception(error);
  } catch (const Failure& f) {
    fill(f.status, f.outcome.c_str(), f.message, f.message, f.gameId);
  } catch (const StoreUnavailable& e) {
    // The database is down or restarting: answered at once, and the client tries again.
    impl_->storeErrors.fetch_add(1, std::memory_order_relaxed);
    fill(503, "unavailable", e.what(),
           "The server cannot reach its database: try again in a moment.");
  } catch (const StoreError& e) {
    impl_->storeErrors.fetch_add(1, std::memory_order_relaxed);
    fill(500, "error", e.what(), "The server cannot reach its database: try again later.");
  } catch (const std::exception& e) {
    fill(500, "error", e.what(), "The server has a problem: try again later.");
  } catch (...) {
    fill(500, "error", "unexpected failure", "The server has a problem: try again later.");
  }
  return response;
}

Service::Started Service::start(const CommandRequest& request) {
  using Handler = Step (Impl::*)(const CommandRequest&, const Params&);
  // Handlers that answer at once, adapted to the same form.
  static const std::map<std::string, Handler> kHandlers = {
      {"getDefinitions4OnlineMode", &Impl::ready<&Impl::getDefinitions4OnlineMode>},
      {"addPlayer", &Impl::ready<&Impl::addPlayer>},
      {"logIn", &Impl::ready<&Impl::logIn>},
      {"getOpponents", &Impl::ready<&Impl::getOpponents>},
      {"getScore", &Impl::ready<&Impl::getScore>},
      {"createGame", &Impl::createGame},
      {"startGame", &Impl::startGame},
      {"getGameData", &Impl::getGameData},
      {"makeMovement", &Impl::makeMovement},
      {"gameOver", &Impl::gameOver},
      {"leaveGame", &Impl::leaveGame},
      {"retryNewGame", &Impl::retryNewGame},
  };
  Started started;
  try {
    auto it = kHandlers.find(request.command);
    if (it == kHandlers.end()) throw badRequest("Unknown command.");
    Params params(request.parameters);
    Step step = (impl_.get()->*(it->second))(request, params);
    if (step.unit) {
      started.write.unit_ = std::move(step.unit);
    } else {
      started.answer = std::move(step.ready);
    }
  } catch (...) {
    started.answer = failure(std::current_exception());
  }
  return started;
}

void Service::finish(PendingWrite write, Reply reply) {
  auto result = std::make_shared<CommandResponse>();
  impl_->store->write(
      [result, unit = std::move(write.unit_)](StoreTransaction& tx) { *result = unit(tx); },
      [this, result, reply = std::move(reply)](std::exception_ptr error) {
        reply(error ? failure(error) : std::move(*result));
      });
}

CommandResponse Service::handle(const CommandRequest& request) {
  Started started = start(request);
  if (started.answer) return std::move(*started.answer);
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<CommandResponse> response;
  finish(std::move(started.write), [&](CommandResponse r) {
    std::lock_guard<std::mutex> lock(mutex);
    response = std::move(r);
    answered.notify_one();  // under the lock: the waiter's variables live until it has seen it
  });
  std::unique_lock<std::mutex> lock(mutex);
  answered.wait(lock, [&] { return response.has_value(); });
  return std::move(*response);
}

bool Service::healthy() { return impl_->store && impl_->store->ping(); }

Gauges Service::gauges() {
  Gauges gauges;
  try {
    auto tx = impl_->store->begin(Store::Mode::Read);
    GameCounts counts = tx->counts();
    gauges.openGames = counts.created;
    gauges.runningGames = counts.running;
    gauges.players = counts.players;
  } catch (const StoreError&) {
    // Metrics must not fail: the health check reports the store.
    impl_->storeErrors.fetch_add(1, std::memory_order_relaxed);
  }
  if (std::optional<StorePoolStats> pool = impl_->store->poolStats()) {
    gauges.hasPool = true;
    gauges.poolSize = pool->size;
    gauges.poolOpen = pool->open;
    gauges.poolInUse = pool->inUse;
    gauges.poolWaiting = pool->waiting;
  }
  gauges.storeErrors = impl_->storeErrors.load(std::memory_order_relaxed);
  return gauges;
}

void Service::maintain() {
  const std::int64_t now = impl_->nowMs();
  const std::int64_t lobbyExpiry = std::chrono::milliseconds(impl_->config.lobbyExpiry).count();
  impl_->keepAlive.flushFor(now - lobbyExpiry);
  try {
    std::vector<std::int64_t> late;
    std::vector<std::int64_t> stale;
    {
      auto tx = impl_->store->begin(Store::Mode::Read);
      late = tx->gamesPastDeadline(now);
      stale = tx->lobbyGamesPolledBefore(now - lobbyExpiry);
    }
    // Nothing to change: take no write lock, except once a minute to drop old log-in failures.
    const bool prune = now - impl_->lastPruneMs.load() >= kLoginWindowMs;
    if (late.empty() && stale.empty() && !prune) return;
    auto tx = impl_->store->begin(Store::Mode::Write);
    for (std::int64_t id : late) {
      auto g = tx->gameForUpdate(id);
      if (g) Impl::expire(*tx, *g, now);
    }
    for (std::int64_t id : stale) {
      auto g = tx->gameForUpdate(id);
      if (g && g->status == GameStatus::Created && g->rematchOf == 0 &&
          g->lastPollAt < now - lobbyExpiry) {
        Impl::cancel(*tx, *g, 0, now);
      }
    }
    if (prune) tx->pruneLoginFailures(now - kLoginWindowMs);
    tx->commit();
    if (prune) impl_->lastPruneMs = now;
  } catch (const StoreError&) {
    // Tried again at the next call; the handlers apply the same limits to the games they touch.
    impl_->storeErrors.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace velmora::server
