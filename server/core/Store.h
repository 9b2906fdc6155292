#pragma once
// Persistence of players, games, moves and log-in failures behind an interface, so that the
// rules never see SQL. Reads happen in a unit of work of their own (beginRead) or, for a
// poll, in one statement (gameView); the commands read asynchronously (readView, readLobby,
// read), answered at once or from the store's readers. Every write goes through one way,
// write(): a writing unit of work whose writes are all kept (commit) or none, answered once
// they are durable. The lobby's keep-alive is an operation of its own (markPolled), which the poll
// does not wait for. Two stores implement it: SQLite (store/sqlite: one writer thread runs
// the units in the order they come and commits them in groups) and PostgreSQL (store/postgres:
// a pool of connections shared by the instances of a fleet, where gameForUpdate becomes
// SELECT ... FOR UPDATE and writer threads, a game's units always on the same one, run the
// units in batches, with a savepoint per unit only where a unit may fail half-way). Both run
// their writes through one pipeline (store/WriteQueue.h, store/BatchRunner.h: the queues bounded
// by time, the batches, their commits, reruns and after-commit hooks), each supplying only its
// statements and what its failures mean.
//
// Times are milliseconds since the Unix epoch. A player or game id of 0 means "none".

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::server {

// A failure of the database itself (not a rule): unreachable, corrupt, locked for too long.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database cannot be reached at all (down, restarting, every connection busy for too
// long): the request may simply be tried again a moment later.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

// A queue in front of the database has held requests for longer than it may ("writer": the
// writer threads' queues, see store/WriteQueue.h; "database pool": PostgreSQL's readers and
// connections): the request is refused at once rather than answered late, and may be tried
// again a moment later.
class StoreBusy : public StoreUnavailable {
 public:
  explicit StoreBusy(const char* queue)
      : StoreUnavailable(std::string("database: the ") + queue + " queue is full"), queue_(queue) {}
  const char* queue() const { return queue_; }

 private:
  const char* queue_;
};

// The connection pool of a store that keeps one (for /metrics).
struct StorePoolStats {
  std::int64_t size = 0;     // the most connections the pool opens
  std::int64_t open = 0;     // connections open now, in use or idle
  std::int64_t inUse = 0;    // connections lent to a unit of work or a read
  std::int64_t waiting = 0;  // callers waiting for a connection
};

struct PlayerRecord {
  std::int64_t id = 0;
  std::string nickname;     // as registered
  std::string nicknameKey;  // lower-case form, unique: nicknames compare without regard to case
  std::string email;
  std::string passwordHash;  // argon2id string of the client's digest, never the digest itself
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  std::int64_t draws = 0;
  std::int64_t createdAt = 0;
};

enum class GameStatus { Created, Running, Finished, Cancelled };

// One game. A lobby game has player2 0 until someone joins; a rematch game knows both players
// from the start, and its creator is the first of the two who asked for it.
struct GameRecord {
  std::int64_t id = 0;
  std::int64_t player1 = 0;  // X, moves first
  std::int64_t player2 = 0;  // O
  std::int64_t creator = 0;
  GameStatus status = GameStatus::Created;
  std::int64_t currentPlayer = 0;  // whose move it is; after the last move, the other player
  int nextTurn = 1;                // moves so far + 1
  int result = -1;                 // finished games: 0 draw, 1 X won, 2 O won
  std::int64_t loser = 0;          // cancelled games: the player who forfeited, 0 for none
  std::int64_t rematchOf = 0;      // the finished game this one replays, 0 for a lobby game
  std::int64_t createdAt = 0;
  std::int64_t startedAt = 0;   // when the second player joined, 0 before
  std::int64_t lastPollAt = 0;  // last poll of a created game (lobby liveness)
  std::int64_t deadline =
      0;  // the player to move (or the rematch partner) forfeits after it; 0 none
  std::int64_t endedAt = 0;
  bool player1Left = false;  // left the finished game: no rematch from that player
  bool player2Left = false;
  bool resultReported = false;  // a "gameOver" report has been received
};

struct MoveRecord {
  std::int64_t gameId = 0;
  int turn = 0;
  std::int64_t playerId = 0;
  int column = 0;
  int row = 0;
  std::int64_t at = 0;
};

// A game waiting in the lobby, with its creator's name and record.
struct OpenGameRow {
  std::int64_t gameId = 0;
  std::string nickname;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  std::int64_t draws = 0;
};

struct GameCounts {
  std::int64_t created = 0;
  std::int64_t running = 0;
  std::int64_t players = 0;
};

// A game with its moves in turn order, as one read saw them.
struct GameView {
  GameRecord game;
  std::vector<MoveRecord> moves;
};

class StoreTransaction {
 public:
  virtual ~StoreTransaction() = default;  // rolls back unless committed

  // Players.
  virtual std::optional<PlayerRecord> playerById(std::int64_t id) = 0;
  virtual std::optional<PlayerRecord> playerByNicknameKey(const std::string& nicknameKey) = 0;
  // The new player's id, or nothing when the nickname key is taken.
  virtual std::optional<std::int64_t> insertPlayer(const PlayerRecord& player) = 0;
  virtual void updatePasswordHash(std::int64_t playerId, const std::string& hash) = 0;
  virtual void addResult(std::int64_t playerId, int wins, int losses, int draws) = 0;
  // Players with at least one result: most wins, then fewest losses, then nickname.
  virtual std::vector<PlayerRecord> bestPlayers(int limit) = 0;

  // Failed log-ins, for throttling guesses: each with the nickname tried and the source address
  // it came from (see CommandRequest::source).
  virtual void recordLoginFailure(const std::string& nicknameKey, const std::string& source, std::int64_t at) = 0;
  // Those of the nickname from the source at or after since.
  virtual int countLoginFailures(const std::string& nicknameKey, const std::string& source, std::int64_t since) = 0;
  // Those from the source at or after since, whatever the nickname.
  virtual int countLoginFailuresFrom(const std::string& source, std::int64_t since) = 0;
  virtual void clearLoginFailures(const std::string& nicknameKey, const std::string& source) = 0;
  virtual void pruneLoginFailures(std::int64_t before) = 0;

  // The source address of lobby games, for bounding how many open ones one source has.
  virtual void recordGameSource(std::int64_t gameId, const std::string& source, std::int64_t at) = 0;
  // Created lobby games from the source polled at or after polledSince.
  virtual int openGamesFrom(const std::string& source, std::int64_t polledSince) = 0;
  // Drops the sources of games no longer open.
  virtual void pruneGameSources() = 0;

  // Results counted between two players (in either order), for bounding how many count.
  virtual void recordPairResult(std::int64_t playerA, std::int64_t playerB, std::int64_t at) = 0;
  virtual int countPairResults(std::int64_t playerA, std::int64_t playerB, std::int64_t since) = 0;
  virtual void prunePairResults(std::int64_t before) = 0;

  // Games.
  virtual std::optional<GameRecord> game(std::int64_t id) = 0;
  // The same, and no other unit of work may change the game until this one ends.
  virtual std::optional<GameRecord> gameForUpdate(std::int64_t id) = 0;
  // The rematch of a game, if one has been created.
  virtual std::optional<GameRecord> rematchOf(std::int64_t gameId) = 0;
  // The new game's id, or nothing when the game it replays already has a rematch.
  virtual std::optional<std::int64_t> insertGame(const GameRecord& game) = 0;
  virtual void updateGame(const GameRecord& game) = 0;
  // Created lobby games of other players polled at or after polledSince, newest first.
  virtual std::vector<OpenGameRow> openGames(std::int64_t excludePlayer, std::int64_t polledSince,
                                             int limit) = 0;
  // Created games that this player created (lobby games and rematches).
  virtual std::vector<std::int64_t> createdGamesBy(std::int64_t playerId) = 0;
  // True when the player created or joined a game other than exceptGame after since.
  virtual bool startedGameSince(std::int64_t playerId, std::int64_t since,
                                std::int64_t exceptGame) = 0;
  // Running games and created rematches whose deadline lies before now.
  virtual std::vector<std::int64_t> gamesPastDeadline(std::int64_t now) = 0;
  // Created lobby games last polled before the given time.
  virtual std::vector<std::int64_t> lobbyGamesPolledBefore(std::int64_t before) = 0;
  virtual GameCounts counts() = 0;

  // Moves, in turn order. insertMove returns false when the turn or the cell is already taken.
  virtual std::vector<MoveRecord> moves(std::int64_t gameId) = 0;
  virtual bool insertMove(const MoveRecord& move) = 0;

  virtual void commit() = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // A reading unit of work of its own: one snapshot of the database, kept nothing of (it is
  // never committed). Thread-safe; it may wait on the database, so only for threads that may
  // wait (the hashing pool, tests, tools) and for the work that read() runs.
  virtual std::unique_ptr<StoreTransaction> beginRead() = 0;
  // Runs unit as a writing unit of work (what it commits is kept, the rest undone) and then
  // calls done: with nothing once whatever the unit committed is durable, or with what stopped
  // it (an exception of the unit's own, StoreError when its writes could not be committed,
  // StoreBusy when the queue was over its bound). The unit runs on one of the store's writer
  // threads, after the units handed over before it (SQLite: all of them; PostgreSQL: those of
  // its game, see writeFor), and done is called there, so done must be quick and must not wait
  // on the store. A writing unit forms one step with every other writer over what it reads: the
  // game rows it reads for update (gameForUpdate, rematchOf), the log-in failures of a nickname
  // or a source it counts, the open games of a source it counts and the created games of a
  // player it lists stay its own until it ends (SQLite gives this by running one unit at a
  // time; PostgreSQL by row and advisory locks, so that writers of different games run side by
  // side).
  virtual void write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) = 0;
  // The same, for a unit that concerns one game (0: none): a store that runs writes side by
  // side keeps the units of one game in the order they were handed over.
  virtual void writeFor(std::int64_t gameId, std::function<void(StoreTransaction&)> unit,
                        std::function<void(std::exception_ptr)> done) = 0;
  // The lobby's keep-alive: a poll at `at` of an open game whose stored mark is `stored`
  // (written at most once a second; see applyPollMark), queued as a unit of its own behind the
  // game's units. The poll's answer does not depend on it, so the caller does not wait for it
  // to be durable. A mark lost to a database failure only shortens a lobby entry's life: the
  // creator's next poll marks it again.
  virtual void markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) = 0;
  // True when a mark handed to markPolled is not yet durable for a game whose stored mark is
  // older than storedBefore: a read of the lobby at that liveness could then miss the game
  // unless it runs as a unit of write() (after the marks).
  virtual bool marksPending(std::int64_t storedBefore) = 0;
  static void applyPollMark(StoreTransaction& tx, std::int64_t gameId, std::int64_t at) {
    auto g = tx.gameForUpdate(gameId);
    if (!g || g->status != GameStatus::Created || g->rematchOf != 0 || at - g->lastPollAt < 1000) return;
    g->lastPollAt = at;
    tx.updateGame(*g);
  }
  // A game and its moves read outside any unit of work, in one statement, so that the two
  // agree with each other (a single statement sees one state of the database) without the
  // cost of a transaction: the polls of running games take this path. Nothing when the game
  // does not exist. Thread-safe.
  virtual std::optional<GameView> gameView(std::int64_t id) = 0;
  // The commands' reads, asynchronous: each tells its ReadDone exactly once, at once during the
  // call when the store answers without waiting (from what it keeps in memory, or because its
  // reads are quick, as those of a local file are); otherwise, during the call, it asks the
  // ReadDone to be kept (keep()), and tells what that gave later from one of the store's reader
  // threads, so it must be quick and must not wait on the store. A failure is told as what
  // stopped the read (StoreBusy when the readers' queue was over its bound).
  template <class Result>
  class ReadDone {
   public:
    virtual ~ReadDone() = default;
    virtual void operator()(Result&& result, std::exception_ptr error) = 0;
    virtual std::shared_ptr<ReadDone> keep() = 0;
  };
  using ViewDone = ReadDone<std::optional<GameView>>;
  using LobbyDone = ReadDone<std::vector<OpenGameRow>>;
  // A game's view for a poll, as gameView reads it (nothing: no such game).
  virtual void readView(std::int64_t id, ViewDone& done) = 0;
  // The lobby: the rows openGames would give a reading unit now.
  virtual void readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, LobbyDone& done) = 0;
  // Any other read: work, which reads through beginRead() and may wait on the store, runs where
  // that is allowed, at once or on the readers as above; done hears what stopped it (a copy of
  // it kept for later, this read not being on the polls' path).
  virtual void read(std::function<void()> work, std::function<void(std::exception_ptr)> done) = 0;
  // True when the database answers a trivial query.
  virtual bool ping() = 0;
  // How long a write handed over now would wait for the store's writer to start it (0 once it
  // has caught up; with several writers the longest of them, the wait of a unit of no one game
  // behind the keep-alive marks included).
  virtual std::chrono::nanoseconds writerWait() = 0;
  // The pool's state, for a store that keeps one; nothing otherwise.
  virtual std::optional<StorePoolStats> poolStats() = 0;

  // What the store tells of the games it changes, for the polls held until their game changes
  // (PollHolds.h): every batch of writes, once it has ended and what it wrote is what a poll
  // reads (committed), names the games it wrote; and a store that keeps views under a lease
  // names the games whose views it lost (viewLost; all: every one), whose next writes another
  // instance makes. Called on the store's own threads, from its hooks: the listener must be
  // quick and must not call the store.
  enum class Change { committed, viewLost };
  using ChangeListener = std::function<void(Change change, std::span<const std::int64_t> games, bool all)>;
  // Set once, before the first command.
  void setChangeListener(ChangeListener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::make_shared<const ChangeListener>(std::move(listener));
  }
  // True when every change of this game (as a poll just read it: from this store's memory, as
  // readView answers at once, or from the database) reaches the listener: only then may a poll
  // of it wait for a change. None by default.
  virtual bool reportsChangesOf(const GameRecord& game, bool fromMemory) const {
    (void)game;
    (void)fromMemory;
    return false;
  }

 protected:
  void reportChange(Change change, std::span<const std::int64_t> games, bool all = false) const {
    std::shared_ptr<const ChangeListener> listener;
    {
      std::lock_guard lock(listenerMutex_);
      listener = listener_;
    }
    if (listener && (all || !games.empty())) (*listener)(change, games, all);
  }

 private:
  mutable std::mutex listenerMutex_;
  std::shared_ptr<const ChangeListener> listener_;
};

// Hands unit to store.write() and waits until what it committed is durable; rethrows what
// stopped it. Only for threads that may wait (the hashing pool, tests, tools), never an event
// loop or a writer's own thread.
void writeAndWait(Store& store, std::function<void(StoreTransaction&)> unit);

}  // namespace velmora::server
