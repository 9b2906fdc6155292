// The view leases on fake time: two or three instances, each with its renewer, a writer and a
// poller, against a fake database that keeps the lease rows, the revocations and the games'
// versions on its own clock. Seeded random schedules interleave renewals, revocations, writes and
// polls, stall any thread, make round trips slow (other threads run meanwhile), and give each
// instance a steady clock of its own origin and rate, and the database's clock a step. After
// every step: no two instances answer one game from memory, and no answer is older than a move
// committed before its poll was sent. A real PostgreSQL cannot be driven through such schedules.
// VELMORA_LEASE_SEED=N runs the one schedule N (a failure prints its seed).

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/store/postgres/ViewLeases.h"

namespace velmora::server {
namespace {

constexpr int kGames = 3;
constexpr int kStepsPerSchedule = 400;
// The sanitizer build runs unoptimised and checks every access: it walks a sixth of the
// schedules, which the optimised build walks all of (VELMORA_LEASE_SCHEDULES asks for more).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSchedules = 500;
#else
constexpr int kSchedules = 3000;
#endif

class World;

// An instance's steady clock: true time at a rate of its own, from an origin of its own.
class FakeClock final : public ViewLeases::Clock {
 public:
  FakeClock(const World& world, std::int64_t origin, std::int64_t ratePpm)
      : world_(&world), origin_(origin), ratePpm_(ratePpm) {}
  std::int64_t steadyMs() override;
  void sleepMs(std::int64_t) override { ADD_FAILURE() << "the model waits step by step"; }

 private:
  const World* world_;
  std::int64_t origin_;
  std::int64_t ratePpm_;
};

struct Game {
  int version = 0;     // one more for every committed write
  std::string holder;  // the holder the row names, empty: nobody
  int locker = -1;     // the instance whose writer holds the row lock
};

struct Instance;

// The scheduler and the fake database. Every statement takes effect at one point of a round
// trip, between two delays during which other threads may run.
class World {
 public:
  explicit World(std::uint64_t seed) : rng(seed) {}

  std::int64_t random(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::int64_t dbNow() const { return trueMs + dbOffsetMs; }
  bool live(const std::string& holder) const {
    auto it = holders.find(holder);
    return it != holders.end() && it->second >= dbNow();
  }

  // A statement's round trip: the delay out, the statement, the delay back.
  template <typename F>
  auto roundTrip(F statement) {
    delay();
    auto result = statement();
    delay();
    return result;
  }
  void delay();
  // One step of a thread that is free to run; false when there is none.
  bool step();
  void check();

  std::mt19937_64 rng;
  std::int64_t trueMs = 0;
  std::int64_t dbOffsetMs = 0;
  bool dbStepped = false;
  std::map<std::string, std::int64_t> holders;  // lease rows: until, on the database's clock
  struct Revocation {
    std::string holder;
    std::int64_t game;
  };
  std::map<std::int64_t, Revocation> revocations;
  std::int64_t nextRevocation = 1;
  std::vector<Game> games = std::vector<Game>(kGames);
  std::vector<std::unique_ptr<Instance>> instances;
  int depth = 0;
  bool slowTrips = true;
  bool tracing = std::getenv("VELMORA_LEASE_TRACE") != nullptr;
  std::string failure;
  void trace(const std::string& text) const {
    if (tracing)
      std::printf("t=%lld db=%lld %s\n", static_cast<long long>(trueMs),
                  static_cast<long long>(dbNow()), text.c_str());
  }
};

std::int64_t FakeClock::steadyMs() {
  return origin_ + world_->trueMs + world_->trueMs * ratePpm_ / 1000000;
}

// The lease statements as the database runs them, each in a round trip.
class FakeDatabase final : public ViewLeases::Database {
 public:
  explicit FakeDatabase(World& world) : world_(&world) {}

  void registerHolder(const std::string& holder, std::int64_t leaseMs) override {
    world_->roundTrip([&] {
      world_->holders[holder] = world_->dbNow() + leaseMs;
      for (auto it = world_->revocations.begin(); it != world_->revocations.end();) {
        it = it->second.holder == holder ? world_->revocations.erase(it) : std::next(it);
      }
      return 0;
    });
  }
  std::optional<std::vector<ViewLeases::Revocation>> renew(const std::string& holder,
                                                           std::int64_t leaseMs) override {
    return world_->roundTrip([&]() -> std::optional<std::vector<ViewLeases::Revocation>> {
      if (world_->tracing)
        world_->trace(holder + " renewal runs, live " + std::to_string(world_->live(holder)));
      if (!world_->live(holder)) return std::nullopt;
      world_->holders[holder] = world_->dbNow() + leaseMs;
      std::vector<ViewLeases::Revocation> sent;
      for (const auto& [id, r] : world_->revocations) {
        if (r.holder == holder) sent.push_back({id, r.game});
      }
      return sent;
    });
  }
  void forget(const std::vector<std::int64_t>& ids) override {
    world_->roundTrip([&] {
      for (std::int64_t id : ids) world_->revocations.erase(id);
      return 0;
    });
  }
  std::optional<std::int64_t> revoke(const std::string& holder, std::int64_t game) override {
    return world_->roundTrip([&]() -> std::optional<std::int64_t> {
      if (!world_->live(holder)) return std::nullopt;
      const std::int64_t id = world_->nextRevocation++;
      world_->revocations[id] = {holder, game};
      return id;
    });
  }
  bool expired(const std::string& holder) override {
    return world_->roundTrip([&] { return !world_->live(holder); });
  }
  bool revocationGone(std::int64_t id) override {
    return world_->roundTrip([&] { return world_->revocations.count(id) == 0; });
  }

 private:
  World* world_;
};

// One instance as the store keeps its views: per game, whether its row names this instance with
// no revocation since, the version in memory, and a token that changes whenever either is lost.
struct Instance {
  Instance(World& world, int index, std::int64_t origin, std::int64_t ratePpm)
      : world(&world),
        index(index),
        name("instance" + std::to_string(index)),
        clock(world, origin, ratePpm),
        renewDb(world),
        waitDb(world) {
    ViewLeases::Hooks hooks;
    hooks.revoked = [this](const std::vector<std::int64_t>& revoked) {
      for (std::int64_t g : revoked) drop(static_cast<int>(g));
    };
    hooks.lost = [this] {
      for (int g = 0; g < kGames; ++g) drop(g);
    };
    leases =
        std::make_unique<ViewLeases>(name, ViewLeases::Options{}, clock, renewDb, std::move(hooks));
  }

  void drop(int g) {
    if (world->tracing) world->trace(name + " drops game " + std::to_string(g));
    views[g] = View{};
    views[g].token = ++tokens;
    if (write && write->game == g) write->revoked = true;
  }
  bool answers(int g) const { return views[g].held && views[g].version && leases->valid(); }

  // The threads' steps.
  void renew() {
    if (world->tracing) world->trace(name + " renews");
    leases->renewOnce();
    if (world->tracing) world->trace(name + " renewed, valid " + std::to_string(leases->valid()));
  }
  void poll(int g);
  void writeStep();

  struct View {
    bool held = false;
    std::optional<int> version;
    std::uint64_t token = 0;
  };
  // A write in progress: its game's row is locked; it waits for the holder, then commits.
  struct Write {
    int game = 0;
    bool revoked = false;
    std::uint64_t term = 0;
    std::optional<ViewLeases::Wait> wait;
    bool ready = false;
  };

  World* world;
  int index;
  std::string name;
  FakeClock clock;
  FakeDatabase renewDb;
  FakeDatabase waitDb;
  std::unique_ptr<ViewLeases> leases;
  View views[kGames];
  std::uint64_t tokens = 0;
  std::optional<Write> write;
  // The threads: renewer, writer, poller. In a round trip (busy) or stalled until a time.
  bool busy[3] = {false, false, false};
  std::int64_t stalledUntil[3] = {0, 0, 0};
};

void answerCheck(World& world, const Instance& who, int g, int answered, int committedBefore,
                 const char* from) {
  if (answered >= committedBefore || !world.failure.empty()) return;
  std::ostringstream text;
  text << who.name << " answered game " << g << " from " << from << " at version " << answered
       << ", but version " << committedBefore
       << " was committed before the poll was sent (t=" << world.trueMs << ")";
  world.failure = text.str();
}

void Instance::poll(int g) {
  const int committedBefore = world->games[g].version;
  if (answers(g)) {
    answerCheck(*world, *this, g, *views[g].version, committedBefore, "memory");
    return;
  }
  const std::uint64_t token = views[g].token;
  const bool wasHeld = views[g].held;
  struct Read {
    int version;
    std::string holder;
    bool live;
  };
  auto read = [&] {
    return world->roundTrip([&] {
      const Game& game = world->games[g];
      return Read{game.version, game.holder, world->live(game.holder)};
    });
  };
  Read r = read();
  if (!wasHeld || r.holder != name) {
    if (!r.holder.empty() && r.holder != name && r.live) return;
    // The row comes to name this instance unless a writer holds it locked, a live instance
    // holds its view, or this instance's own lease has run out.
    const bool taken = world->roundTrip([&] {
      Game& game = world->games[g];
      if (game.locker != -1 || !world->live(name)) return false;
      if (!game.holder.empty() && game.holder != name && world->live(game.holder)) return false;
      game.holder = name;
      return true;
    });
    if (world->tracing)
      world->trace(name + " takes game " + std::to_string(g) + ": " + std::to_string(taken));
    if (!taken || views[g].token != token) return;
    views[g].held = true;
    r = read();  // a writer that found the game free may have committed since
    if (r.holder != name) return;
  }
  if (views[g].token == token && views[g].held) {
    views[g].version = r.version;
    if (world->tracing)
      world->trace(name + " keeps game " + std::to_string(g) + " at " + std::to_string(r.version));
  }
}

void Instance::writeStep() {
  if (!write) {
    const int g = static_cast<int>(world->random(0, kGames - 1));
    Game& game = world->games[g];
    if (game.locker != -1) return;
    game.locker = index;
    write.emplace();
    write->game = g;
    write->term = leases->term();
    const std::string holder = game.holder;
    if (!holder.empty() && holder != name) {
      ViewLeases::Wait wait = leases->startWait(waitDb, holder, g);
      if (world->tracing)
        world->trace(name + " locks game " + std::to_string(g) + ", revokes " + holder + ": " +
                     std::to_string(wait.revocation.value_or(-1)));
      write->wait = wait;
    } else {
      write->ready = true;
    }
    return;
  }
  if (!write->ready) {
    const ViewLeases::Wait wait = *write->wait;
    if (!leases->waitOver(waitDb, wait)) return;
    write->ready = true;
    return;
  }
  // The commit and, before the write is answered, this instance's view of the game follows it.
  world->delay();
  Game& game = world->games[write->game];
  ++game.version;
  if (world->tracing)
    world->trace(name + " commits game " + std::to_string(write->game) + " at " +
                 std::to_string(game.version));
  game.holder = name;
  game.locker = -1;
  View& view = views[write->game];
  const bool revoked = write->revoked || write->term == 0 || write->term != leases->term();
  view = View{};
  view.token = ++tokens;
  if (!revoked) {
    view.held = true;
    view.version = game.version;
  }
  write.reset();
  world->check();
  world->delay();
}

void World::delay() {
  trueMs += random(0, 3);
  if (depth >= 2) {
    if (slowTrips && chance(0.05)) trueMs += random(50, 600);
    return;
  }
  ++depth;
  // A slow round trip: the other threads go on meanwhile.
  const int steps = chance(0.05) ? static_cast<int>(random(5, 40)) : static_cast<int>(random(0, 1));
  for (int i = 0; i < steps && failure.empty(); ++i) step();
  --depth;
}

bool World::step() {
  std::vector<std::pair<int, int>> ready;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    for (int t = 0; t < 3; ++t) {
      if (!instances[i]->busy[t] && instances[i]->stalledUntil[t] <= trueMs)
        ready.emplace_back(static_cast<int>(i), t);
    }
  }
  trueMs += random(0, 30);
  if (chance(0.003)) trueMs += random(200, 3000);  // every thread stalls
  if (!dbStepped && chance(0.002)) {
    dbOffsetMs += random(-150, 150);  // the database's clock steps, by less than the margin
    dbStepped = true;
  }
  if (ready.empty()) return false;
  const auto [i, t] =
      ready[static_cast<std::size_t>(random(0, static_cast<std::int64_t>(ready.size()) - 1))];
  Instance& instance = *instances[static_cast<std::size_t>(i)];
  if (chance(0.02)) {
    instance.stalledUntil[t] = trueMs + random(100, 2500);  // this thread alone stalls
    return true;
  }
  instance.busy[t] = true;
  switch (t) {
    case 0:
      instance.renew();
      break;
    case 1:
      instance.writeStep();
      break;
    default:
      instance.poll(static_cast<int>(random(0, kGames - 1)));
      break;
  }
  instance.busy[t] = false;
  check();
  return true;
}

void World::check() {
  if (!failure.empty()) return;
  for (int g = 0; g < kGames; ++g) {
    std::vector<std::string> answering;
    for (const auto& instance : instances) {
      if (!instance->answers(g)) continue;
      answering.push_back(instance->name);
      if (*instance->views[g].version < games[g].version) {
        std::ostringstream text;
        text << instance->name << " would answer game " << g << " from memory at version "
             << *instance->views[g].version << " after version " << games[g].version
             << " was committed (t=" << trueMs << ")";
        failure = text.str();
        return;
      }
    }
    if (answering.size() > 1) {
      std::ostringstream text;
      text << answering[0] << " and " << answering[1] << " both answer game " << g
           << " from memory (t=" << trueMs << ")";
      failure = text.str();
      return;
    }
  }
}

// One schedule; the failure it found, or nothing.
std::string runSchedule(std::uint64_t seed) {
  World world(seed);
  const int count = world.chance(0.5) ? 2 : 3;
  world.dbOffsetMs = world.random(-1000000, 1000000);
  for (int i = 0; i < count; ++i) {
    // Steady clocks of any origin, whose rates differ from the database's by up to 0.5 %.
    world.instances.push_back(std::make_unique<Instance>(
        world, i, world.random(-1000000000, 1000000000), world.random(-5000, 5000)));
  }
  // Each renewer starts once its instance has taken its lease.
  for (auto& instance : world.instances) instance->busy[0] = true;
  for (auto& instance : world.instances) {
    instance->leases->registerHolder();
    instance->busy[0] = false;
  }
  for (int s = 0; s < kStepsPerSchedule && world.failure.empty(); ++s) world.step();
  return world.failure;
}

TEST(ViewLeasesModel, NoTwoAnswersAndNoStaleAnswerOnRandomSchedules) {
  std::uint64_t first = 1;
  int schedules = kSchedules;
  if (const char* count = std::getenv("VELMORA_LEASE_SCHEDULES")) schedules = std::max(1, std::atoi(count));
  if (const char* seed = std::getenv("VELMORA_LEASE_SEED")) {
    first = std::strtoull(seed, nullptr, 10);
    schedules = 1;
  }
  int failed = 0;
  for (int n = 0; n < schedules && failed < 5; ++n) {
    const std::uint64_t seed = first + static_cast<std::uint64_t>(n);
    const std::string failure = runSchedule(seed);
    if (failure.empty()) continue;
    ++failed;
    ADD_FAILURE() << "seed " << seed << " (rerun with VELMORA_LEASE_SEED=" << seed
                  << "): " << failure;
  }
}

// The writer's side alone, on a database that is driven by hand: a live holder that never
// renews again is waited out by the lease and margin on the writer's own clock, one whose
// lease has run out costs no wait, and one that takes the revocation ends the wait at once.
TEST(ViewLeasesModel, WriterWaitEndsOnlyWhenTheHolderCanNoLongerAnswer) {
  World world(1);
  world.instances.push_back(std::make_unique<Instance>(world, 0, 5000, 0));
  world.instances.push_back(std::make_unique<Instance>(world, 1, -77000, 0));
  world.depth = 2;  // no other thread runs within a round trip, and round trips are quick
  world.slowTrips = false;
  Instance& holder = *world.instances[0];
  Instance& writer = *world.instances[1];
  holder.leases->registerHolder();
  writer.leases->registerHolder();
  ASSERT_TRUE(holder.leases->valid());

  ViewLeases::Wait wait = writer.leases->startWait(writer.waitDb, holder.name, 0);
  ASSERT_TRUE(wait.revocation.has_value());
  const std::int64_t sent = world.trueMs;
  while (!writer.leases->waitOver(writer.waitDb, wait)) {
    // The holder's lease row ends first (it does not renew), or the writer gives up.
    ASSERT_LT(world.trueMs - sent, 1500 + 200 + 50);
    world.trueMs += 5;
  }
  EXPECT_FALSE(holder.leases->valid()) << "the writer went on while the holder could still answer";

  // Its lease run out: no revocation, no wait.
  ViewLeases::Wait none = writer.leases->startWait(writer.waitDb, holder.name, 1);
  EXPECT_FALSE(none.revocation.has_value());
  EXPECT_TRUE(writer.leases->waitOver(writer.waitDb, none));

  // Lost and taken again: a renewal delivers the revocation, which ends the wait.
  holder.renew();
  ASSERT_TRUE(holder.leases->valid());
  ViewLeases::Wait delivered = writer.leases->startWait(writer.waitDb, holder.name, 2);
  ASSERT_TRUE(delivered.revocation.has_value());
  EXPECT_FALSE(writer.leases->waitOver(writer.waitDb, delivered));
  holder.renew();
  EXPECT_TRUE(writer.leases->waitOver(writer.waitDb, delivered));
}

// The holder's validity is counted from the send of the renewal the database accepted: a
// renewal whose answer comes back late gives no more time than one that came back at once.
TEST(ViewLeasesModel, ValidityCountsFromTheRenewalsSend) {
  World world(1);
  world.instances.push_back(std::make_unique<Instance>(world, 0, 123, 0));
  world.depth = 2;
  world.slowTrips = false;
  Instance& holder = *world.instances[0];
  holder.leases->registerHolder();
  world.trueMs = 1000;
  holder.renew();  // sent at 1000 (and back within a few milliseconds)
  const std::int64_t lastValid = 1000 + 1500 - 200;
  world.trueMs = lastValid - 10;
  EXPECT_TRUE(holder.leases->valid());
  world.trueMs = lastValid + 5;
  EXPECT_FALSE(holder.leases->valid());
}

}  // namespace
}  // namespace velmora::server
