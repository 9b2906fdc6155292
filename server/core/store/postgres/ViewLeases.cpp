#include "server/core/store/postgres/ViewLeases.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace velmora::server {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

class SteadyClock final : public ViewLeases::Clock {
 public:
  std::int64_t steadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepMs(std::int64_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

ViewLeases::Clock& ViewLeases::steadyClock() {
  static SteadyClock clock;
  return clock;
}

ViewLeases::ViewLeases(std::string holder, Options options, Clock& clock, Database& renewer,
                       Hooks hooks)
    : holder_(std::move(holder)),
      options_(options),
      clock_(&clock),
      renewer_(&renewer),
      hooks_(std::move(hooks)),
      validUntil_(kNever) {}

bool ViewLeases::valid() const { return clock_->steadyMs() < validUntil_.load(); }

void ViewLeases::end() {
  validUntil_ = kNever;
  term_ = 0;
}

void ViewLeases::registerHolder() {
  // Read before the statement goes: the database starts the lease no earlier.
  const std::int64_t sent = clock_->steadyMs();
  term_ = 0;
  renewer_->registerHolder(holder_, options_.leaseMs);
  validUntil_ = sent + options_.leaseMs - options_.marginMs;
  term_ = ++terms_;
}

void ViewLeases::renewOnce() {
  const std::int64_t sent = clock_->steadyMs();
  std::optional<std::vector<Revocation>> revocations = renewer_->renew(holder_, options_.leaseMs);
  if (!revocations) {
    // Run out: other instances may have written this instance's games without waiting for it.
    validUntil_ = kNever;
    term_ = 0;
    if (hooks_.lost) hooks_.lost();
    registerHolder();
    return;
  }
  if (!revocations->empty()) {
    std::vector<std::int64_t> games;
    for (const Revocation& r : *revocations) games.push_back(r.game);
    if (hooks_.revoked) hooks_.revoked(games);
  }
  // Never moved back: a renewal is sent only after the one before has come back.
  const std::int64_t until = sent + options_.leaseMs - options_.marginMs;
  if (until > validUntil_.load()) validUntil_ = until;
  if (revocations->empty()) return;
  std::vector<std::int64_t> ids;
  for (const Revocation& r : *revocations) ids.push_back(r.id);
  // Should this fail, the next renewal delivers them again; their writers wait meanwhile.
  renewer_->forget(ids);
}

ViewLeases::Wait ViewLeases::startWait(Database& db, const std::string& holder, std::int64_t game) {
  Wait wait;
  wait.holder = holder;
  wait.revocation = db.revoke(holder, game);
  // Read once the revocation is known to be committed, so no later than its commit.
  wait.giveUpAt = clock_->steadyMs() + options_.leaseMs + options_.marginMs;
  return wait;
}

bool ViewLeases::waitOver(Database& db, const Wait& wait) {
  if (!wait.revocation) return true;
  if (clock_->steadyMs() >= wait.giveUpAt) return true;
  return db.revocationGone(*wait.revocation) || db.expired(wait.holder);
}

void ViewLeases::waitOut(Database& db,
                         const std::vector<std::pair<std::string, std::int64_t>>& views) {
  std::vector<Wait> waits;
  waits.reserve(views.size());
  for (const auto& view : views) waits.push_back(startWait(db, view.first, view.second));
  for (;;) {
    waits.erase(
        std::remove_if(waits.begin(), waits.end(), [&](const Wait& w) { return waitOver(db, w); }),
        waits.end());
    if (waits.empty()) return;
    clock_->sleepMs(options_.revocationPollMs);
  }
}

}  // namespace velmora::server
