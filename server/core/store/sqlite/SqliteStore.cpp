#include "server/core/store/sqlite/SqliteStore.h"

#include "server/core/store/sqlite/BufferedLogVfs.h"
#include "server/core/store/sqlite/SqliteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::server {

// [SECTION] Schema and migrations
namespace {

// Each entry brings the schema from version i to i + 1; entries are never edited once
// released, only appended.
const char* const kMigrations[] = {
    // 1: players, games, moves, failed log-ins.
    R"sql(
CREATE TABLE players (
  id INTEGER PRIMARY KEY,
  nickname TEXT NOT NULL,
  nickname_key TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  pass_hash TEXT NOT NULL,
  wins INTEGER NOT NULL DEFAULT 0,
  losses INTEGER NOT NULL DEFAULT 0,
  draws INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX players_rank ON players (wins DESC, losses ASC, nickname_key ASC);
CREATE TABLE games (
  id INTEGER PRIMARY KEY,
  player1 INTEGER NOT NULL REFERENCES players (id),
  player2 INTEGER NOT NULL DEFAULT 0,
  creator INTEGER NOT NULL REFERENCES players (id),
  status INTEGER NOT NULL,
  current_player INTEGER NOT NULL DEFAULT 0,
  next_turn INTEGER NOT NULL DEFAULT 1,
  result INTEGER NOT NULL DEFAULT -1,
  loser INTEGER NOT NULL DEFAULT 0,
  rematch_of INTEGER,
  created_at INTEGER NOT NULL,
  started_at INTEGER NOT NULL DEFAULT 0,
  last_poll_at INTEGER NOT NULL DEFAULT 0,
  deadline INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER NOT NULL DEFAULT 0,
  player1_left INTEGER NOT NULL DEFAULT 0,
  player2_left INTEGER NOT NULL DEFAULT 0,
  result_reported INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX games_one_rematch ON games (rematch_of) WHERE rematch_of IS NOT NULL;
CREATE INDEX games_lobby ON games (status, created_at);
CREATE INDEX games_deadline ON games (deadline) WHERE deadline > 0;
CREATE INDEX games_player1 ON games (player1);
CREATE INDEX games_player2 ON games (player2);
CREATE INDEX games_creator ON games (creator);
CREATE TABLE moves (
  game_id INTEGER NOT NULL REFERENCES games (id),
  turn INTEGER NOT NULL,
  player_id INTEGER NOT NULL,
  col INTEGER NOT NULL,
  row INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (game_id, turn),
  UNIQUE (game_id, col, row)
);
CREATE TABLE login_failures (
  nickname_key TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX login_failures_key ON login_failures (nickname_key, at);
)sql",
    // 2: every lookup a request makes is a search bounded by what it asks for, never a walk
    // over all of one player's games or over every player. A player's open games are found by
    // (creator, status); "created or joined since" by creation and start times per player; the
    // score table reads only the players who have a result; old log-in failures by their time.
    R"sql(
DROP INDEX games_creator;
DROP INDEX games_player1;
DROP INDEX games_player2;
DROP INDEX players_rank;
CREATE INDEX games_creator_status ON games (creator, status);
CREATE INDEX games_creator_created ON games (creator, created_at);
CREATE INDEX games_player1_started ON games (player1, started_at);
CREATE INDEX games_player2_started ON games (player2, started_at);
CREATE INDEX players_ranked ON players (wins DESC, losses ASC, nickname_key ASC)
  WHERE wins + losses + draws > 0;
CREATE INDEX login_failures_at ON login_failures (at);
)sql",
    // 3: the bounds per source address. A failed log-in keeps the address it came from, counted
    // per nickname and address and per address; a lobby game keeps the address that created it
    // while it is open; the results counted between two players (the lower id first) keep
    // their time for a day.
    R"sql(
ALTER TABLE login_failures ADD COLUMN source TEXT NOT NULL DEFAULT '';
DROP INDEX login_failures_key;
CREATE INDEX login_failures_key_source ON login_failures (nickname_key, source, at);
CREATE INDEX login_failures_source ON login_failures (source, at);
CREATE TABLE game_sources (
  game_id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX game_sources_source ON game_sources (source);
CREATE TABLE pair_results (
  player_low INTEGER NOT NULL,
  player_high INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX pair_results_pair ON pair_results (player_low, player_high, at);
CREATE INDEX pair_results_at ON pair_results (at);
)sql",
};

constexpr int kSchemaVersion = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));

int statusCode(GameStatus status) { return static_cast<int>(status); }
GameStatus statusFromCode(int code) {
  if (code < 0 || code > static_cast<int>(GameStatus::Cancelled)) {
    throw StoreError("games table holds an unknown status " + std::to_string(code));
  }
  return static_cast<GameStatus>(code);
}

}  // namespace

// [SECTION] Statements

namespace {

// A bound statement for one execution; resets itself when it goes out of scope.
class Query {
 public:
  Query(SqliteConnection& connection, const char* sql)
      : db_(connection.db()), stmt_(connection.prepare(sql)) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Query& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Query& bind(int index, bool value) {
    return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
  }
  Query& bind(int index, const std::string& value) {
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Query& bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }

  // True while a row is available; false when the statement is done.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that returns no rows; false when it broke a UNIQUE or PRIMARY KEY rule.
  bool runUnlessConflict() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) return false;
    throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  void run() {
    if (!runUnlessConflict()) throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }

  std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  int integer(int column) const { return sqlite3_column_int(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK)
      throw StoreError(std::string("database: cannot bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

PlayerRecord readPlayer(const Query& q) {
  PlayerRecord p;
  p.id = q.int64(0);
  p.nickname = q.text(1);
  p.nicknameKey = q.text(2);
  p.email = q.text(3);
  p.passwordHash = q.text(4);
  p.wins = q.int64(5);
  p.losses = q.int64(6);
  p.draws = q.int64(7);
  p.createdAt = q.int64(8);
  return p;
}

#define VELMORA_GAME_COLUMNS                                                            \
  "id, player1, player2, creator, status, current_player, next_turn, result, loser, "   \
  "COALESCE(rematch_of, 0), created_at, started_at, last_poll_at, deadline, ended_at, " \
  "player1_left, "                                                                      \
  "player2_left, result_reported"

GameRecord readGame(const Query& q) {
  GameRecord g;
  g.id = q.int64(0);
  g.player1 = q.int64(1);
  g.player2 = q.int64(2);
  g.creator = q.int64(3);
  g.status = statusFromCode(q.integer(4));
  g.currentPlayer = q.int64(5);
  g.nextTurn = q.integer(6);
  g.result = q.integer(7);
  g.loser = q.int64(8);
  g.rematchOf = q.int64(9);
  g.createdAt = q.int64(10);
  g.startedAt = q.int64(11);
  g.lastPollAt = q.int64(12);
  g.deadline = q.int64(13);
  g.endedAt = q.int64(14);
  g.player1Left = q.integer(15) != 0;
  g.player2Left = q.integer(16) != 0;
  g.resultReported = q.integer(17) != 0;
  return g;
}

// The columns an UPDATE of a game may set, in the order of their parameters ?2, ?3, ...
// (the id is ?1; creator, created_at and rematch_of never change).
constexpr int kGameColumns = 14;
constexpr const char* kGameColumnNames[kGameColumns] = {
    "player1",  "player2",      "status",       "current_player", "next_turn",
    "result",   "loser",        "started_at",   "last_poll_at",   "deadline",
    "ended_at", "player1_left", "player2_left", "result_reported"};

std::array<std::int64_t, kGameColumns> columnsOf(const GameRecord& g) {
  return {g.player1,      g.player2,      statusCode(g.status), g.currentPlayer, g.nextTurn,
          g.result,       g.loser,        g.startedAt,          g.lastPollAt,    g.deadline,
          g.endedAt,      g.player1Left,  g.player2Left,        g.resultReported};
}

// The UPDATE that sets the columns of a mask, made once per mask and kept for the life of the
// process (a connection keeps its prepared form by the text's address).
const char* updateSql(std::uint32_t columns) {
  static std::mutex mutex;
  static std::map<std::uint32_t, std::string> texts;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = texts.find(columns);
  if (it != texts.end()) return it->second.c_str();
  std::string sql = "UPDATE games SET ";
  bool first = true;
  for (int i = 0; i < kGameColumns; ++i) {
    if (!(columns & (1u << i))) continue;
    if (!first) sql += ", ";
    first = false;
    sql += kGameColumnNames[i];
    sql += " = ?" + std::to_string(i + 2);
  }
  sql += " WHERE id = ?1";
  return texts.emplace(columns, std::move(sql)).first->second.c_str();
}

// The newest open games polled at or after polledSince (at most limit; -1: all of them), as the
// lobby list keeps them.
std::vector<LobbyCache::Entry> readLobby(SqliteConnection& c, std::int64_t polledSince, int limit) {
  Query q(c,
          "SELECT g.id, p.nickname, p.wins, p.losses, p.draws, g.creator, g.created_at, g.last_poll_at "
          "FROM games g JOIN players p ON p.id = g.creator "
          "WHERE g.status = ?1 AND g.rematch_of IS NULL AND g.last_poll_at >= ?2 "
          "ORDER BY g.created_at DESC, g.id DESC LIMIT ?3");
  q.bind(1, statusCode(GameStatus::Created)).bind(2, polledSince).bind(3, limit);
  std::vector<LobbyCache::Entry> entries;
  while (q.step()) {
    entries.push_back(
        {{q.int64(0), q.text(1), q.int64(2), q.int64(3), q.int64(4)}, q.int64(5), q.int64(6), q.int64(7)});
  }
  return entries;
}

bool listedInLobby(const GameRecord& g) { return g.status == GameStatus::Created && g.rematchOf == 0; }

// [SECTION] Unit of work

// A unit of work. A reading one is a transaction of its own on a pooled connection. A writing
// one is a savepoint inside the batch that the store's one writing connection has open; it runs
// on the writer thread, or on a thread the writer has lent its turn to, so that writers run one
// after another in the order they were handed over, each seeing the writes of those before it.
// Its end (release or rollback of its savepoint) touches only its own writes; a committed one
// is answered once the batch holding it is durable (see SqliteWriter).
class SqliteTransaction final : public StoreTransaction {
 public:
  // A reading unit of work on a connection of the pool.
  SqliteTransaction(SqliteStore& store, std::unique_ptr<SqliteConnection> connection)
      : store_(store), owned_(std::move(connection)), c_(owned_.get()) {
    try {
      c_->run("BEGIN");
    } catch (...) {
      store_.release(std::move(owned_));
      throw;
    }
  }
  // A writing unit of work on the writer connection, run by the writer thread itself (turn
  // null) or by the thread it has lent its turn to.
  SqliteTransaction(SqliteStore& store, SqliteConnection& writer, std::shared_ptr<WriteTurn> turn)
      : store_(store), c_(&writer), writing_(true), turn_(std::move(turn)) {
    try {
      c_->run("SAVEPOINT unit");
    } catch (...) {
      writing_ = false;
      if (turn_) store_.writer().returnTurn(*turn_, false);
      throw;
    }
  }
  ~SqliteTransaction() override {
    if (!writing_) {
      if (!owned_) return;  // a writer that has ended
      if (c_->inTransaction()) c_->runQuietly("ROLLBACK");
      // A connection that cannot leave its transaction is dropped, not reused.
      if (!c_->inTransaction()) store_.release(std::move(owned_));
      return;
    }
    // Refused or failed: only this unit's writes are undone. An error that made SQLite roll
    // back the whole batch leaves the connection outside any transaction: the batch has failed.
    c_->runQuietly("ROLLBACK TO unit");
    c_->runQuietly("RELEASE unit");
    if (!turn_) return;
    try {
      store_.writer().returnTurn(*turn_, !c_->inTransaction());
    } catch (const StoreError&) {
      // A refusal was answered from what this unit read; the batch's own writers hear of it.
    }
  }

  std::optional<PlayerRecord> playerById(std::int64_t id) override {
    Query q(*c_,
            "SELECT id, nickname, nickname_key, email, pass_hash, wins, losses, draws, created_at "
            "FROM players WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    PlayerRecord p = readPlayer(q);
    if (writing_) rememberPlayer(p);
    return p;
  }

  std::optional<PlayerRecord> playerByNicknameKey(const std::string& key) override {
    Query q(*c_,
            "SELECT id, nickname, nickname_key, email, pass_hash, wins, losses, draws, created_at "
            "FROM players WHERE nickname_key = ?1");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    PlayerRecord p = readPlayer(q);
    if (writing_) rememberPlayer(p);
    return p;
  }

  std::optional<std::int64_t> insertPlayer(const PlayerRecord& p) override {
    Query q(*c_,
            "INSERT INTO players (nickname, nickname_key, email, pass_hash, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
    q.bind(1, p.nickname)
        .bind(2, p.nicknameKey)
        .bind(3, p.email)
        .bind(4, p.passwordHash)
        .bind(5, p.createdAt);
    if (!q.runUnlessConflict()) return std::nullopt;
    return sqlite3_last_insert_rowid(c_->db());
  }

  void updatePasswordHash(std::int64_t playerId, const std::string& hash) override {
    Query q(*c_, "UPDATE players SET pass_hash = ?2 WHERE id = ?1");
    q.bind(1, playerId).bind(2, hash).run();
  }

  void addResult(std::int64_t playerId, int wins, int losses, int draws) override {
    Query q(*c_,
            "UPDATE players SET wins = wins + ?2, losses = losses + ?3, draws = draws + ?4 WHERE "
            "id = ?1");
    q.bind(1, playerId).bind(2, wins).bind(3, losses).bind(4, draws).run();
    if (!writing_) return;
    LobbyCache::Change change;
    change.kind = LobbyCache::Change::Kind::Result;
    change.player = playerId;
    change.row.wins = wins;
    change.row.losses = losses;
    change.row.draws = draws;
    lobbyChanges_.push_back(change);
    if (OpenGameRow* row = knownPlayer(playerId)) {
      row->wins += wins;
      row->losses += losses;
      row->draws += draws;
    }
  }

  std::vector<PlayerRecord> bestPlayers(int limit) override {
    Query q(*c_,
            "SELECT id, nickname, nickname_key, email, pass_hash, wins, losses, draws, created_at "
            "FROM players WHERE wins + losses + draws > 0 "
            "ORDER BY wins DESC, losses ASC, nickname_key ASC, id ASC LIMIT ?1");
    q.bind(1, limit);
    std::vector<PlayerRecord> rows;
    while (q.step()) rows.push_back(readPlayer(q));
    return rows;
  }

  void recordLoginFailure(const std::string& key, const std::string& source, std::int64_t at) override {
    Query q(*c_, "INSERT INTO login_failures (nickname_key, source, at) VALUES (?1, ?2, ?3)");
    q.bind(1, key).bind(2, source).bind(3, at).run();
  }

  int countLoginFailures(const std::string& key, const std::string& source, std::int64_t since) override {
    Query q(*c_, "SELECT COUNT(*) FROM login_failures WHERE nickname_key = ?1 AND source = ?2 AND at >= ?3");
    q.bind(1, key).bind(2, source).bind(3, since);
    return q.step() ? q.integer(0) : 0;
  }

  int countLoginFailuresFrom(const std::string& source, std::int64_t since) override {
    Query q(*c_, "SELECT COUNT(*) FROM login_failures WHERE source = ?1 AND at >= ?2");
    q.bind(1, source).bind(2, since);
    return q.step() ? q.integer(0) : 0;
  }

  void clearLoginFailures(const std::string& key, const std::string& source) override {
    Query q(*c_, "DELETE FROM login_failures WHERE nickname_key = ?1 AND source = ?2");
    q.bind(1, key).bind(2, source).run();
  }

  void pruneLoginFailures(std::int64_t before) override {
    Query q(*c_, "DELETE FROM login_failures WHERE at < ?1");
    q.bind(1, before).run();
  }

  void recordGameSource(std::int64_t gameId, const std::string& source, std::int64_t at) override {
    Query q(*c_, "INSERT INTO game_sources (game_id, source, at) VALUES (?1, ?2, ?3)");
    q.bind(1, gameId).bind(2, source).bind(3, at).run();
  }

  int openGamesFrom(const std::string& source, std::int64_t polledSince) override {
    Query q(*c_,
            "SELECT COUNT(*) FROM game_sources s JOIN games g ON g.id = s.game_id "
            "WHERE s.source = ?1 AND g.status = ?2 AND g.rematch_of IS NULL AND g.last_poll_at >= ?3");
    q.bind(1, source).bind(2, statusCode(GameStatus::Created)).bind(3, polledSince);
    return q.step() ? q.integer(0) : 0;
  }

  void pruneGameSources() override {
    Query q(*c_,
            "DELETE FROM game_sources WHERE NOT EXISTS "
            "(SELECT 1 FROM games g WHERE g.id = game_sources.game_id AND g.status = ?1)");
    q.bind(1, statusCode(GameStatus::Created)).run();
  }

  void recordPairResult(std::int64_t a, std::int64_t b, std::int64_t at) override {
    Query q(*c_, "INSERT INTO pair_results (player_low, player_high, at) VALUES (?1, ?2, ?3)");
    q.bind(1, std::min(a, b)).bind(2, std::max(a, b)).bind(3, at).run();
  }

  int countPairResults(std::int64_t a, std::int64_t b, std::int64_t since) override {
    Query q(*c_, "SELECT COUNT(*) FROM pair_results WHERE player_low = ?1 AND player_high = ?2 AND at >= ?3");
    q.bind(1, std::min(a, b)).bind(2, std::max(a, b)).bind(3, since);
    return q.step() ? q.integer(0) : 0;
  }

  void prunePairResults(std::int64_t before) override {
    Query q(*c_, "DELETE FROM pair_results WHERE at < ?1");
    q.bind(1, before).run();
  }

  std::optional<GameRecord> game(std::int64_t id) override {
    // A writing unit takes the game from what the writer knows whole, when it does, instead
    // of reading the row and then its moves from the file.
    if (writing_) {
      if (std::optional<GameView> kept = store_.keptState(id)) {
        rememberWhole(kept->game, std::move(kept->moves));
        return kept->game;
      }
    }
    Query q(*c_, "SELECT " VELMORA_GAME_COLUMNS " FROM games WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    GameRecord g = readGame(q);
    if (writing_) remember(g, true);
    return g;
  }

  // Writers already exclude each other for the whole unit of work (BEGIN IMMEDIATE).
  std::optional<GameRecord> gameForUpdate(std::int64_t id) override { return game(id); }

  std::optional<GameRecord> rematchOf(std::int64_t gameId) override {
    Query q(*c_, "SELECT " VELMORA_GAME_COLUMNS " FROM games WHERE rematch_of = ?1");
    q.bind(1, gameId);
    if (!q.step()) return std::nullopt;
    GameRecord g = readGame(q);
    if (writing_) remember(g, true);
    return g;
  }

  std::optional<std::int64_t> insertGame(const GameRecord& g) override {
    Query q(
        *c_,
        "INSERT INTO games (player1, player2, creator, status, current_player, next_turn, result, "
        "loser, rematch_of, created_at, started_at, last_poll_at, deadline, ended_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    q.bind(1, g.player1).bind(2, g.player2).bind(3, g.creator).bind(4, statusCode(g.status));
    q.bind(5, g.currentPlayer).bind(6, g.nextTurn).bind(7, g.result).bind(8, g.loser);
    if (g.rematchOf != 0) {
      q.bind(9, g.rematchOf);
    } else {
      q.bindNull(9);
    }
    q.bind(10, g.createdAt)
        .bind(11, g.startedAt)
        .bind(12, g.lastPollAt)
        .bind(13, g.deadline)
        .bind(14, g.endedAt);
    if (!q.runUnlessConflict()) return std::nullopt;
    const std::int64_t id = sqlite3_last_insert_rowid(c_->db());
    if (writing_ && listedInLobby(g)) noteListed(id, g);
    return id;
  }

  // Sets only the columns that differ from the row as this unit read it (a move changes the
  // turn, the player to move and the deadline): SQLite rewrites every index over a column an
  // UPDATE assigns, and a game has many, so a full update costs a move several times over in
  // work and in pages for the log to sync. A row this unit has not read gets every column.
  void updateGame(const GameRecord& g) override {
    if (writing_) store_.writer().touchGame(g.id);
    markChanged(g.id);
    const KnownGame* seen = knownGame(g.id);
    const GameRecord* before = seen ? &seen->row : nullptr;
    if (writing_) {
      // The lobby lists a game by its status; whether it replays another never changes.
      if (before == nullptr) {
        lobbyKnown_ = false;
      } else if (before->status == GameStatus::Created && before->rematchOf == 0) {
        GameRecord now = g;
        now.rematchOf = before->rematchOf;
        now.creator = before->creator;
        now.createdAt = before->createdAt;
        if (listedInLobby(now)) {
          noteListed(g.id, now);
        } else {
          LobbyCache::Change change;
          change.kind = LobbyCache::Change::Kind::Unlisted;
          change.gameId = g.id;
          lobbyChanges_.push_back(change);
        }
      }
    }
    const std::array<std::int64_t, kGameColumns> values = columnsOf(g);
    std::uint32_t changed = (1u << kGameColumns) - 1;
    if (before != nullptr) {
      const std::array<std::int64_t, kGameColumns> old = columnsOf(*before);
      changed = 0;
      for (int i = 0; i < kGameColumns; ++i) {
        if (values[i] != old[i]) changed |= 1u << i;
      }
    }
    remember(g, false);
    if (changed == 0) return;
    Query q(*c_, updateSql(changed));
    q.bind(1, g.id);
    for (int i = 0; i < kGameColumns; ++i) {
      if (changed & (1u << i)) q.bind(i + 2, values[i]);
    }
    q.run();
  }

  std::vector<OpenGameRow> openGames(std::int64_t excludePlayer, std::int64_t polledSince,
                                     int limit) override {
    // A reading unit answers from the list kept in memory, read from the file once per commit
    // for every asker; a writing one reads the file, which holds the writes of its batch.
    LobbyCache* cache = owned_ ? store_.lobbyCache() : nullptr;
    if (cache != nullptr && limit <= LobbyCache::kKept) {
      std::uint64_t generation = 0;
      if (auto rows = cache->find(excludePlayer, polledSince, limit, generation)) return std::move(*rows);
      std::vector<LobbyCache::Entry> entries = readLobby(*c_, polledSince, LobbyCache::kKept);
      auto rows = LobbyCache::select(entries, static_cast<int>(entries.size()) < LobbyCache::kKept, excludePlayer,
                                     polledSince, limit);
      cache->put(generation, polledSince, std::move(entries));
      if (rows) return std::move(*rows);
    }
    Query q(
        *c_,
        "SELECT g.id, p.nickname, p.wins, p.losses, p.draws FROM games g "
        "JOIN players p ON p.id = g.creator "
        "WHERE g.status = ?1 AND g.rematch_of IS NULL AND g.creator <> ?2 AND g.last_poll_at >= ?3 "
        "ORDER BY g.created_at DESC, g.id DESC LIMIT ?4");
    q.bind(1, statusCode(GameStatus::Created))
        .bind(2, excludePlayer)
        .bind(3, polledSince)
        .bind(4, limit);
    std::vector<OpenGameRow> rows;
    while (q.step()) {
      rows.push_back({q.int64(0), q.text(1), q.int64(2), q.int64(3), q.int64(4)});
    }
    return rows;
  }

  std::vector<std::int64_t> createdGamesBy(std::int64_t playerId) override {
    Query q(*c_, "SELECT id FROM games WHERE creator = ?1 AND status = ?2");
    q.bind(1, playerId).bind(2, statusCode(GameStatus::Created));
    return ids(q);
  }

  bool startedGameSince(std::int64_t playerId, std::int64_t since,
                        std::int64_t exceptGame) override {
    Query q(
        *c_,
        "SELECT EXISTS (SELECT 1 FROM games WHERE creator = ?1 AND created_at > ?2 AND id <> ?3) "
        "OR EXISTS (SELECT 1 FROM games WHERE player1 = ?1 AND started_at > ?2 AND id <> ?3) "
        "OR EXISTS (SELECT 1 FROM games WHERE player2 = ?1 AND started_at > ?2 AND id <> ?3)");
    q.bind(1, playerId).bind(2, since).bind(3, exceptGame);
    return q.step() && q.integer(0) != 0;
  }

  std::vector<std::int64_t> gamesPastDeadline(std::int64_t now) override {
    Query q(*c_,
            "SELECT id FROM games WHERE deadline > 0 AND deadline < ?1 AND status IN (?2, ?3)");
    q.bind(1, now)
        .bind(2, statusCode(GameStatus::Created))
        .bind(3, statusCode(GameStatus::Running));
    return ids(q);
  }

  std::vector<std::int64_t> lobbyGamesPolledBefore(std::int64_t before) override {
    Query q(*c_,
            "SELECT id FROM games WHERE status = ?1 AND rematch_of IS NULL AND last_poll_at < ?2");
    q.bind(1, statusCode(GameStatus::Created)).bind(2, before);
    return ids(q);
  }

  GameCounts counts() override {
    GameCounts counts;
    {
      Query q(*c_, "SELECT status, COUNT(*) FROM games WHERE status IN (?1, ?2) GROUP BY status");
      q.bind(1, statusCode(GameStatus::Created)).bind(2, statusCode(GameStatus::Running));
      while (q.step()) {
        if (q.integer(0) == statusCode(GameStatus::Created)) counts.created = q.int64(1);
        if (q.integer(0) == statusCode(GameStatus::Running)) counts.running = q.int64(1);
      }
    }
    Query q(*c_, "SELECT COUNT(*) FROM players");
    if (q.step()) counts.players = q.int64(0);
    return counts;
  }

  std::vector<MoveRecord> moves(std::int64_t gameId) override {
    if (writing_) {
      if (const KnownGame* game = knownGame(gameId); game && game->movesRead) return game->moves;
    }
    Query q(*c_,
            "SELECT game_id, turn, player_id, col, row, at FROM moves WHERE game_id = ?1 ORDER BY "
            "turn");
    q.bind(1, gameId);
    std::vector<MoveRecord> rows;
    while (q.step())
      rows.push_back(
          {q.int64(0), q.integer(1), q.int64(2), q.integer(3), q.integer(4), q.int64(5)});
    if (writing_) {
      if (KnownGame* game = knownGame(gameId)) {
        game->moves = rows;
        game->movesRead = true;
      }
    }
    return rows;
  }

  bool insertMove(const MoveRecord& m) override {
    if (writing_) store_.writer().touchGame(m.gameId);
    markChanged(m.gameId);
    Query q(*c_,
            "INSERT INTO moves (game_id, turn, player_id, col, row, at) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6)");
    q.bind(1, m.gameId)
        .bind(2, m.turn)
        .bind(3, m.playerId)
        .bind(4, m.column)
        .bind(5, m.row)
        .bind(6, m.at);
    if (!q.runUnlessConflict()) return false;
    if (writing_) {
      if (KnownGame* game = knownGame(m.gameId); game && game->movesRead) {
        // The list stays in turn order, as a read of the file gives it.
        auto at = std::find_if(game->moves.begin(), game->moves.end(),
                               [&](const MoveRecord& kept) { return kept.turn > m.turn; });
        game->moves.insert(at, m);
      }
    }
    return true;
  }

  void commit() override {
    if (!writing_) {
      if (!owned_) throw StoreError("database: this unit of work has already been committed");
      c_->run("COMMIT");
      return;
    }
    writing_ = false;  // ended: the destructor leaves the batch alone
    try {
      c_->run("RELEASE unit");
    } catch (const StoreError&) {
      c_->runQuietly("ROLLBACK TO unit");
      c_->runQuietly("RELEASE unit");
      if (turn_) store_.writer().returnTurn(*turn_, !c_->inTransaction());
      throw;
    }
    store_.writer().markBatchWritten();
    keepKnownGames();
    store_.writer().noteLobby(lobbyChanges_, lobbyKnown_);
    // A lent turn is answered only once the batch that holds these writes is durable (it
    // throws when that failed); the writer thread's own units hear of it from the writer.
    if (turn_) store_.writer().returnTurn(*turn_, false);
  }

 private:
  // Each game this writing unit has read or written: its row as the unit last saw it and, once
  // read, its moves with those the unit added.
  struct KnownGame {
    GameRecord row;
    bool fromFile = false;   // the row was read from the file (and then perhaps updated)
    bool movesRead = false;  // moves holds every move of the game
    std::vector<MoveRecord> moves;
    bool changed = false;  // the unit wrote the row or a move
  };

  // What this unit knows of a game, if it has read or written it.
  KnownGame* knownGame(std::int64_t gameId) {
    for (KnownGame& game : readGames_) {
      if (game.row.id == gameId) return &game;
    }
    return nullptr;
  }

  // The name and record of a player this unit read, as it left them.
  OpenGameRow* knownPlayer(std::int64_t playerId) {
    for (auto& [id, row] : players_) {
      if (id == playerId) return &row;
    }
    return nullptr;
  }

  void markChanged(std::int64_t gameId) {
    if (KnownGame* game = knownGame(gameId)) game->changed = true;
  }

  // The row of each game as this writing unit last read or wrote it. fromFile: the row as the
  // file holds it (read in this unit), not only as the caller wrote it.
  KnownGame& remember(const GameRecord& g, bool fromFile) {
    KnownGame* game = knownGame(g.id);
    if (game == nullptr) game = &readGames_.emplace_back();
    game->row = g;
    game->fromFile = game->fromFile || fromFile;
    return *game;
  }

  void rememberPlayer(const PlayerRecord& p) {
    OpenGameRow row{0, p.nickname, p.wins, p.losses, p.draws};
    if (OpenGameRow* kept = knownPlayer(p.id)) {
      *kept = std::move(row);
    } else {
      players_.push_back({p.id, std::move(row)});
    }
  }

  // A game that the lobby lists (created, or still open with a new last poll): the lobby
  // list takes it with its creator's name and record where this unit read them.
  void noteListed(std::int64_t gameId, const GameRecord& g) {
    LobbyCache::Change change;
    change.kind = LobbyCache::Change::Kind::Listed;
    change.gameId = gameId;
    change.createdAt = g.createdAt;
    change.lastPollAt = g.lastPollAt;
    change.player = g.creator;
    if (const OpenGameRow* creator = knownPlayer(g.creator)) {
      change.creatorKnown = true;
      change.row = *creator;
    }
    lobbyChanges_.push_back(std::move(change));
  }

  // A game's row and every one of its moves, as the file holds them (or will, once the batch
  // is durable).
  void rememberWhole(const GameRecord& g, std::vector<MoveRecord> moves) {
    KnownGame& game = remember(g, true);
    game.moves = std::move(moves);
    game.movesRead = true;
  }

  // Once this unit's writes are part of the batch: the whole state of each game it changed,
  // when it knows it (it read the row and the moves and wrote the rest itself), goes to the
  // writer, which keeps it for the polls once the batch is durable instead of having the next
  // poll read the file again.
  void keepKnownGames() {
    for (KnownGame& known : readGames_) {
      if (!known.changed || !known.fromFile || !known.movesRead) continue;
      store_.writer().keepGame(known.row.id, GameView{known.row, std::move(known.moves)});
    }
  }

  static std::vector<std::int64_t> ids(Query& q) {
    std::vector<std::int64_t> out;
    while (q.step()) out.push_back(q.int64(0));
    return out;
  }

  SqliteStore& store_;
  std::unique_ptr<SqliteConnection> owned_;  // a reading unit's pooled connection
  SqliteConnection* c_;                      // the connection every statement runs on
  bool writing_ = false;               // a writing unit that has not ended yet
  std::vector<KnownGame> readGames_;  // see remember
  // The players this writing unit read, with their names and records as it left them.
  std::vector<std::pair<std::int64_t, OpenGameRow>> players_;
  // What this writing unit did to the lobby, in order, and whether that is all of it.
  std::vector<LobbyCache::Change> lobbyChanges_;
  bool lobbyKnown_ = true;
  std::shared_ptr<WriteTurn> turn_;  // the writer's turn, when lent to another thread
};

void migrate(SqliteConnection& c, const std::string& path) {
  c.exec("BEGIN IMMEDIATE");
  try {
    c.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    int version = 0;
    bool hasRow = false;
    {
      Query q(c, "SELECT version FROM schema_version");
      if (q.step()) {
        version = q.integer(0);
        hasRow = true;
      }
    }
    if (version > kSchemaVersion) {
      throw StoreError(path + ": the database has schema version " + std::to_string(version) +
                       ", newer than this server's " + std::to_string(kSchemaVersion));
    }
    for (int v = version; v < kSchemaVersion; ++v) c.exec(kMigrations[v]);
    if (!hasRow) {
      Query q(c, "INSERT INTO schema_version (version) VALUES (?1)");
      q.bind(1, kSchemaVersion).run();
    } else if (version != kSchemaVersion) {
      Query q(c, "UPDATE schema_version SET version = ?1");
      q.bind(1, kSchemaVersion).run();
    }
    c.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

// [SECTION] Store

SqliteStore::SqliteStore(std::string path, SqliteStoreOptions options)
    : path_(std::move(path)), options_(options) {
  // Memory statistics take a process-wide lock on every allocation, which serialises the
  // readers of all threads; the server does not read them. This only takes effect when it
  // runs before SQLite's first use in the process, and is harmless otherwise.
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  lockFile();
  std::unique_ptr<SqliteConnection> writerConnection;
  try {
    auto connection = std::make_unique<SqliteConnection>(path_);
    try {
      migrate(*connection, path_);
    } catch (const StoreError& e) {
      throw StoreError(std::string(e.what()).find(path_) == 0 ? e.what() : path_ + ": " + e.what());
    }
    release(std::move(connection));
    // The writer's log writes are gathered into one per commit (synchronous=FULL, which every
    // connection sets, is what makes that sound: see BufferedLogVfs.h).
    writerConnection = std::make_unique<SqliteConnection>(path_, bufferedLogVfs());
  } catch (...) {
    for (IdleList& list : idle_) list.connections.clear();
    ::close(lockFd_);
    throw;
  }
  // The writer keeps a larger share of the file in memory: it touches the players, the games
  // and their indexes all over. Each unit's savepoint keeps what it overwrites in a statement
  // journal: in memory, not a temporary file per batch.
  writerConnection->exec("PRAGMA cache_size=-32768");
  writerConnection->exec("PRAGMA temp_store=MEMORY");
  // The log is copied back into the file once it holds this many pages (SQLite's own default
  // is 1,000): the pages a batch writes are mostly the same few hundred (the live games, their
  // moves' and deadlines' index pages), so a longer log copies each of them back once for many
  // more commits, which made the writer's commits about a fifth cheaper.
  writerConnection->exec(("PRAGMA wal_autocheckpoint=" + std::to_string(options_.checkpointPages)).c_str());
  SqliteWriter::Options writerOptions{options_.batchDelay, options_.batchUnits, options_.queueWait};
  SqliteWriter::Forget forget;
  SqliteWriter::Ended ended;
  if (options_.viewCache) {
    forget = [this](std::int64_t gameId, const GameView* kept) {
      if (kept != nullptr) {
        pollCache_.replace(gameId, *kept);
      } else {
        pollCache_.forget(gameId);
      }
      // Once polls read the game's new state, those waiting for it are woken.
      reportChange(Change::committed, std::span<const std::int64_t>(&gameId, 1));
    };
    // After a commit the writer brings the kept list up to date with what the batch's units
    // did to it, or, where it cannot, reads the whole new list on its own connection, whose
    // pages are in memory, instead of leaving it to the next reload, whose connection must read
    // every page again after the commit.
    ended = [this](bool committed, SqliteConnection& connection, const std::vector<LobbyCache::Change>* changes) {
      if (committed && changes != nullptr && lobbyCache_.apply(*changes)) return;
      const std::optional<std::int64_t> since = lobbyCache_.lastPolledSince();
      if (committed && since) {
        try {
          lobbyCache_.replace(*since, readLobby(connection, *since, -1));
          return;
        } catch (const StoreError&) {
        }
      }
      lobbyCache_.forget();
    };
  }
  writer_ = std::make_unique<SqliteWriter>(
      std::move(writerConnection), writerOptions,
      [this](const std::function<void(StoreTransaction&)>& unit) {
        SqliteTransaction tx(*this, writer_->connection(), nullptr);
        unit(tx);
      },
      std::move(forget), std::move(ended));
}

void SqliteStore::lockFile() {
  const std::string lockPath = path_ + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    throw StoreError(lockPath + ": cannot open the lock file: " + std::strerror(errno));
  }
  if (::flock(lockFd_, (options_.viewCache ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return;
  const int error = errno;
  ::close(lockFd_);
  lockFd_ = -1;
  if (error != EWOULDBLOCK) {
    throw StoreError(lockPath + ": cannot lock the database: " + std::strerror(error));
  }
  throw StoreError(path_ + (options_.viewCache
                                ? ": another server uses this database; servers that share one "
                                  "database run with --poll-cache off"
                                : ": a server with its poll cache on uses this database; servers "
                                  "that share one database run with --poll-cache off"));
}

SqliteStore::~SqliteStore() {
  writer_->finish();  // runs what is queued (a unit reaches its writer through writer_), and ends
  writer_.reset();
  for (IdleList& list : idle_) list.connections.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
}

int SqliteStore::currentSchemaVersion() { return kSchemaVersion; }

SqliteStore::IdleList& SqliteStore::idleList() {
  // Threads are given lists in turn as they first ask; with no more threads than lists, each
  // has one to itself.
  static std::atomic<std::size_t> nextList{0};
  thread_local const std::size_t mine =
      nextList.fetch_add(1, std::memory_order_relaxed) % kIdleLists;
  return idle_[mine];
}

std::unique_ptr<SqliteConnection> SqliteStore::acquire() {
  IdleList& list = idleList();
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    if (!list.connections.empty()) {
      auto connection = std::move(list.connections.back());
      list.connections.pop_back();
      return connection;
    }
  }
  return std::make_unique<SqliteConnection>(path_);
}

void SqliteStore::release(std::unique_ptr<SqliteConnection> connection) {
  IdleList& list = idleList();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.connections.push_back(std::move(connection));
}

std::unique_ptr<StoreTransaction> SqliteStore::begin(Mode mode) {
  if (mode == Mode::Read) return std::make_unique<SqliteTransaction>(*this, acquire());
  std::shared_ptr<WriteTurn> turn = writer_->lend();
  return std::make_unique<SqliteTransaction>(*this, writer_->connection(), std::move(turn));
}

void SqliteStore::write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) {
  writer_->write(std::move(unit), std::move(done));
}

SqliteStore::WriteStats SqliteStore::writeStats() { return writer_->stats(); }

std::optional<std::chrono::nanoseconds> SqliteStore::writerWait() { return writer_->wait(); }

int SqliteStore::writersWaiting() const { return writer_->waiting(); }

std::optional<GameView> SqliteStore::gameView(std::int64_t id) {
  std::uint64_t generation = 0;
  if (options_.viewCache) {
    if (std::optional<GameView> kept = pollCache_.find(id, generation)) return kept;
  }
  auto connection = acquire();
  std::optional<GameView> view;
  {
    // In autocommit the statement holds its read snapshot from its first step to its reset,
    // so the game row and its moves come from the same state of the file. The left join
    // gives a game without moves one row whose move columns are NULL; the moves' primary key
    // (game_id, turn) hands them over in turn order without a sort.
    Query q(*connection,
            "SELECT " VELMORA_GAME_COLUMNS
            ", m.turn, m.player_id, m.col, m.row, m.at FROM games "
            "LEFT JOIN moves m ON m.game_id = games.id WHERE games.id = ?1 ORDER BY m.turn");
    q.bind(1, id);
    while (q.step()) {
      if (!view) view.emplace().game = readGame(q);
      if (q.isNull(18)) continue;
      view->moves.push_back(
          {id, q.integer(18), q.int64(19), q.integer(20), q.integer(21), q.int64(22)});
    }
  }
  release(std::move(connection));
  if (options_.viewCache && view) pollCache_.put(id, generation, *view);
  return view;
}

std::optional<GameView> SqliteStore::keptState(std::int64_t gameId) {
  if (!options_.viewCache) return std::nullopt;
  if (const std::optional<GameView>* changed = writer_->batchChanged(gameId)) return *changed;
  // Unchanged by the batch: the poll cache holds the last committed state, which is the
  // file's, since only this writer writes the file and every commit replaces or drops the
  // states it changes before the next batch begins.
  std::uint64_t generation = 0;
  return pollCache_.find(gameId, generation);
}

std::vector<SqliteStore::StatementCost> SqliteStore::takeStatementCosts() {
  std::map<std::string, StatementCost> costs;
  {
    // The writer's statements are read while it lends its turn (it runs nothing meanwhile).
    auto turn = begin(Mode::Write);
    writer_->connection().takeCosts(costs);
  }
  for (IdleList& list : idle_) {
    std::lock_guard<std::mutex> lock(list.mutex);
    for (auto& connection : list.connections) connection->takeCosts(costs);
  }
  std::vector<StatementCost> out;
  for (auto& [sql, cost] : costs) out.push_back(std::move(cost));
  return out;
}

bool SqliteStore::ping() {
  try {
    auto connection = acquire();
    bool ok = false;
    {
      Query q(*connection, "SELECT version FROM schema_version");
      ok = q.step();
    }
    release(std::move(connection));
    return ok;
  } catch (const StoreError&) {
    return false;
  }
}

void SqliteStore::markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) {
  std::uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(marksMutex_);
    seq = ++markSeq_;
    pendingMarks_.emplace(seq, stored);
  }
  write(
      [gameId, at](StoreTransaction& tx) {
        applyPollMark(tx, gameId, at);
        tx.commit();
      },
      [this, seq](std::exception_ptr) {
        std::lock_guard<std::mutex> lock(marksMutex_);
        pendingMarks_.erase(seq);
      });
}

bool SqliteStore::marksPending(std::int64_t storedBefore) {
  std::lock_guard<std::mutex> lock(marksMutex_);
  for (const auto& [seq, stored] : pendingMarks_) {
    if (stored < storedBefore) return true;
  }
  return false;
}

std::unique_ptr<Store> openSqliteStore(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace velmora::server
