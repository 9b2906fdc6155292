#include "server/core/store/sqlite/SqliteStore.h"

#include "server/core/store/RowCodec.h"
#include "server/core/store/sqlite/BufferedLogVfs.h"
#include "server/core/store/sqlite/SqliteConnection.h"
#include "server/core/store/sqlite/SqliteQuery.h"
#include "server/core/store/sqlite/SqliteSchema.h"
#include "server/core/store/sqlite/SqliteTransaction.h"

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
      migrateSqlite(*connection, path_);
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
          lobbyCache_.replace(*since, readSqliteLobby(connection, *since, -1));
          return;
        } catch (const StoreError&) {
        }
      }
      lobbyCache_.forget();
    };
  }
  writer_ = std::make_unique<SqliteWriter>(
      std::move(writerConnection), writerOptions,
      [this](const std::function<void(StoreTransaction&)>& unit) { runSqliteUnit(*this, writer_->connection(), unit); },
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
  // The units still queued (a keep-alive mark handed over by the last poll, say) run and are
  // committed while the writer is still there for them, and only then does it go.
  writer_->close();
  writer_.reset();
  for (IdleList& list : idle_) list.connections.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
}

int SqliteStore::currentSchemaVersion() { return sqliteSchemaVersion(); }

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

std::unique_ptr<StoreTransaction> SqliteStore::beginRead() { return beginSqliteRead(*this, acquire()); }

void SqliteStore::write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) {
  writer_->write(std::move(unit), std::move(done));
}

void SqliteStore::writeFor(std::int64_t, std::function<void(StoreTransaction&)> unit,
                           std::function<void(std::exception_ptr)> done) {
  // One writer runs every unit in the order handed over, those of one game among them.
  writer_->write(std::move(unit), std::move(done));
}

SqliteStore::WriteStats SqliteStore::writeStats() { return writer_->stats(); }

std::chrono::nanoseconds SqliteStore::writerWait() { return writer_->wait(); }

std::optional<StorePoolStats> SqliteStore::poolStats() { return std::nullopt; }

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
    SqliteQuery q(*connection,
            "SELECT " VELMORA_GAME_COLUMNS
            ", m.turn, m.player_id, m.col, m.row, m.at FROM games "
            "LEFT JOIN moves m ON m.game_id = games.id WHERE games.id = ?1 ORDER BY m.turn");
    q.bind(1, id);
    while (q.step()) {
      if (!view) view.emplace().game = gameFromRow(q);
      if (q.isNull(kGameRowColumns)) continue;
      view->moves.push_back(moveFromRow(q, id, kGameRowColumns));
    }
  }
  release(std::move(connection));
  if (options_.viewCache && view) pollCache_.put(id, generation, *view);
  return view;
}

void SqliteStore::readView(std::int64_t id, ViewDone& done) {
  std::optional<GameView> view;
  std::exception_ptr error;
  try {
    view = gameView(id);
  } catch (...) {
    error = std::current_exception();
  }
  done(std::move(view), error);
}

void SqliteStore::readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, LobbyDone& done) {
  std::vector<OpenGameRow> rows;
  std::exception_ptr error;
  try {
    rows = beginRead()->openGames(excludePlayer, polledSince, limit);
  } catch (...) {
    error = std::current_exception();
  }
  done(std::move(rows), error);
}

void SqliteStore::read(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  done(error);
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
  // The writer's statements are read on its own thread, in a unit of their own.
  writeAndWait(*this, [&](StoreTransaction&) { writer_->connection().takeCosts(costs); });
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
      SqliteQuery q(*connection, "SELECT version FROM schema_version");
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
