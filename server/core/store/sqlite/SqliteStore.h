#pragma once
// The default Store: one SQLite file in WAL mode. Each thread that asks for a unit of work
// gets a connection of its own from a small pool (readers then run side by side with one
// writer, and a poll reads without a transaction); every statement is prepared once per connection
// and bound, never built from text. Migrations to the current schema run when the store is opened.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/Store.h"
#include "server/core/store/sqlite/LobbyCache.h"
#include "server/core/store/sqlite/PollCache.h"
#include "server/core/store/sqlite/SqliteWriter.h"

struct sqlite3;

namespace velmora::server {

class SqliteConnection;

struct SqliteStoreOptions {
  // Keep each live game's state (the game and its moves) in memory, read from the file once
  // per change and dropped by the commit that changes it, so that polls read no database; and
  // the lobby's list of open games likewise, dropped by every commit. Only
  // sound while this process is the file's only writer: such a store locks the file for itself
  // (and one without the cache shares it only with others without), so that a second server on
  // the same file fails to open it instead of leaving polls out of date. On by default, as the
  // server runs it; servers that share one file run with it off.
  bool viewCache = true;
  // The longest a batch stays open for the units that keep arriving, from its first committed
  // unit: under a steady stream of writes it is committed after this even though more wait.
  std::chrono::microseconds batchDelay{20000};
  // The most units a batch holds (refused and failed ones too): past it the batch is committed
  // even though more wait.
  std::size_t batchUnits = 512;
  // The longest a writing unit may wait for the writer to start it (0: no bound). Past it,
  // write() refuses new units at once with StoreBusy, answered 503 with Retry-After. A healthy
  // writer starts a unit within a batch's time (its writes take about 30 ms at the 99th
  // percentile at capacity), so half a second of queue means it has fallen far behind; a move
  // answered later than that has cost the player half a tick of the move timer (1 s) and its
  // opponent's next poll, where a prompt refusal lets the client try again at once.
  std::chrono::milliseconds queueWait{500};
  // The log's length, in pages of 4 KiB, at which a commit copies it back into the file and
  // it starts over: the log file grows to about this much (10,000 pages: about 41 MB).
  int checkpointPages = 10000;
};

// Opens (creating and migrating as needed) the SQLite store at path, as the server does.
std::unique_ptr<Store> openSqliteStore(const std::string& path);

class SqliteStore final : public Store {
 public:
  // Opens or creates the file and brings its schema up to date; throws StoreError with the
  // path and the reason when it cannot.
  explicit SqliteStore(std::string path, SqliteStoreOptions options = {});
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::unique_ptr<StoreTransaction> beginRead() override;
  std::optional<GameView> gameView(std::int64_t id) override;
  // Reads of a local file are quick: every read runs at once on the calling thread.
  void readView(std::int64_t id, ViewDone& done) override;
  void readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, LobbyDone& done) override;
  void read(std::function<void()> work, std::function<void(std::exception_ptr)> done) override;
  bool ping() override;
  // With the poll cache this process writes the file alone, so its commits are every change.
  bool reportsChangesOf(const GameRecord&, bool) const override { return options_.viewCache; }

  // What SQLite did for each statement since the last call, summed over the connections not in
  // use: how often it ran, its virtual-machine steps, and the steps of those that walked a
  // whole table. Tests read it to check that no statement's cost grows with the number of rows.
  struct StatementCost {
    std::string sql;
    long long runs = 0;
    long long steps = 0;
    long long fullScanSteps = 0;
  };
  std::vector<StatementCost> takeStatementCosts();

  // The schema version this build writes.
  static int currentSchemaVersion();

  // Hands a connection back to the pool (called by a finished unit of work).
  void release(std::unique_ptr<SqliteConnection> connection);

  // Writing units of work go to the writer (SqliteWriter.h): write() queues a unit and returns.
  void write(std::function<void(StoreTransaction&)> unit,
             std::function<void(std::exception_ptr)> done) override;
  void writeFor(std::int64_t gameId, std::function<void(StoreTransaction&)> unit,
                std::function<void(std::exception_ptr)> done) override;
  // Queues the mark as a unit of its own, in order with every other write.
  void markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) override;
  bool marksPending(std::int64_t storedBefore) override;
  std::chrono::nanoseconds writerWait() override;
  // None: a connection per thread, opened as needed.
  std::optional<StorePoolStats> poolStats() override;

  // The writer, for the writing units of work.
  SqliteWriter& writer() { return *writer_; }
  // A game as the writer's batch will leave it, without reading the file, for a writing unit
  // of work on the writer thread: the state a unit of the open batch
  // left, or the state kept for the polls (the last committed one) when the batch has not
  // changed the game; nothing when neither knows it whole, or with the cache off (other servers
  // may have written the file).
  std::optional<GameView> keptState(std::int64_t gameId);
  // The lobby list kept in memory, for the reading units of work; null with the cache off.
  LobbyCache* lobbyCache() { return options_.viewCache ? &lobbyCache_ : nullptr; }

  // Writing units committed and the commits (syncs) that made them durable, since opening.
  using WriteStats = SqliteWriteStats;
  WriteStats writeStats();

 private:
  std::unique_ptr<SqliteConnection> acquire();

  // Idle connections, in a few lists each with its own lock: a thread takes and returns its
  // connections at the list it was given, so worker threads do not queue on one lock for
  // every request. A list is only ever touched under its lock.
  struct alignas(64) IdleList {
    std::mutex mutex;
    std::vector<std::unique_ptr<SqliteConnection>> connections;
  };
  static constexpr std::size_t kIdleLists = 16;
  IdleList& idleList();

  void lockFile();

  std::string path_;
  SqliteStoreOptions options_;
  int lockFd_ = -1;  // the lock file, held for the store's life
  IdleList idle_[kIdleLists];

  PollCache pollCache_;    // the games' states kept for polls (options_.viewCache)
  LobbyCache lobbyCache_;  // the lobby list kept for its reloads (options_.viewCache)

  // The keep-alive marks queued and not yet ended: their stored marks, by sequence number.
  std::mutex marksMutex_;
  std::map<std::uint64_t, std::int64_t> pendingMarks_;
  std::uint64_t markSeq_ = 0;

  std::unique_ptr<SqliteWriter> writer_;  // last: it runs and ends what is queued first
};

}  // namespace velmora::server
