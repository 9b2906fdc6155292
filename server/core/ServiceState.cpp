#include "server/core/ServiceState.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "server/core/Answers.h"
#include "server/core/GameRules.h"

namespace velmora::server {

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
  return tokens.issue(playerId, nowMs() / 1000 + config.tokenLifetime.count());
}

namespace {

// The step that follows a read: what make gives, or the failure that stopped the read or make.
template <class Make>
Step after(ServiceState& state, std::exception_ptr error, Make&& make) {
  if (!error) {
    try {
      return make();
    } catch (...) {
      error = std::current_exception();
    }
  }
  return Step(failureAnswer(error, state.storeErrors));
}

}  // namespace

Step ServiceState::readView(std::int64_t gameId, std::function<Step(std::optional<GameView>)> then) {
  return Step(Step::Read([this, gameId, then = std::move(then)](Step::Next next) {
    store->readView(gameId, [this, then, next = std::move(next)](std::optional<GameView> view, std::exception_ptr error) {
      next(after(*this, error, [&] { return then(std::move(view)); }));
    });
  }));
}

Step ServiceState::readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit,
                             std::function<Step(std::vector<OpenGameRow>)> then) {
  return Step(Step::Read([this, excludePlayer, polledSince, limit, then = std::move(then)](Step::Next next) {
    store->readLobby(excludePlayer, polledSince, limit,
                     [this, then, next = std::move(next)](std::vector<OpenGameRow> rows, std::exception_ptr error) {
                       next(after(*this, error, [&] { return then(std::move(rows)); }));
                     });
  }));
}

Step ServiceState::read(std::function<Step()> work) {
  return Step(Step::Read([this, work = std::move(work)](Step::Next next) {
    auto result = std::make_shared<std::optional<Step>>();
    store->read([work, result] { result->emplace(work()); },
                [this, result, next = std::move(next)](std::exception_ptr error) {
                  next(after(*this, error, [&] { return std::move(**result); }));
                });
  }));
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
  rendezvous->ended.wait(lock, [&] { return rendezvous->done; });
}

void ServiceState::writeAndWait(std::function<void(StoreTransaction&)> unit) {
  server::writeAndWait(*store, std::move(unit));
}

}  // namespace velmora::server
