#include "server/core/ServiceState.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "server/core/Answers.h"
#include "server/core/GameRules.h"

namespace velmora::server {

// Members are initialized in declaration order: config precedes tokens and hasher, which read it
// because c has been moved from, and hasher precedes the hash it makes.
ServiceState::ServiceState(std::unique_ptr<Store> s, ServiceConfig c, Clock k)
    : store(std::move(s)),
      config(std::move(c)),
      clock(k ? std::move(k) : Clock([] { return std::chrono::system_clock::now(); })),
      tokens(config.tokenSecret),
      hasher(PasswordCost{config.passwordOpsLimit, config.passwordMemLimit}),
      unknownPlayerHash(hasher.hash("00000000000000000000000000000000")) {}

std::int64_t ServiceState::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
}

// Qualified, since the member's own name hides the free function.
std::int64_t ServiceState::moveWindowMs() const { return server::moveWindowMs(config.definitions); }

std::int64_t ServiceState::lobbyLivenessMs() const {
  return std::chrono::milliseconds(config.lobbyLiveness).count();
}

std::int64_t ServiceState::tokenPlayer(const CommandRequest& request, std::int64_t gameId) const {
  if (request.bearerToken.empty()) throw forbidden("This command needs a session token: log in again.", gameId);
  auto player = tokens.verify(request.bearerToken, nowMs() / 1000);
  if (!player) throw forbidden("The session token is not valid or has expired: log in again.", gameId);
  return *player;
}

void ServiceState::requireTokenFor(const CommandRequest& request, std::int64_t playerId, std::int64_t gameId) const {
  if (tokenPlayer(request, gameId) != playerId) {
    throw forbidden("The session token belongs to another player.", gameId);
  }
}

std::string ServiceState::issueToken(std::int64_t playerId) const {
  // Expiry is in seconds: issued at 5000900 ms with a lifetime of 3600 s, it is 5000 + 3600 =
  // 8600.
  return tokens.issue(playerId, nowMs() / 1000 + config.tokenLifetime.count());
}

Step ServiceState::failedRead(std::exception_ptr error) { return Step(failureAnswer(error, storeErrors)); }

void PendingRead::arrive(Step step) {
  std::shared_ptr<ReadNext> next;
  {
    std::lock_guard lock(mutex_);
    if (!next_) {
      step_.emplace(std::move(step));
      return;
    }
    next = std::move(next_);
  }
  (*next)(std::move(step));
}

void PendingRead::attach(ReadNext& next) {
  std::optional<Step> ready;
  {
    std::lock_guard lock(mutex_);
    if (!step_) {
      next_ = next.keep();
      return;
    }
    ready = std::exchange(step_, std::nullopt);
  }
  next(std::move(*ready));
}

Step PendingRead::waitFor(std::shared_ptr<PendingRead> pending) {
  return Step(Step::Read([pending = std::move(pending)](ReadNext& next) { pending->attach(next); }));
}

// Not on the polls' path: the read waits for its end wherever the store runs it.
Step ServiceState::read(std::function<Step()> work) {
  auto pending = std::make_shared<PendingRead>();
  auto result = std::make_shared<std::optional<Step>>();
  store->read([work = std::move(work), result] { result->emplace(work()); },
              [this, result, pending](std::exception_ptr error) {
                pending->arrive(afterRead(error, [&] { return std::move(**result); }));
              });
  return PendingRead::waitFor(std::move(pending));
}

void waitForCompletion(const std::function<void(std::function<void()>)>& start) {
  // Shared, so that the completion may still be returning on its thread when the caller goes.
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto rendezvous = std::make_shared<Rendezvous>();
  start([rendezvous] {
    std::lock_guard<std::mutex> lock(rendezvous->mutex);
    rendezvous->done = true;
    rendezvous->ended.notify_one();
  });
  std::unique_lock<std::mutex> lock(rendezvous->mutex);
  // The predicate covers a completion that ran before this wait began, as well as spurious
  // wake-ups.
  rendezvous->ended.wait(lock, [&] { return rendezvous->done; });
}

void ServiceState::writeAndWait(std::function<void(StoreTransaction&)> unit) {
  server::writeAndWait(*store, std::move(unit));
}

}  // namespace velmora::server
