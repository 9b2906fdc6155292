#pragma once
// The default Store: one SQLite file in WAL mode. Each thread that asks for a unit of work
// gets a connection of its own from a small pool (readers then run side by side with one
// writer, and a poll reads without a transaction); every statement is prepared once per connection
// and bound, never built from text. Migrations to the current schema run when the store is opened.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/Store.h"

struct sqlite3;

namespace velmora::server {

class SqliteConnection;

class SqliteStore final : public Store {
 public:
  // Opens or creates the file and brings its schema up to date; throws StoreError with the
  // path and the reason when it cannot.
  explicit SqliteStore(std::string path);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::unique_ptr<StoreTransaction> begin(Mode mode) override;
  std::optional<GameView> gameView(std::int64_t id) override;
  bool ping() override;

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

  std::string path_;
  std::mutex writerMutex_;  // one writing unit of work of this process at a time
  IdleList idle_[kIdleLists];
};

}  // namespace velmora::server
