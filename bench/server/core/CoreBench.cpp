// Figures for the server's rules, without the transport: what one argon2id check of a log-in
// costs, and how many polls and moves Service::handle answers on a SQLite file.
// The database goes to VELMORA_BENCH_DIR (default: the system's temporary folder); put it on
// the disk the server will use, because every answered move syncs the write-ahead log.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/PasswordHasher.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "server/core/Store.h"

namespace velmora::server {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";

void BM_PasswordHash(benchmark::State& state) {
  PasswordHasher hasher;
  for (auto _ : state) benchmark::DoNotOptimize(hasher.hash(kDigest));
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PasswordVerify(benchmark::State& state) {
  PasswordHasher hasher;
  const std::string hash = hasher.hash(kDigest);
  for (auto _ : state) benchmark::DoNotOptimize(hasher.verify(hash, kDigest));
}
BENCHMARK(BM_PasswordVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

// libsodium's "interactive" limits (64 MiB), for comparison with the cost the server uses.
void BM_PasswordVerifyInteractiveLimits(benchmark::State& state) {
  PasswordHasher hasher(
      PasswordCost{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE});
  const std::string hash = hasher.hash(kDigest);
  for (auto _ : state) benchmark::DoNotOptimize(hasher.verify(hash, kDigest));
}
BENCHMARK(BM_PasswordVerifyInteractiveLimits)->Unit(benchmark::kMillisecond)->UseRealTime();

std::filesystem::path benchDir() {
  const char* dir = std::getenv("VELMORA_BENCH_DIR");
  auto base = dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  static int runs = 0;
  auto path =
      base / ("velmora-core-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
  std::filesystem::create_directories(path);
  return path;
}

struct Player {
  std::int64_t id;
  std::string token;
};

// A service with players and games made once for the whole run.
struct World {
  std::filesystem::path dir = benchDir();
  std::unique_ptr<Service> service;
  std::vector<Player> players;
  std::vector<std::string> gameIds;

  World() {
    ServiceConfig config;
    config.tokenSecret = "benchmark secret of enough length";
    config.passwordOpsLimit = 1;  // registration cost is measured above, not here
    config.passwordMemLimit = 8192;
    auto opened = openSqliteStore((dir / "velmora.db").string());
    store = opened.get();
    service = std::make_unique<Service>(std::move(opened), config);
  }
  // The store under the service, for seeding rows without going through the rules.
  Store* store = nullptr;

  ~World() {
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  Player addPlayer(int n) {
    auto r = service->handle(
        {"addPlayer",
         {{"nickname", "player" + std::to_string(n)}, {"email", "p@x.y"}, {"pass", kDigest}},
         ""});
    auto idAt = r.body.find("\"id_player\":") + 12;
    auto tokenAt = r.body.find("\"token\":\"") + 9;
    return {std::stoll(r.body.substr(idAt)),
            r.body.substr(tokenAt, r.body.find('"', tokenAt) - tokenAt)};
  }

  // count running games, each between a fresh pair of players.
  void startGames(int count) {
    for (int i = 0; i < count; ++i) {
      Player x = addPlayer(2 * i);
      Player o = addPlayer(2 * i + 1);
      auto created = service->handle({"createGame", {{"playerId", std::to_string(x.id)}}, x.token});
      std::string id = created.body.substr(created.body.find(':') + 1);
      id.pop_back();
      service->handle({"startGame", {{"gameId", id}, {"playerId", std::to_string(o.id)}}, o.token});
      players.push_back(x);
      players.push_back(o);
      gameIds.push_back(id);
    }
  }
};

constexpr int kGames = 1000;

void BM_GetGameData(benchmark::State& state) {
  // Made once for every thread count, and destroyed (with its folder) when the program ends.
  static std::unique_ptr<World> world;
  if (state.thread_index() == 0 && !world) {
    world = std::make_unique<World>();
    world->startGames(kGames);
    // Two moves in each game, so that the answer carries a move list.
    for (int g = 0; g < kGames; ++g) {
      const Player& x = world->players[2 * g];
      const Player& o = world->players[2 * g + 1];
      world->service->handle({"makeMovement",
                              {{"gameId", world->gameIds[g]},
                               {"xPosition", "1"},
                               {"yPosition", "1"},
                               {"playerId", std::to_string(x.id)},
                               {"nextPlayerId", std::to_string(o.id)},
                               {"turn", "1"}},
                              x.token});
      world->service->handle({"makeMovement",
                              {{"gameId", world->gameIds[g]},
                               {"xPosition", "0"},
                               {"yPosition", "0"},
                               {"playerId", std::to_string(o.id)},
                               {"nextPlayerId", std::to_string(x.id)},
                               {"turn", "2"}},
                              o.token});
    }
  }
  static std::atomic<int> ready{0};
  if (state.thread_index() == 0) ready = 1;
  while (ready.load() == 0) {
  }
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    auto r =
        world->service->handle({"getGameData", {{"gameId", world->gameIds[i++ % kGames]}}, ""});
    if (r.status != 200) state.SkipWithError("getGameData failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGameData)->UseRealTime()->Threads(1)->Threads(2)->Threads(4);

// One move per iteration over 1000 games played to a draw, nine moves each.
void BM_MakeMovement(benchmark::State& state) {
  World world;
  world.startGames(kGames);
  const int cells[9][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 2}};
  std::int64_t n = 0;
  for (auto _ : state) {
    int g = static_cast<int>(n % kGames);
    int turn = static_cast<int>(n / kGames) + 1;
    ++n;
    const Player& mover = world.players[2 * g + (turn % 2 == 1 ? 0 : 1)];
    const Player& next = world.players[2 * g + (turn % 2 == 1 ? 1 : 0)];
    auto r = world.service->handle({"makeMovement",
                                    {{"gameId", world.gameIds[g]},
                                     {"xPosition", std::to_string(cells[turn - 1][0])},
                                     {"yPosition", std::to_string(cells[turn - 1][1])},
                                     {"playerId", std::to_string(mover.id)},
                                     {"nextPlayerId", std::to_string(next.id)},
                                     {"turn", std::to_string(turn)}},
                                    mover.token});
    if (r.outcome != Outcome::ok) state.SkipWithError(r.body.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeMovement)->Iterations(9 * kGames)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same 9000 moves from several threads at once, each thread playing its own games: how
// writers queue for the database.
void BM_MakeMovementParallel(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int cells[9][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 2}};
  for (auto _ : state) {
    state.PauseTiming();
    World world;
    world.startGames(kGames);
    std::atomic<int> failures{0};
    auto* sqlite = dynamic_cast<SqliteStore*>(world.store);
    const SqliteStore::WriteStats before =
        sqlite ? sqlite->writeStats() : SqliteStore::WriteStats{};
    state.ResumeTiming();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int turn = 1; turn <= 9; ++turn) {
          for (int g = t; g < kGames; g += threads) {
            const Player& mover = world.players[2 * g + (turn % 2 == 1 ? 0 : 1)];
            const Player& next = world.players[2 * g + (turn % 2 == 1 ? 1 : 0)];
            auto r = world.service->handle({"makeMovement",
                                            {{"gameId", world.gameIds[g]},
                                             {"xPosition", std::to_string(cells[turn - 1][0])},
                                             {"yPosition", std::to_string(cells[turn - 1][1])},
                                             {"playerId", std::to_string(mover.id)},
                                             {"nextPlayerId", std::to_string(next.id)},
                                             {"turn", std::to_string(turn)}},
                                            mover.token});
            if (r.outcome != Outcome::ok) ++failures;
          }
        }
      });
    }
    for (auto& w : workers) w.join();
    if (failures > 0) state.SkipWithError("a move was refused");
    if (sqlite) {
      // Writes that shared one sync of the log.
      const SqliteStore::WriteStats after = sqlite->writeStats();
      state.counters["moves_per_commit"] =
          static_cast<double>(after.units - before.units) /
          static_cast<double>(std::max<std::uint64_t>(after.commits - before.commits, 1));
    }
  }
  state.SetItemsProcessed(state.iterations() * 9 * kGames);
}
BENCHMARK(BM_MakeMovementParallel)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// "createGame" by a player who has already created range(0) games (withdrawn long ago): the
// creator's open games are looked up under the write lock, so that lookup must not grow with
// the player's history.
void BM_CreateGameWithHistory(benchmark::State& state) {
  World world;
  Player creator = world.addPlayer(0);
  {
    writeAndWait(*world.store, [&](StoreTransaction& tx) {
      for (std::int64_t i = 0; i < state.range(0); ++i) {
        GameRecord g;
        g.player1 = creator.id;
        g.creator = creator.id;
        g.status = GameStatus::Cancelled;
        g.createdAt = 1'000'000 + i;
        g.endedAt = 1'000'000 + i;
        tx.insertGame(g);
      }
      tx.commit();
    });
  }
  const std::string id = std::to_string(creator.id);
  for (auto _ : state) {
    auto r = world.service->handle({"createGame", {{"playerId", id}}, creator.token});
    if (r.outcome != Outcome::ok) state.SkipWithError(r.body.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateGameWithHistory)
    ->Arg(0)
    ->Arg(8000)
    ->Arg(72000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::server
