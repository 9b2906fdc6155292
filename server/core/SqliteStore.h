#pragma once
// The default Store: one SQLite file in WAL mode. Each thread that asks for a unit of work
// gets a connection of its own from a small pool (readers then run side by side with one
// writer); every statement is prepared once per connection and bound, never built from text.
// Migrations to the current schema run when the store is opened.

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

  // The schema version this build writes.
  static int currentSchemaVersion();

  // Hands a connection back to the pool (called by a finished unit of work).
  void release(std::unique_ptr<SqliteConnection> connection);

 private:
  std::unique_ptr<SqliteConnection> acquire();

  std::string path_;
  std::mutex poolMutex_;
  std::mutex writerMutex_;  // one writing unit of work of this process at a time
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

}  // namespace velmora::server
