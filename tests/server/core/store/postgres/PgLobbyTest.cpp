// The PostgreSQL store's lobby list in memory, with a stand-in for the database's read, so that
// a read can be held while askers come and writes commit: askers share one read, committed
// writes reach the list (also one being read), and what cannot be told exactly is read again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/core/store/postgres/PgLobby.h"

namespace velmora::server {
namespace {

using Kind = PgLobby::Change::Kind;
constexpr std::int64_t kSince = 1000;

PgLobby::Entry entry(std::int64_t id, std::int64_t creator, std::int64_t createdAt, std::int64_t polledAt = kSince) {
  return {{id, "creator" + std::to_string(creator), 1, 2, 3}, creator, createdAt, polledAt};
}

PgLobby::Change change(Kind kind, const PgLobby::Entry& e) { return {kind, e}; }

std::vector<std::int64_t> ids(const std::optional<std::vector<OpenGameRow>>& rows) {
  std::vector<std::int64_t> out;
  if (rows) {
    for (const OpenGameRow& row : *rows) out.push_back(row.gameId);
  }
  return out;
}

// The database as the stand-in reads it (its open games in the list's order, newest first),
// counting the reads.
struct Database {
  std::vector<PgLobby::Entry> open;
  std::atomic<int> reads{0};
  PgLobby::Load load() {
    return [this](std::int64_t polledSince) {
      ++reads;
      std::vector<PgLobby::Entry> ordered = open;
      std::sort(ordered.begin(), ordered.end(), listedBefore);
      std::vector<PgLobby::Entry> read;
      for (const PgLobby::Entry& e : ordered) {
        if (e.lastPollAt >= polledSince && read.size() < static_cast<std::size_t>(PgLobby::kKept)) read.push_back(e);
      }
      return read;
    };
  }
};

TEST(PgLobby, AskersWhileAReadIsUnderWayWaitForItAndEachGetsItsOwnRowsOfIt) {
  PgLobby lobby(std::chrono::seconds(60));
  std::vector<PgLobby::Entry> open = {entry(1, 10, 1), entry(2, 20, 2), entry(3, 30, 3)};
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> reads{0};
  auto held = [&](std::int64_t) {
    ++reads;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return open;
  };
  std::vector<std::future<std::vector<std::int64_t>>> askers;
  for (std::int64_t asker : {10, 20, 30, 40}) {
    askers.push_back(std::async(std::launch::async, [&, asker] { return ids(lobby.rows(asker, kSince, 50, held)); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all four asking
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(askers[0].get(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(askers[1].get(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(askers[2].get(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(askers[3].get(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(reads.load(), 1);
}

TEST(PgLobby, AWriteCommittedWhileTheListIsReadReachesTheListItBrings) {
  PgLobby lobby(std::chrono::seconds(60));
  std::promise<void> reading;
  std::promise<void> committed;
  auto load = [&](std::int64_t) {
    reading.set_value();
    committed.get_future().wait();
    return std::vector<PgLobby::Entry>{entry(2, 20, 2), entry(1, 10, 1)};  // read before the join of 1
  };
  auto asker = std::async(std::launch::async, [&] { return ids(lobby.rows(99, kSince, 50, load)); });
  reading.get_future().wait();
  lobby.apply({change(Kind::closed, entry(1, 10, 1)), change(Kind::added, entry(3, 30, 3))}, true);
  committed.set_value();
  EXPECT_EQ(asker.get(), (std::vector<std::int64_t>{3, 2}));
  Database none;
  EXPECT_EQ(ids(lobby.rows(98, kSince, 50, none.load())), (std::vector<std::int64_t>{3, 2})) << "kept as changed";
  EXPECT_EQ(none.reads.load(), 0);
}

// The kept list after one batch of this instance's writes: the rows of the next asker, and
// whether the database was read again for them.
TEST(PgLobby, ThisInstancesCommittedWritesChangeTheKeptListOrDropIt) {
  struct Case {
    const char* what;
    std::vector<PgLobby::Change> changes;
    bool committed;
    std::vector<std::int64_t> rows;
    int reads;
  };
  const PgLobby::Entry lapsed = entry(4, 40, 4, kSince - 1);
  const std::vector<Case> cases = {
      {"a new game goes in its place", {change(Kind::added, entry(5, 50, 2))}, true, {3, 5, 2, 1}, 0},
      {"a joined game leaves", {change(Kind::closed, entry(2, 20, 2))}, true, {3, 1}, 0},
      {"a keep-alive of a listed game changes nothing shown", {change(Kind::polled, entry(1, 10, 1, kSince + 500))},
       true, {3, 2, 1}, 0},
      {"a game kept alive again after it lapsed is read", {change(Kind::polled, entry(4, 40, 4, kSince + 1))}, true,
       {5, 4, 3, 2, 1}, 1},
      {"a new game whose creator was not read is read", {change(Kind::unknown, entry(5, 50, 5))}, true,
       {5, 4, 3, 2, 1}, 1},
      {"a batch whose outcome is not known drops the list", {change(Kind::closed, entry(2, 20, 2))}, false,
       {5, 4, 3, 2, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PgLobby lobby(std::chrono::seconds(60));
    Database db;
    db.open = {entry(1, 10, 1), entry(2, 20, 2), entry(3, 30, 3), lapsed};
    ASSERT_EQ(ids(lobby.rows(99, kSince, 50, db.load())), (std::vector<std::int64_t>{3, 2, 1}));
    db.open = {entry(1, 10, 1), entry(2, 20, 2), entry(3, 30, 3), entry(4, 40, 4, kSince + 1), entry(5, 50, 5)};
    db.reads = 0;
    lobby.apply(c.changes, c.committed);
    EXPECT_EQ(ids(lobby.rows(99, kSince, 50, db.load())), c.rows);
    EXPECT_EQ(db.reads.load(), c.reads);
  }
}

TEST(PgLobby, AListOlderThanItsBoundIsReadAgainAndNotAnsweredWithoutReading) {
  PgLobby lobby(std::chrono::milliseconds(250));
  Database db;
  db.open = {entry(1, 10, 1)};
  EXPECT_FALSE(lobby.kept(99, kSince, 50)) << "nothing read yet";
  EXPECT_EQ(ids(lobby.rows(99, kSince, 50, db.load())), (std::vector<std::int64_t>{1}));
  db.open.push_back(entry(2, 20, 2));  // another instance's new game
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(lobby.kept(99, kSince, 50)) << "too old to answer without reading";
  EXPECT_EQ(ids(lobby.rows(99, kSince, 50, db.load())), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(ids(lobby.kept(98, kSince, 50)), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(db.reads.load(), 2);
}

TEST(PgLobby, AListThatHoldsTooFewRowsForAnAskerIsReadAgainForIt) {
  PgLobby lobby(std::chrono::seconds(60));
  Database db;
  for (int i = 0; i < 100; ++i) db.open.push_back(entry(i + 1, 1000 + i, i, i >= 80 ? kSince : kSince + 50));
  EXPECT_EQ(ids(lobby.rows(99, kSince, 50, db.load())).front(), 100);
  // A later asker for whom the newest 20 games have lapsed: games past the list's end are its rows.
  const std::vector<std::int64_t> later = ids(lobby.rows(99, kSince + 10, 50, db.load()));
  ASSERT_EQ(later.size(), 50u);
  EXPECT_EQ(later.front(), 80);
  EXPECT_EQ(later.back(), 31);
  EXPECT_EQ(db.reads.load(), 2);
  // Fewer games than the list keeps: it holds them all, and answers fewer rows as they are.
  PgLobby small(std::chrono::seconds(60));
  db.open.erase(db.open.begin(), db.open.begin() + 70);  // 20 lapsed, 10 polled
  db.reads = 0;
  EXPECT_EQ(ids(small.rows(99, kSince, 50, db.load())).size(), 30u);
  EXPECT_EQ(ids(small.rows(99, kSince + 10, 50, db.load())).size(), 10u);
  EXPECT_EQ(db.reads.load(), 1);
  EXPECT_FALSE(small.rows(99, kSince, PgLobby::kKept + 1, db.load())) << "more rows than the list keeps";
}

TEST(PgLobby, AFailedReadIsToldToItsAskerAndTheNextOneReadsAgain) {
  PgLobby lobby(std::chrono::seconds(60));
  EXPECT_THROW(lobby.rows(99, kSince, 50, [](std::int64_t) -> std::vector<PgLobby::Entry> {
    throw std::runtime_error("database down");
  }),
               std::runtime_error);
  Database db;
  db.open = {entry(1, 10, 1)};
  EXPECT_EQ(ids(lobby.rows(99, kSince, 50, db.load())), (std::vector<std::int64_t>{1}));
}

}  // namespace
}  // namespace velmora::server
