#include "server/core/store/postgres/PgTransaction.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "server/core/store/RowCodec.h"
#include "server/core/store/postgres/PgBatchLocks.h"
#include "server/core/store/postgres/PgClock.h"
#include "server/core/store/postgres/PgConnection.h"
#include "server/core/store/postgres/PostgresStore.h"

namespace velmora::server {

namespace {

// Advisory lock keys: one space for a player's created games (the locks of a nickname's failed
// log-ins, a source's failed log-ins and a source's open games are hashed by the database, with
// seeds 1, 3 and 2).
constexpr std::int64_t kPlayerLockBase = std::int64_t{1} << 60;

// The insert of a move, followed by its six values: the game, turn, player, column, row, time.
#define VELMORA_PG_INSERT_MOVE \
  "INSERT INTO moves (game_id, turn, player_id, column_index, row_index, at) VALUES "

// A game's row as a unit writes it: $1 the game, $2 to $15 its columns, $16 its view's holder.
#define VELMORA_PG_UPDATE_GAME                                                            \
  "UPDATE games SET player1 = $2, player2 = $3, status = $4, current_player = $5, "       \
  "next_turn = $6, result = $7, loser = $8, started_at = $9, last_poll_at = $10, "        \
  "deadline = $11, ended_at = $12, player1_left = $13, player2_left = $14, "              \
  "result_reported = $15, lease_holder = $16 WHERE id = $1"

std::optional<GameRecord> oneGame(const PgResult& q) {
  if (q.rows() == 0) return std::nullopt;
  return gameFromRow(PgRow{q, 0});
}

std::vector<std::int64_t> ids(const PgResult& q) {
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(q.rows()));
  for (int i = 0; i < q.rows(); ++i) out.push_back(q.int64(i, 0));
  return out;
}

class PgTransaction final : public StoreTransaction {
 public:
  // A reading unit of its own, which takes a connection of the pool and begins its transaction
  // at its first statement (see c()).
  explicit PgTransaction(PostgresStore& store) : store_(&store), c_(nullptr), write_(false) {}
  // A writing unit of a writer's batch, on the writer's own connection (inside a savepoint of
  // its own when run says so): commit() keeps the unit's writes in the batch, which the writer
  // commits (after waiting out the leases the unit noted, and dropping the views it changed).
  // run learns whether the unit sent any write.
  PgTransaction(PostgresStore& store, PgConnection& batch, PgWriters::UnitRun& run, PgBatchNotes& batchNotes)
      : store_(&store), c_(&batch), write_(true), batch_(true), run_(&run), batchNotes_(&batchNotes) {}
  // What this unit leaves for the commit of its batch.
  const PgBatchNotes& notes() const { return notes_; }
  ~PgTransaction() override {
    // No connection of its own: the writer ends what a unit of its batch left open, and a
    // reading unit that read nothing has nothing to end.
    if (!owned_) return;
    if (!committed_) c().rollbackQuietly();
    store_->release(std::move(owned_));
  }
  bool committed() const { return committed_; }

  std::optional<PlayerRecord> playerById(std::int64_t id) override {
    PgResult q = c().run("SELECT " VELMORA_PLAYER_COLUMNS " FROM players WHERE id = $1",
                         PgValues().add(id));
    if (q.rows() == 0) return std::nullopt;
    readPlayer_ = playerFromRow(PgRow{q, 0});
    return readPlayer_;
  }

  std::optional<PlayerRecord> playerByNicknameKey(const std::string& key) override {
    PgResult q =
        c().run("SELECT " VELMORA_PLAYER_COLUMNS " FROM players WHERE nickname_key = $1",
                PgValues().add(key));
    if (q.rows() == 0) return std::nullopt;
    return playerFromRow(PgRow{q, 0});
  }

  std::optional<std::int64_t> insertPlayer(const PlayerRecord& p) override {
    noteWrite();
    PgResult q = c().run(
        "INSERT INTO players (nickname, nickname_key, email, pass_hash, created_at) "
        "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING RETURNING id",
        PgValues()
            .add(p.nickname)
            .add(p.nicknameKey)
            .add(p.email)
            .add(p.passwordHash)
            .add(p.createdAt));
    if (q.rows() == 0) return std::nullopt;
    return q.int64(0, 0);
  }

  void updatePasswordHash(std::int64_t playerId, const std::string& hash) override {
    noteWrite();
    c().defer("UPDATE players SET pass_hash = $2 WHERE id = $1", PgValues().add(playerId).add(hash));
  }

  void addResult(std::int64_t playerId, int wins, int losses, int draws) override {
    noteWrite();
    if (batchNotes_ != nullptr) {
      // Written by the batch just before its commit (see PgBatchNotes::results).
      notes_.results[playerId].add(wins, losses, draws);
      return;
    }
    writeResult(c(), playerId, wins, losses, draws);
  }

  std::vector<PlayerRecord> bestPlayers(int limit) override {
    PgResult q = c().run("SELECT " VELMORA_PLAYER_COLUMNS
                         " FROM players WHERE wins + losses + draws > 0 "
                         "ORDER BY wins DESC, losses ASC, nickname_key ASC, id ASC LIMIT $1",
                         PgValues().add(limit));
    std::vector<PlayerRecord> rows;
    for (int i = 0; i < q.rows(); ++i) rows.push_back(playerFromRow(PgRow{q, i}));
    return rows;
  }

  void recordLoginFailure(const std::string& key, const std::string& source, std::int64_t at) override {
    noteWrite();
    c().defer("INSERT INTO login_failures (nickname_key, source, at) VALUES ($1, $2, $3)",
              PgValues().add(key).add(source).add(at));
  }

  int countLoginFailures(const std::string& key, const std::string& source, std::int64_t since) override {
    // A writer counts and then records: tries of one nickname on any instance take turns here.
    // The lock's answer is not read: on a writer's connection it goes out with the count.
    if (write_) {
      c().defer("SELECT pg_advisory_xact_lock(hashtextextended($1::text, 1))", PgValues().add(key));
    }
    PgResult q = c().run(
        "SELECT COUNT(*) FROM login_failures WHERE nickname_key = $1 AND source = $2 AND at >= $3",
        PgValues().add(key).add(source).add(since));
    return q.rows() > 0 ? q.integer(0, 0) : 0;
  }

  int countLoginFailuresFrom(const std::string& source, std::int64_t since) override {
    // As above for the tries of one source; a log-in takes this lock before the nickname's.
    if (write_) {
      c().defer("SELECT pg_advisory_xact_lock(hashtextextended($1::text, 3))", PgValues().add(source));
    }
    PgResult q = c().run("SELECT COUNT(*) FROM login_failures WHERE source = $1 AND at >= $2",
                         PgValues().add(source).add(since));
    return q.rows() > 0 ? q.integer(0, 0) : 0;
  }

  void clearLoginFailures(const std::string& key, const std::string& source) override {
    noteWrite();
    c().defer("DELETE FROM login_failures WHERE nickname_key = $1 AND source = $2",
              PgValues().add(key).add(source));
  }

  void pruneLoginFailures(std::int64_t before) override {
    noteWrite();
    c().defer("DELETE FROM login_failures WHERE at < $1", PgValues().add(before));
  }

  void recordGameSource(std::int64_t gameId, const std::string& source, std::int64_t at) override {
    noteWrite();
    c().defer("INSERT INTO game_sources (game_id, source, at) VALUES ($1, $2, $3)",
              PgValues().add(gameId).add(source).add(at));
  }

  int openGamesFrom(const std::string& source, std::int64_t polledSince) override {
    // A writer counts and then creates: the creations of one source on any instance take
    // turns here.
    if (write_) {
      c().defer("SELECT pg_advisory_xact_lock(hashtextextended($1::text, 2))", PgValues().add(source));
    }
    PgResult q = c().run(
        "SELECT COUNT(*) FROM game_sources s JOIN games g ON g.id = s.game_id "
        "WHERE s.source = $1 AND g.status = 0 AND g.rematch_of IS NULL AND g.last_poll_at >= $2",
        PgValues().add(source).add(polledSince));
    return q.rows() > 0 ? q.integer(0, 0) : 0;
  }

  void pruneGameSources() override {
    noteWrite();
    c().defer(
        "DELETE FROM game_sources s WHERE NOT EXISTS "
        "(SELECT 1 FROM games g WHERE g.id = s.game_id AND g.status = 0)",
        PgValues());
  }

  void recordPairResult(std::int64_t a, std::int64_t b, std::int64_t at) override {
    noteWrite();
    c().defer("INSERT INTO pair_results (player_low, player_high, at) VALUES ($1, $2, $3)",
              PgValues().add(std::min(a, b)).add(std::max(a, b)).add(at));
  }

  int countPairResults(std::int64_t a, std::int64_t b, std::int64_t since) override {
    // Not locked: two games of one pair ending at the same moment on two writers may both
    // count the last result a day allows; a row lock here would make the writers of two
    // games wait on each other.
    PgResult q = c().run(
        "SELECT COUNT(*) FROM pair_results WHERE player_low = $1 AND player_high = $2 AND at >= $3",
        PgValues().add(std::min(a, b)).add(std::max(a, b)).add(since));
    return q.rows() > 0 ? q.integer(0, 0) : 0;
  }

  void prunePairResults(std::int64_t before) override {
    noteWrite();
    c().defer("DELETE FROM pair_results WHERE at < $1", PgValues().add(before));
  }

  std::optional<GameRecord> game(std::int64_t id) override {
    return oneGame(
        c().run("SELECT " VELMORA_GAME_COLUMNS " FROM games WHERE id = $1", PgValues().add(id)));
  }

  std::optional<GameRecord> gameForUpdate(std::int64_t id) override {
    if (!c().pipelined()) {
      PgResult q = c().run(kPgLockGame, PgValues().add(id));
      if (q.rows() > 0) noteLease(id, pgHolderOf(q, 0));
      return oneGame(q);
    }
    // A writer's unit that locks a game mostly goes on to read its moves: they come in the same
    // round trip, read by a statement that starts once the lock is held (so it sees every move
    // committed before), and are answered by moves() until the unit writes a move of the game.
    // The batch may have done both at its start, for the first of its units to use them, as
    // long as none of its units has written the game since.
    if (batchNotes_ != nullptr) {
      auto it = batchNotes_->locked.find(id);
      if (it != batchNotes_->locked.end()) {
        std::optional<GameRecord> g = lockedGame(std::move(it->second), id);
        batchNotes_->locked.erase(it);
        return g;
      }
    }
    std::vector<PgResult> r = c().runAll(
        {{kPgLockGame, PgValues().add(id)}, {kPgMovesOfGame, PgValues().add(id)}});
    PgBatchNotes::Locked locked = pgLockedRow(r[0]);
    locked.moves = pgMoves(r[1]);
    return lockedGame(std::move(locked), id);
  }

  static void writeResult(PgConnection& c, std::int64_t playerId, int wins, int losses, int draws) {
    c.defer("UPDATE players SET wins = wins + $2, losses = losses + $3, draws = draws + $4 WHERE id = $1",
            PgValues().add(playerId).add(wins).add(losses).add(draws));
  }


  std::optional<GameRecord> rematchOf(std::int64_t gameId) override {
    // A writer may change the rematch it reads (join it, cancel it): it locks it, and reads
    // the row as the last writer left it.
    if (write_) {
      PgResult q = c().run("SELECT " VELMORA_GAME_COLUMNS
                           ", lease_holder FROM games WHERE rematch_of = $1 FOR UPDATE",
                           PgValues().add(gameId));
      if (q.rows() > 0) noteLease(q.int64(0, 0), pgHolderOf(q, 0));
      return oneGame(q);
    }
    return oneGame(c().run("SELECT " VELMORA_GAME_COLUMNS " FROM games WHERE rematch_of = $1",
                           PgValues().add(gameId)));
  }

  std::optional<std::int64_t> insertGame(const GameRecord& g) override {
    noteWrite();
    PgValues values;
    values.add(g.player1).add(g.player2).add(g.creator).add(statusCode(g.status));
    values.add(g.currentPlayer).add(g.nextTurn).add(g.result).add(g.loser);
    if (g.rematchOf != 0) {
      values.add(g.rematchOf);
    } else {
      values.addNull();
    }
    values.add(g.createdAt).add(g.startedAt).add(g.lastPollAt).add(g.deadline).add(g.endedAt);
    PgResult q = c().run(
        "INSERT INTO games (player1, player2, creator, status, current_player, next_turn, result, "
        "loser, rematch_of, created_at, started_at, last_poll_at, deadline, ended_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
        "ON CONFLICT DO NOTHING RETURNING id",
        values);
    if (q.rows() == 0) return std::nullopt;
    const std::int64_t id = q.int64(0, 0);
    if (g.status == GameStatus::Created && g.rematchOf == 0) {
      // A new lobby game: its entry is whole when this unit read its creator (a creation does).
      PgLobby::Change change;
      change.entry = lobbyEntry(g, id);
      if (readPlayer_ && readPlayer_->id == g.creator) {
        change.kind = PgLobby::Change::Kind::added;
        change.entry.row = {id, readPlayer_->nickname, readPlayer_->wins, readPlayer_->losses, readPlayer_->draws};
      }
      notes_.lobby.push_back(std::move(change));
    }
    return id;
  }

  void updateGame(const GameRecord& g) override {
    noteWrite();
    PgValues values;
    values.add(g.id).add(g.player1).add(g.player2).add(statusCode(g.status));
    values.add(g.currentPlayer).add(g.nextTurn).add(g.result).add(g.loser);
    values.add(g.startedAt).add(g.lastPollAt).add(g.deadline).add(g.endedAt);
    values.add(g.player1Left).add(g.player2Left).add(g.resultReported);
    // The writer becomes the holder of the view of a game the write leaves running (another
    // holder has let it go by the commit), and nobody holds one of a game in the lobby or ended.
    if (g.status == GameStatus::Running) {
      values.add(store_->leaseHolder());
    } else {
      values.addNull();
    }
    lockLease(g.id);
    if (pendingMove_ && pendingMove_->gameId == g.id) {
      // The move this unit has just added to the game goes out with the game's update, as one
      // statement.
      const MoveRecord m = *std::exchange(pendingMove_, std::nullopt);
      values.add(m.turn).add(m.playerId).add(m.column).add(m.row).add(m.at);
      c().defer("WITH m AS (" VELMORA_PG_INSERT_MOVE "($1, $17, $18, $19, $20, $21)) " VELMORA_PG_UPDATE_GAME,
                values);
    } else {
      c().defer(VELMORA_PG_UPDATE_GAME, values);
    }
    noteChanged(g.id);
    notes_.changed[g.id].claimed = g.status == GameStatus::Running;
    // A lobby game kept alive, or one leaving the lobby (joined, withdrawn, given up); a game
    // read under the lock as no longer open changes nothing there.
    const bool wasOpen = !(prefetched_ == g.id && knownRow_ && knownRow_->status != GameStatus::Created);
    if (g.rematchOf == 0 && wasOpen) {
      PgLobby::Change change;
      change.kind = g.status == GameStatus::Created ? PgLobby::Change::Kind::polled : PgLobby::Change::Kind::closed;
      change.entry = lobbyEntry(g, g.id);
      notes_.lobby.push_back(std::move(change));
    }
    if (prefetched_ == g.id && knownRow_) {
      // The row as the database now holds it: the columns written here, the rest as read.
      GameRecord& row = *knownRow_;
      row.player1 = g.player1;
      row.player2 = g.player2;
      row.status = g.status;
      row.currentPlayer = g.currentPlayer;
      row.nextTurn = g.nextTurn;
      row.result = g.result;
      row.loser = g.loser;
      row.startedAt = g.startedAt;
      row.lastPollAt = g.lastPollAt;
      row.deadline = g.deadline;
      row.endedAt = g.endedAt;
      row.player1Left = g.player1Left;
      row.player2Left = g.player2Left;
      row.resultReported = g.resultReported;
    }
  }

  std::vector<OpenGameRow> openGames(std::int64_t excludePlayer, std::int64_t polledSince,
                                     int limit) override {
    // A reading unit answers from the list in memory; a writing one reads the database, which
    // holds the writes of its batch before their commit.
    if (!write_) {
      if (auto rows = store_->lobbyRows(excludePlayer, polledSince, limit)) return std::move(*rows);
    }
    PgResult q = c().run(
        "SELECT g.id, p.nickname, p.wins, p.losses, p.draws FROM games g "
        "JOIN players p ON p.id = g.creator "
        "WHERE g.status = 0 AND g.rematch_of IS NULL AND g.creator <> $1 AND g.last_poll_at >= $2 "
        "ORDER BY g.created_at DESC, g.id DESC LIMIT $3",
        PgValues().add(excludePlayer).add(polledSince).add(limit));
    std::vector<OpenGameRow> rows;
    for (int i = 0; i < q.rows(); ++i) {
      rows.push_back({q.int64(i, 0), q.text(i, 1), q.int64(i, 2), q.int64(i, 3), q.int64(i, 4)});
    }
    return rows;
  }

  std::vector<std::int64_t> createdGamesBy(std::int64_t playerId) override {
    // A writer that lists a player's open games goes on to withdraw them and to create or join
    // another: two such steps for one player, on any instance, take turns here (the lock goes
    // out with the list on a writer's connection).
    if (write_)
      c().defer("SELECT pg_advisory_xact_lock($1::bigint)",
                PgValues().add(kPlayerLockBase + playerId));
    return ids(c().run("SELECT id FROM games WHERE creator = $1 AND status = 0 ORDER BY id",
                       PgValues().add(playerId)));
  }

  bool startedGameSince(std::int64_t playerId, std::int64_t since,
                        std::int64_t exceptGame) override {
    PgResult q = c().run(
        "SELECT EXISTS (SELECT 1 FROM games WHERE id <> $3 AND creator = $1 AND created_at > $2) "
        "OR EXISTS (SELECT 1 FROM games WHERE id <> $3 AND player1 = $1 AND started_at > $2) "
        "OR EXISTS (SELECT 1 FROM games WHERE id <> $3 AND player2 = $1 AND started_at > $2)",
        PgValues().add(playerId).add(since).add(exceptGame));
    return q.rows() > 0 && q.boolean(0, 0);
  }

  std::vector<std::int64_t> gamesPastDeadline(std::int64_t now) override {
    // In id order, so that instances maintaining at the same moment lock games in one order.
    // Found through games_status: the deadlines of the games being played are read from their
    // rows, as no index holds them (see the schema).
    // A game whose view another live instance holds is left to that instance, which would
    // otherwise have to take the view back first: the holder ends it, or, once it is gone,
    // anyone.
    return ids(c().run(
        "SELECT g.id FROM games g WHERE g.deadline > 0 AND g.deadline < $1 AND g.status IN (0, 1) "
        "AND (g.lease_holder IS NULL OR g.lease_holder = $2 OR NOT EXISTS (SELECT 1 FROM "
        "view_holders h WHERE h.holder = g.lease_holder AND h.until >= " VELMORA_PG_NOW ")) ORDER BY g.id",
        PgValues().add(now).add(store_->leaseHolder())));
  }

  std::vector<std::int64_t> lobbyGamesPolledBefore(std::int64_t before) override {
    return ids(
        c().run("SELECT id FROM games WHERE status = 0 AND rematch_of IS NULL AND last_poll_at < "
                "$1 ORDER BY id",
                PgValues().add(before)));
  }

  GameCounts counts() override {
    GameCounts counts;
    PgResult q = c().run(
        "SELECT (SELECT COUNT(*) FROM games WHERE status = 0), (SELECT COUNT(*) FROM games WHERE "
        "status = 1), "
        "(SELECT COUNT(*) FROM players)");
    if (q.rows() > 0) {
      counts.created = q.int64(0, 0);
      counts.running = q.int64(0, 1);
      counts.players = q.int64(0, 2);
    }
    return counts;
  }

  std::vector<MoveRecord> moves(std::int64_t gameId) override {
    if (prefetched_ == gameId) return lockedMoves();
    return pgMoves(c().run(kPgMovesOfGame, PgValues().add(gameId)));
  }

  bool insertMove(const MoveRecord& m) override {
    noteWrite();
    lockLease(m.gameId);
    noteChanged(m.gameId);
    if (prefetched_ == m.gameId && c().deferring()) {
      // This unit holds the game's row lock and knows its moves as they are under it; every
      // writer of a move takes that lock first, so those moves tell whether the turn or the cell
      // is taken. The insert then needs no answer. It is a plain INSERT: should it meet a taken
      // key all the same, it fails, and the batch runs again with every statement waited for.
      for (const MoveRecord& had : lockedMoves()) {
        if (had.turn == m.turn || (had.column == m.column && had.row == m.row)) return false;
      }
      // Sent with the unit's next statement: with the game's update, which a move is followed
      // by, as one statement, or on its own before any other (see c()).
      pendingMove_ = m;
      auto at = std::upper_bound(prefetchedMoves_.begin(), prefetchedMoves_.end(), m.turn,
                                 [](int turn, const MoveRecord& had) { return turn < had.turn; });
      prefetchedMoves_.insert(at, m);
      return true;
    }
    if (prefetched_ == m.gameId) prefetched_ = 0;  // its moves are no longer known
    PgResult q = c().run(
        VELMORA_PG_INSERT_MOVE "($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
        PgValues().add(m.gameId).add(m.turn).add(m.playerId).add(m.column).add(m.row).add(m.at));
    return std::strtoll(PQcmdTuples(const_cast<PGresult*>(q.raw())), nullptr, 10) == 1;
  }

  void commit() override {
    if (!batch_) {
      // A reading unit keeps nothing: its end only lets its snapshot go.
      if (c_ != nullptr) c_->run("COMMIT");
      committed_ = true;
      return;
    }
    sendPendingMove();
    if (run_->savepoint) c().defer("RELEASE SAVEPOINT unit");
    committed_ = true;
    keepKnownState();
  }

 private:
  // The holder of the view of a game this unit has locked: another instance's must let it go
  // before the commit, should the unit write the game.
  void noteLease(std::int64_t id, const std::optional<std::string>& holder) {
    locked_.push_back(id);
    if (!holder || *holder == store_->leaseHolder()) return;
    notes_.foreignHolders[id] = *holder;
  }
  // Locks a game row this unit writes without having read it for update, to learn its holder.
  void lockLease(std::int64_t id) {
    if (std::find(locked_.begin(), locked_.end(), id) != locked_.end()) return;
    PgResult q = c().run("SELECT lease_holder FROM games WHERE id = $1 FOR UPDATE",
                         PgValues().add(id));
    if (q.rows() > 0) noteLease(id, pgHolderOf(q, 0));
  }
  // A game's lobby entry without its creator's name and record.
  static PgLobby::Entry lobbyEntry(const GameRecord& g, std::int64_t id) {
    PgLobby::Entry entry;
    entry.row.gameId = id;
    entry.creator = g.creator;
    entry.createdAt = g.createdAt;
    entry.lastPollAt = g.lastPollAt;
    return entry;
  }
  // Before each statement that writes: a unit of a batch that wrote must commit, or be undone.
  void noteWrite() {
    if (run_ != nullptr) run_->wrote = true;
  }
  // Every write of a game comes after its row lock is held (see lockLease).
  void noteChanged(std::int64_t id) {
    if (batchNotes_ != nullptr) batchNotes_->locked.erase(id);  // what the batch read of it is old
    PgBatchNotes::Change& change = notes_.changed[id];
    change.order = store_->orderWrite(id);
    change.state.reset();  // known again only at the unit's commit
  }

  // Once a unit of a batch has committed: the whole state of the game it read under its lock
  // and then changed, as its writes leave it, goes with the batch (whose commit then keeps it in
  // memory instead of the view, when the write made this instance the game's holder).
  void keepKnownState() {
    if (!knownRow_ || !movesKnown_) return;
    auto it = notes_.changed.find(prefetched_);
    if (it == notes_.changed.end()) return;
    it->second.state = GameView{*knownRow_, prefetchedMoves_};
  }

  std::optional<GameRecord> lockedGame(PgBatchNotes::Locked locked, std::int64_t id) {
    knownRow_.reset();
    if (!locked.row) return std::nullopt;
    noteLease(id, locked.holder);
    prefetched_ = id;
    // A row that counts no move has none (moves are only added with the row's turn).
    movesKnown_ = locked.moves.has_value() || locked.row->nextTurn == 1;
    prefetchedMoves_ = locked.moves ? std::move(*locked.moves) : std::vector<MoveRecord>{};
    knownRow_ = std::move(locked.row);
    return knownRow_;
  }

  // The moves of the game this unit has locked: read now, under the lock, when the unit does not
  // know them yet.
  const std::vector<MoveRecord>& lockedMoves() {
    if (!movesKnown_) {
      prefetchedMoves_ = pgMoves(c().run(kPgMovesOfGame, PgValues().add(prefetched_)));
      movesKnown_ = true;
    }
    return prefetchedMoves_;
  }

  // The unit's connection. A reading unit answered from memory alone (the lobby) then costs
  // the database nothing, not even a BEGIN and a ROLLBACK.
  PgConnection& c() {
    if (c_ == nullptr) {
      owned_ = store_->readConnection();
      c_ = owned_.get();
    }
    sendPendingMove();
    return *c_;
  }
  // A move not yet sent goes before whatever the unit sends next.
  void sendPendingMove() {
    if (!pendingMove_) return;
    const MoveRecord m = *std::exchange(pendingMove_, std::nullopt);
    c_->defer(VELMORA_PG_INSERT_MOVE "($1, $2, $3, $4, $5, $6)",
              PgValues().add(m.gameId).add(m.turn).add(m.playerId).add(m.column).add(m.row).add(m.at));
  }

  PostgresStore* store_ = nullptr;
  std::int64_t prefetched_ = 0;  // the game locked and read whole, 0: none
  std::vector<MoveRecord> prefetchedMoves_;  // its moves, once movesKnown_
  bool movesKnown_ = false;
  // That game's row as read under its lock, with this unit's writes.
  std::optional<GameRecord> knownRow_;
  std::optional<PlayerRecord> readPlayer_;  // the player read last, for a new game's lobby entry
  std::optional<MoveRecord> pendingMove_;   // a move added but not sent yet (see insertMove)
  std::unique_ptr<PgConnection> owned_;
  PgConnection* c_;
  bool write_;
  bool batch_ = false;
  PgWriters::UnitRun* run_ = nullptr;
  PgBatchNotes* batchNotes_ = nullptr;  // the batch's, for a unit of a writer's batch
  bool committed_ = false;
  std::vector<std::int64_t> locked_;  // game rows locked, their leases noted
  PgBatchNotes notes_;
};

}  // namespace

std::unique_ptr<StoreTransaction> beginPgRead(PostgresStore& store) { return std::make_unique<PgTransaction>(store); }

bool runPgBatchUnit(PostgresStore& store, PgConnection& batch, const PgWriters::Unit& unit, PgBatchNotes& notes,
                    PgWriters::UnitRun& run) {
  PgTransaction tx(store, batch, run, notes);
  unit(tx);
  if (!tx.committed()) return false;
  for (const auto& [id, holder] : tx.notes().foreignHolders) notes.foreignHolders[id] = holder;
  // A later unit's write of a game stands for the batch's, state known or not.
  for (const auto& [id, change] : tx.notes().changed) notes.changed[id] = change;
  notes.lobby.insert(notes.lobby.end(), tx.notes().lobby.begin(), tx.notes().lobby.end());
  for (const auto& [player, r] : tx.notes().results) notes.results[player].add(r.wins, r.losses, r.draws);
  return true;
}

void writePgResults(PgConnection& batch, const PgBatchNotes& notes) {
  for (const auto& [player, r] : notes.results) PgTransaction::writeResult(batch, player, r.wins, r.losses, r.draws);
}

}  // namespace velmora::server
