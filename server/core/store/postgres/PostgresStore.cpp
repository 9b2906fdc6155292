#include "server/core/store/postgres/PostgresStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "server/core/store/postgres/PgConnection.h"
#include "server/core/store/postgres/PgSchema.h"
#include "server/core/store/postgres/PgBatchLocks.h"
#include "server/core/store/postgres/PgTransaction.h"

namespace velmora::server {

namespace {
// The parsed options of a connection URI; empty when the text does not parse.
std::map<std::string, std::string> parseUri(const std::string& uri) {
  std::map<std::string, std::string> options;
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (parsed == nullptr) return options;
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) options[o->keyword] = o->val;
  }
  PQconninfoFree(parsed);
  return options;
}


std::string randomHolder() {
  std::random_device device;
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", device(), device(), device(), device());
  return text;
}

}  // namespace

PostgresStore::PostgresStore(Options options)
    : options_(std::move(options)),
      label_(redacted(options_.uri)),
      lobby_(options_.lobbyMaxAge),
      pool_(options_.poolSize, options_.acquireTimeout, [this] { return connect(); },
            [this](PgConnection& connection) { clock_.refresh(connection); }) {
  if (parseUri(options_.uri).empty()) {
    // libpq's own message may quote the text, and with it a password.
    throw StoreError(label_ + ": not a valid PostgreSQL connection URI");
  }
  std::unique_ptr<PgConnection> connection = acquire();
  try {
    migratePostgres(*connection, label_);
  } catch (const StoreError& e) {
    release(std::move(connection));
    std::string text = e.what();
    throw StoreError(text.find(label_) == 0 ? text : label_ + ": " + text);
  }
  release(std::move(connection));
  holder_ = randomHolder();
  views_ = std::make_unique<PgViews>(
      holder_, options_.viewLease, [this] { return connect(); },
      [this](const std::function<void(PgConnection&)>& step) { release(acquireAndRun(step)); },
      [this](const std::vector<std::int64_t>& games, bool all) { reportChange(Change::viewLost, games, all); });
  writers_ = std::make_unique<PgWriters>(
      options_.writers, options_.acquireTimeout,
      [this] {
        std::unique_ptr<PgConnection> connection = connect();
        connection->enterPipeline();
        return connection;
      },
      [this](PgConnection& batch, const PgWriters::Unit& unit, PgBatchNotes& notes, PgWriters::UnitRun& run) {
        return runPgBatchUnit(*this, batch, unit, notes, run);
      },
      [this](PgConnection& batch, const PgBatchNotes& notes) {
        writePgResults(batch, notes);
        waitOutLeases(notes);
      },
      [this](const PgBatchNotes& notes, bool committed) {
        endViews(notes, committed);
        endLobby(notes, committed);
        reportChanges(notes);
      },
      [this](PgConnection& batch, const std::vector<std::int64_t>& games, PgBatchNotes& notes) {
        lockPgBatch(*this, batch, games, notes);
      },
      options_.writerBatchUnits);
  keepAlive_ = std::make_unique<PgKeepAlive>(*writers_);
  // As many readers as the pool has connections: a read holds one while it runs.
  readers_ = std::make_unique<PgReaders>(options_.poolSize, options_.acquireTimeout);
  views_->startRenewing();
}

// The writers run and answer what is queued before the pool's connections close.
PostgresStore::~PostgresStore() {
  views_->stopRenewing();
  readers_.reset();  // a read may still hand a write over
  writers_.reset();
  views_->end();
}

int PostgresStore::currentSchemaVersion() { return postgresSchemaVersion(); }

bool PostgresStore::isUri(const std::string& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::string PostgresStore::redacted(const std::string& uri) {
  std::map<std::string, std::string> o = parseUri(uri);
  if (o.empty()) return "postgresql://(a URI that does not parse)";
  std::string out = "postgresql://";
  if (!o["user"].empty()) out += o["user"] + "@";
  out += o["host"].empty() ? (o["hostaddr"].empty() ? "localhost" : o["hostaddr"]) : o["host"];
  if (!o["port"].empty()) out += ":" + o["port"];
  out += "/" + o["dbname"];
  return out;
}

std::unique_ptr<PgConnection> PostgresStore::connect() {
  const std::string password = parseUri(options_.uri)["password"];
  // Later entries win over earlier ones: the URI may set its own time-outs, and names this
  // program to the database whatever it says. Over TCP, a connection whose link was cut is
  // given up within seconds (keep-alive probes when idle, and unacknowledged data), rather than
  // when the link heals: its writer or reader then answers and connects again.
  const char* const keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                  "keepalives_count", "tcp_user_timeout", "dbname", "application_name", nullptr};
  const char* const values[] = {"3", "1", "5", "2", "3", "10000", options_.uri.c_str(), "velmora-server", nullptr};
  PGconn* raw = PQconnectdbParams(keywords, values, 1);
  if (raw == nullptr) throw StoreUnavailable(label_ + ": cannot connect: out of memory");
  if (PQstatus(raw) != CONNECTION_OK) {
    std::string reason = scrubPassword(PQerrorMessage(raw), password);
    PQfinish(raw);
    throw StoreUnavailable(label_ + ": cannot connect: " + reason);
  }
  // The server's notices ("relation already exists, skipping") are not for the operator's log.
  PQsetNoticeProcessor(
      raw, [](void*, const char*) {}, nullptr);
  auto connection = std::make_unique<PgConnection>(raw, password);
  clock_.measure(*connection);
  return connection;
}

std::unique_ptr<PgConnection> PostgresStore::acquire() { return pool_.acquire(); }

void PostgresStore::release(std::unique_ptr<PgConnection> connection) { pool_.release(std::move(connection)); }

std::optional<StorePoolStats> PostgresStore::poolStats() { return pool_.stats(); }

std::int64_t PostgresStore::databaseNowMs() const { return clock_.nowMs(); }



// A pooled connection that fails at the first statement of its turn may just have outlived a
// restart of the database: the statement is then tried once more on a new connection. Nothing
// has been done on the failed one, so nothing is done twice.
std::unique_ptr<PgConnection> PostgresStore::acquireAndRun(
    const std::function<void(PgConnection&)>& first) {
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<PgConnection> connection = acquire();
    try {
      first(*connection);
      return connection;
    } catch (const StoreUnavailable&) {
      const bool retry = attempt == 0 && connection->broken();
      release(std::move(connection));
      if (!retry) throw;
    } catch (...) {
      release(std::move(connection));
      throw;
    }
  }
}

void PostgresStore::write(std::function<void(StoreTransaction&)> unit, std::function<void(std::exception_ptr)> done) {
  writeFor(0, std::move(unit), std::move(done));
}

void PostgresStore::writeFor(std::int64_t gameId, std::function<void(StoreTransaction&)> unit,
                             std::function<void(std::exception_ptr)> done) {
  keepAlive_->write(gameId, std::move(unit), std::move(done));
}

void PostgresStore::markPolled(std::int64_t gameId, std::int64_t at, std::int64_t stored) {
  keepAlive_->mark(gameId, at, stored);
}

bool PostgresStore::marksPending(std::int64_t storedBefore) { return keepAlive_->pending(storedBefore); }

std::chrono::nanoseconds PostgresStore::writerWait() {
  return std::max(writers_->wait(), keepAlive_->wait());
}

PgWriteStats PostgresStore::writeStats() const { return writers_->stats(); }

std::unique_ptr<StoreTransaction> PostgresStore::beginRead() { return beginPgRead(*this); }

std::unique_ptr<PgConnection> PostgresStore::readConnection() {
  return acquireAndRun([](PgConnection& c) { c.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); });
}

std::optional<GameView> PostgresStore::gameView(std::int64_t id) { return views_->gameView(id); }

std::optional<GameView> PostgresStore::viewInMemory(std::int64_t id) { return views_->viewInMemory(id); }

void PostgresStore::readView(std::int64_t id, ViewDone& done) {
  if (std::optional<GameView> view = views_->viewInMemory(id)) {
    done(std::move(view), nullptr);
    return;
  }
  auto view = std::make_shared<std::optional<GameView>>();
  readers_->read([this, view, id] { *view = views_->gameView(id); },
                 [view, kept = done.keep()](std::exception_ptr error) { (*kept)(std::move(*view), error); });
}

void PostgresStore::waitOutLeases(const PgBatchNotes& notes) { views_->waitOutLeases(notes); }

void PostgresStore::endViews(const PgBatchNotes& notes, bool committed) { views_->endViews(notes, committed); }

std::map<std::int64_t, std::vector<MoveRecord>> PostgresStore::committedMoves(const std::vector<std::int64_t>& games) {
  return views_->committedMoves(games);
}

std::uint64_t PostgresStore::orderWrite(std::int64_t id) { return views_->orderWrite(id); }

// [SECTION] The lobby in memory

std::optional<std::vector<OpenGameRow>> PostgresStore::lobbyRows(std::int64_t excludePlayer,
                                                                 std::int64_t polledSince, int limit) {
  return lobby_.rows(excludePlayer, polledSince, limit, [this](std::int64_t since) {
    std::vector<PgLobby::Entry> entries;
    // One statement sees one state of the database: no transaction is needed around it.
    release(acquireAndRun([&](PgConnection& c) {
      PgResult q = c.run(
          "SELECT g.id, p.nickname, p.wins, p.losses, p.draws, g.creator, g.created_at, g.last_poll_at "
          "FROM games g JOIN players p ON p.id = g.creator "
          "WHERE g.status = 0 AND g.rematch_of IS NULL AND g.last_poll_at >= $1 "
          "ORDER BY g.created_at DESC, g.id DESC LIMIT $2",
          PgValues().add(since).add(PgLobby::kKept));
      entries.clear();
      for (int i = 0; i < q.rows(); ++i) {
        entries.push_back({{q.int64(i, 0), q.text(i, 1), q.int64(i, 2), q.int64(i, 3), q.int64(i, 4)},
                           q.int64(i, 5), q.int64(i, 6), q.int64(i, 7)});
      }
    }));
    return entries;
  });
}

void PostgresStore::readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, LobbyDone& done) {
  if (std::optional<std::vector<OpenGameRow>> rows = lobby_.kept(excludePlayer, polledSince, limit)) {
    done(std::move(*rows), nullptr);
    return;
  }
  auto rows = std::make_shared<std::vector<OpenGameRow>>();
  readers_->read([this, rows, excludePlayer, polledSince,
                  limit] { *rows = beginRead()->openGames(excludePlayer, polledSince, limit); },
                 [rows, kept = done.keep()](std::exception_ptr error) { (*kept)(std::move(*rows), error); });
}

void PostgresStore::endLobby(const PgBatchNotes& notes, bool committed) { lobby_.apply(notes.lobby, committed); }

// Once the views show the batch's writes, the polls held for its games are woken.
void PostgresStore::reportChanges(const PgBatchNotes& notes) {
  if (notes.changed.empty()) return;
  std::vector<std::int64_t> games;
  games.reserve(notes.changed.size());
  for (const auto& [id, change] : notes.changed) games.push_back(id);
  reportChange(Change::committed, games);
}

bool PostgresStore::reportsChangesOf(const GameRecord& game, bool fromMemory) const {
  // A view under this instance's lease: any other instance's write of the game revokes it
  // first. A lobby game: its join and its end come through its owner, this instance, as its
  // polls do. A game read from the database otherwise may be written elsewhere unheard.
  return fromMemory || (game.status == GameStatus::Created && game.rematchOf == 0);
}

void PostgresStore::read(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
  readers_->read(std::move(work), std::move(done));
}

// On a connection of its own, outside the pool: an instance whose pool is busy with its load
// still answers its health check, and so stays in the front's rotation. A kept connection that
// fails is tried once on a new one, as after a restart of the database.
bool PostgresStore::ping() {
  std::lock_guard lock(healthMutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      const bool kept = health_ != nullptr;
      if (!health_) health_ = connect();
      try {
        return health_->run("SELECT version FROM schema_version").rows() > 0;
      } catch (const StoreError&) {
        if (health_->broken()) health_.reset();
        if (!kept) return false;
      }
    } catch (const StoreError&) {
      return false;
    }
  }
  return false;
}


}  // namespace velmora::server
