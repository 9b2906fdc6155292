#include "server/core/store/sqlite/SqliteTransaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "server/core/store/RowCodec.h"
#include "server/core/store/sqlite/SqliteConnection.h"
#include "server/core/store/sqlite/SqliteQuery.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "server/core/store/sqlite/SqliteWriter.h"

namespace velmora::server {

namespace {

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

}  // namespace

std::vector<LobbyCache::Entry> readSqliteLobby(SqliteConnection& c, std::int64_t polledSince, int limit) {
  SqliteQuery q(c,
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

namespace {

bool listedInLobby(const GameRecord& g) { return g.status == GameStatus::Created && g.rematchOf == 0; }

// A unit of work. A reading one is a transaction of its own on a pooled connection. A writing
// one is a savepoint inside the batch that the store's one writing connection has open; it runs
// on the writer thread, so that writers run one after another in the order they were handed
// over, each seeing the writes of those before it.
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
  // A writing unit of work on the writer connection, run by the writer thread.
  SqliteTransaction(SqliteStore& store, SqliteConnection& writer) : store_(store), c_(&writer), writing_(true) {
    try {
      c_->run("SAVEPOINT unit");
    } catch (...) {
      writing_ = false;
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
  }

  std::optional<PlayerRecord> playerById(std::int64_t id) override {
    SqliteQuery q(*c_,
            "SELECT " VELMORA_PLAYER_COLUMNS " "
            "FROM players WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    PlayerRecord p = playerFromRow(q);
    if (writing_) rememberPlayer(p);
    return p;
  }

  std::optional<PlayerRecord> playerByNicknameKey(const std::string& key) override {
    SqliteQuery q(*c_,
            "SELECT " VELMORA_PLAYER_COLUMNS " "
            "FROM players WHERE nickname_key = ?1");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    PlayerRecord p = playerFromRow(q);
    if (writing_) rememberPlayer(p);
    return p;
  }

  std::optional<std::int64_t> insertPlayer(const PlayerRecord& p) override {
    SqliteQuery q(*c_,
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
    SqliteQuery q(*c_, "UPDATE players SET pass_hash = ?2 WHERE id = ?1");
    q.bind(1, playerId).bind(2, hash).run();
  }

  void addResult(std::int64_t playerId, int wins, int losses, int draws) override {
    SqliteQuery q(*c_,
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
    SqliteQuery q(*c_,
            "SELECT " VELMORA_PLAYER_COLUMNS " "
            "FROM players WHERE wins + losses + draws > 0 "
            "ORDER BY wins DESC, losses ASC, nickname_key ASC, id ASC LIMIT ?1");
    q.bind(1, limit);
    std::vector<PlayerRecord> rows;
    while (q.step()) rows.push_back(playerFromRow(q));
    return rows;
  }

  void recordLoginFailure(const std::string& key, const std::string& source, std::int64_t at) override {
    SqliteQuery q(*c_, "INSERT INTO login_failures (nickname_key, source, at) VALUES (?1, ?2, ?3)");
    q.bind(1, key).bind(2, source).bind(3, at).run();
  }

  int countLoginFailures(const std::string& key, const std::string& source, std::int64_t since) override {
    SqliteQuery q(*c_, "SELECT COUNT(*) FROM login_failures WHERE nickname_key = ?1 AND source = ?2 AND at >= ?3");
    q.bind(1, key).bind(2, source).bind(3, since);
    return q.step() ? q.integer(0) : 0;
  }

  int countLoginFailuresFrom(const std::string& source, std::int64_t since) override {
    SqliteQuery q(*c_, "SELECT COUNT(*) FROM login_failures WHERE source = ?1 AND at >= ?2");
    q.bind(1, source).bind(2, since);
    return q.step() ? q.integer(0) : 0;
  }

  void clearLoginFailures(const std::string& key, const std::string& source) override {
    SqliteQuery q(*c_, "DELETE FROM login_failures WHERE nickname_key = ?1 AND source = ?2");
    q.bind(1, key).bind(2, source).run();
  }

  void pruneLoginFailures(std::int64_t before) override {
    SqliteQuery q(*c_, "DELETE FROM login_failures WHERE at < ?1");
    q.bind(1, before).run();
  }

  void recordGameSource(std::int64_t gameId, const std::string& source, std::int64_t at) override {
    SqliteQuery q(*c_, "INSERT INTO game_sources (game_id, source, at) VALUES (?1, ?2, ?3)");
    q.bind(1, gameId).bind(2, source).bind(3, at).run();
  }

  int openGamesFrom(const std::string& source, std::int64_t polledSince) override {
    SqliteQuery q(*c_,
            "SELECT COUNT(*) FROM game_sources s JOIN games g ON g.id = s.game_id "
            "WHERE s.source = ?1 AND g.status = ?2 AND g.rematch_of IS NULL AND g.last_poll_at >= ?3");
    q.bind(1, source).bind(2, statusCode(GameStatus::Created)).bind(3, polledSince);
    return q.step() ? q.integer(0) : 0;
  }

  void pruneGameSources() override {
    SqliteQuery q(*c_,
            "DELETE FROM game_sources WHERE NOT EXISTS "
            "(SELECT 1 FROM games g WHERE g.id = game_sources.game_id AND g.status = ?1)");
    q.bind(1, statusCode(GameStatus::Created)).run();
  }

  void recordPairResult(std::int64_t a, std::int64_t b, std::int64_t at) override {
    SqliteQuery q(*c_, "INSERT INTO pair_results (player_low, player_high, at) VALUES (?1, ?2, ?3)");
    q.bind(1, std::min(a, b)).bind(2, std::max(a, b)).bind(3, at).run();
  }

  int countPairResults(std::int64_t a, std::int64_t b, std::int64_t since) override {
    SqliteQuery q(*c_, "SELECT COUNT(*) FROM pair_results WHERE player_low = ?1 AND player_high = ?2 AND at >= ?3");
    q.bind(1, std::min(a, b)).bind(2, std::max(a, b)).bind(3, since);
    return q.step() ? q.integer(0) : 0;
  }

  void prunePairResults(std::int64_t before) override {
    SqliteQuery q(*c_, "DELETE FROM pair_results WHERE at < ?1");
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
    SqliteQuery q(*c_, "SELECT " VELMORA_GAME_COLUMNS " FROM games WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    GameRecord g = gameFromRow(q);
    if (writing_) remember(g, true);
    return g;
  }

  // Writers already exclude each other for the whole unit of work (BEGIN IMMEDIATE).
  std::optional<GameRecord> gameForUpdate(std::int64_t id) override { return game(id); }

  std::optional<GameRecord> rematchOf(std::int64_t gameId) override {
    SqliteQuery q(*c_, "SELECT " VELMORA_GAME_COLUMNS " FROM games WHERE rematch_of = ?1");
    q.bind(1, gameId);
    if (!q.step()) return std::nullopt;
    GameRecord g = gameFromRow(q);
    if (writing_) remember(g, true);
    return g;
  }

  std::optional<std::int64_t> insertGame(const GameRecord& g) override {
    SqliteQuery q(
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
    SqliteQuery q(*c_, updateSql(changed));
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
      std::vector<LobbyCache::Entry> entries = readSqliteLobby(*c_, polledSince, LobbyCache::kKept);
      auto rows = LobbyCache::select(entries, static_cast<int>(entries.size()) < LobbyCache::kKept, excludePlayer,
                                     polledSince, limit);
      cache->put(generation, polledSince, std::move(entries));
      if (rows) return std::move(*rows);
    }
    SqliteQuery q(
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
    SqliteQuery q(*c_, "SELECT id FROM games WHERE creator = ?1 AND status = ?2");
    q.bind(1, playerId).bind(2, statusCode(GameStatus::Created));
    return ids(q);
  }

  bool startedGameSince(std::int64_t playerId, std::int64_t since,
                        std::int64_t exceptGame) override {
    SqliteQuery q(
        *c_,
        "SELECT EXISTS (SELECT 1 FROM games WHERE creator = ?1 AND created_at > ?2 AND id <> ?3) "
        "OR EXISTS (SELECT 1 FROM games WHERE player1 = ?1 AND started_at > ?2 AND id <> ?3) "
        "OR EXISTS (SELECT 1 FROM games WHERE player2 = ?1 AND started_at > ?2 AND id <> ?3)");
    q.bind(1, playerId).bind(2, since).bind(3, exceptGame);
    return q.step() && q.integer(0) != 0;
  }

  std::vector<std::int64_t> gamesPastDeadline(std::int64_t now) override {
    SqliteQuery q(*c_,
            "SELECT id FROM games WHERE deadline > 0 AND deadline < ?1 AND status IN (?2, ?3)");
    q.bind(1, now)
        .bind(2, statusCode(GameStatus::Created))
        .bind(3, statusCode(GameStatus::Running));
    return ids(q);
  }

  std::vector<std::int64_t> lobbyGamesPolledBefore(std::int64_t before) override {
    SqliteQuery q(*c_,
            "SELECT id FROM games WHERE status = ?1 AND rematch_of IS NULL AND last_poll_at < ?2");
    q.bind(1, statusCode(GameStatus::Created)).bind(2, before);
    return ids(q);
  }

  GameCounts counts() override {
    GameCounts counts;
    {
      SqliteQuery q(*c_, "SELECT status, COUNT(*) FROM games WHERE status IN (?1, ?2) GROUP BY status");
      q.bind(1, statusCode(GameStatus::Created)).bind(2, statusCode(GameStatus::Running));
      while (q.step()) {
        if (q.integer(0) == statusCode(GameStatus::Created)) counts.created = q.int64(1);
        if (q.integer(0) == statusCode(GameStatus::Running)) counts.running = q.int64(1);
      }
    }
    SqliteQuery q(*c_, "SELECT COUNT(*) FROM players");
    if (q.step()) counts.players = q.int64(0);
    return counts;
  }

  std::vector<MoveRecord> moves(std::int64_t gameId) override {
    if (writing_) {
      if (const KnownGame* game = knownGame(gameId); game && game->movesRead) return game->moves;
    }
    SqliteQuery q(*c_,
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
    SqliteQuery q(*c_,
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
      throw;
    }
    store_.writer().markBatchWritten();
    keepKnownGames();
    store_.writer().noteLobby(lobbyChanges_, lobbyKnown_);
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

  static std::vector<std::int64_t> ids(SqliteQuery& q) {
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
};

}  // namespace

std::unique_ptr<StoreTransaction> beginSqliteRead(SqliteStore& store, std::unique_ptr<SqliteConnection> connection) {
  return std::make_unique<SqliteTransaction>(store, std::move(connection));
}

void runSqliteUnit(SqliteStore& store, SqliteConnection& writer, const std::function<void(StoreTransaction&)>& unit) {
  SqliteTransaction tx(store, writer);
  unit(tx);
}

}  // namespace velmora::server
