#include "server/core/store/sqlite/SqliteSchema.h"

#include <sqlite3.h>

#include <vector>

#include "server/core/store/MigrationRunner.h"
#include "server/core/store/sqlite/SqliteConnection.h"
#include "server/core/store/sqlite/SqliteQuery.h"

namespace velmora::server {

namespace {


// Each entry brings the schema from version i to i + 1; entries are never edited once
// released, only appended.
const std::vector<const char*> kMigrations = {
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

// The file's side of the runner: one writer excludes every other for the migration (BEGIN
// IMMEDIATE), and a second server waits for it (the connection's busy time-out).
class SqliteMigrations final : public MigrationDatabase {
 public:
  explicit SqliteMigrations(SqliteConnection& c) : c_(c) {}
  void begin() override { c_.exec("BEGIN IMMEDIATE"); }
  void script(const char* sql) override { c_.exec(sql); }
  std::optional<int> version() override {
    SqliteQuery q(c_, "SELECT version FROM schema_version");
    if (!q.step()) return std::nullopt;
    return q.integer(0);
  }
  void setVersion(int version, bool insert) override {
    SqliteQuery q(c_, insert ? "INSERT INTO schema_version (version) VALUES (?1)"
                             : "UPDATE schema_version SET version = ?1");
    q.bind(1, version).run();
  }
  void commit() override { c_.exec("COMMIT"); }
  void rollback() noexcept override { sqlite3_exec(c_.db(), "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  SqliteConnection& c_;
};

}  // namespace

void migrateSqlite(SqliteConnection& connection, const std::string& path) {
  SqliteMigrations db(connection);
  runMigrations(db, kMigrations, path, "");
}

int sqliteSchemaVersion() { return static_cast<int>(kMigrations.size()); }

}  // namespace velmora::server
