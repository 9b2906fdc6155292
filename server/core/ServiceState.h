#pragma once
// What the commands' handlers share: the store, the configuration, the clock, the session
// tokens and the password hasher. The Service owns one; the handlers borrow it for a request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "server/core/Limits.h"
#include "server/core/PasswordHasher.h"
#include "server/core/PollHolds.h"
#include "server/core/Service.h"
#include "server/core/SessionTokens.h"
#include "server/core/SourceRateLimiter.h"
#include "server/core/Store.h"

namespace velmora::server {

struct Step;

// Where a command's read hands the step that follows it: at once, during the call that started
// the read, or, when the read goes on after that call (it has asked keep() during it), later
// through what keep() gave, from one of the store's reader threads.
class ReadNext {
 public:
  virtual ~ReadNext() = default;
  virtual void operator()(Step next) = 0;
  virtual std::shared_ptr<ReadNext> keep() = 0;
};

// What a handler gives back, one of three kinds: its answer; the writing unit of work whose
// result is the answer (run by the store, and answered once what it committed is durable); or
// a read of the store still under way (on the store's readers), which hands the step that
// follows it (an answer, a unit of work, or another read) to the ReadNext the dispatcher gives
// it. A read the store answers at once leaves the handler with the step after it instead.
// A fourth kind, a poll whose answer the device already has: held until its game changes
// (see PollHolds.h), then run anew.
struct HeldPoll;
struct Step {
  using Unit = std::function<CommandResponse(StoreTransaction&)>;
  using Read = std::function<void(ReadNext& next)>;
  using Hold = std::shared_ptr<HeldPoll>;
  Step(CommandResponse response) : kind(std::move(response)) {}  // NOLINT: a plain answer
  explicit Step(Unit write) : kind(std::move(write)) {}
  explicit Step(Read read) : kind(std::move(read)) {}
  explicit Step(Hold hold) : kind(std::move(hold)) {}
  std::variant<CommandResponse, Unit, Read, Hold> kind;
};

struct HeldPoll {
  CommandResponse answer;  // what the poll answers now: sent as it is only to a closed connection
  std::int64_t gameId = 0;
  std::int64_t player = 0;  // whose poll it is (from the token)
  std::uint64_t digest = 0;  // of the answer's body
  std::uint64_t seen = 0;    // PollHolds' sequence before the poll read its game
  std::int64_t limitMs = 0;  // the longest it is held
  // Runs the poll anew: mayHold false answers whatever the game is now.
  std::function<Step(bool mayHold)> again;
};

// A read still under way when its handler returned: the step after it, and the ReadNext that
// takes it, meet here, whichever comes first. Thread-safe.
class PendingRead {
 public:
  // The step after the read (on a reader thread, or at once).
  void arrive(Step step);
  // A read step that hands the step after pending's read to its ReadNext.
  static Step waitFor(std::shared_ptr<PendingRead> pending);

 private:
  void attach(ReadNext& next);
  std::mutex mutex_;
  std::optional<Step> step_;
  std::shared_ptr<ReadNext> next_;
};

// Runs start, which begins work that ends, on another thread or at once, by calling the
// function start is given, exactly once; returns once that call has been made. What the work
// wrote before the call is visible to the caller afterwards. Only for threads that may wait.
void waitForCompletion(const std::function<void(std::function<void()>)>& start);

struct ServiceState {
  ServiceState(std::unique_ptr<Store> store, ServiceConfig config, Clock clock);

  std::unique_ptr<Store> store;
  ServiceConfig config;
  Clock clock;
  SessionTokens tokens;
  PasswordHasher hasher;
  std::string unknownPlayerHash;  // checked against when a nickname is unknown, to spend equal time
  // Log-ins and registrations per source address, in this instance's memory.
  SourceRateLimiter logins{limits::kLoginsPerSource, limits::kLoginRateWindowMs};
  SourceRateLimiter registrations{limits::kRegistrationsPerSource, limits::kRegistrationWindowMs};
  std::atomic<std::int64_t> lastPruneMs{0};
  std::atomic<std::uint64_t> storeErrors{0};
  std::atomic<bool> maintenanceQueued{false};  // the last maintenance unit has not ended yet
  // The polls held until their game changes; none when holding is off (or the store does not
  // report its changes). Declared last: it goes first, answering what it still holds.
  std::unique_ptr<PollHolds> holds;

  std::int64_t nowMs() const;
  std::int64_t moveWindowMs() const;
  std::int64_t lobbyLivenessMs() const;

  // The player named by the request's token; 403 when it is missing, forged or expired.
  std::int64_t tokenPlayer(const CommandRequest& request, std::int64_t gameId = 0) const;
  // 403 unless the request's token is playerId's.
  void requireTokenFor(const CommandRequest& request, std::int64_t playerId, std::int64_t gameId = 0) const;
  std::string issueToken(std::int64_t playerId) const;

  // The steps of handlers that read the store (see Store's reads): then, or work, makes the step
  // that follows from what was read; a failure of the read, or one then throws, is answered as
  // any failure is.
  // A read starts here, in the handler: answered at once, the handler's step is the one that
  // follows it; otherwise a read step that waits for it. then(result), or then(result, atOnce)
  // to hear whether the store answered during the call (see thenOf).
  template <class Then>
  Step readView(std::int64_t gameId, Then then) {
    ReadStep<std::optional<GameView>, Then> done(*this, then);
    store->readView(gameId, done);
    return done.step();
  }
  template <class Then>
  Step readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit, Then then) {
    ReadStep<std::vector<OpenGameRow>, Then> done(*this, then);
    store->readLobby(excludePlayer, polledSince, limit, done);
    return done.step();
  }
  Step read(std::function<Step()> work);

  // The step after a read: what make gives, or the failure that stopped the read or make.
  template <class Make>
  Step afterRead(std::exception_ptr error, Make&& make) {
    if (!error) {
      try {
        return make();
      } catch (...) {
        error = std::current_exception();
      }
    }
    return failedRead(error);
  }
  Step failedRead(std::exception_ptr error);

  // Hands unit to the store's writer and waits until what it committed is durable; rethrows
  // what stopped it. Only for threads that may wait: the hashing pool's, never an event loop.
  void writeAndWait(std::function<void(StoreTransaction&)> unit);

 private:
  // Stands for a handler's read at the store: the step after it, made by then, when the store
  // answers at once; kept, a copy of then that makes it when the read ends on a reader thread,
  // handed to a PendingRead that a read step waits on.
  // Makes the step after a read: a then of two arguments also hears whether the store answered
  // during the call (atOnce), which a store whose reads wait on the network does only from its
  // memory.
  template <class Then, class Result>
  static Step thenOf(Then& then, Result&& result, bool atOnce) {
    if constexpr (std::is_invocable_v<Then&, Result&&, bool>) {
      return then(std::move(result), atOnce);
    } else {
      return then(std::move(result));
    }
  }
  template <class Result, class Then>
  class ReadStep final : public Store::ReadDone<Result> {
   public:
    ReadStep(ServiceState& state, Then& then) : state_(state), then_(then) {}
    void operator()(Result&& result, std::exception_ptr error) override {
      step_.emplace(state_.afterRead(error, [&] { return thenOf(then_, std::move(result), true); }));
    }
    std::shared_ptr<Store::ReadDone<Result>> keep() override {
      pending_ = std::make_shared<PendingRead>();
      return std::make_shared<Kept>(state_, std::move(then_), pending_);
    }
    // What the handler returns.
    Step step() {
      if (step_) return std::move(*step_);
      if (!pending_) return state_.failedRead(std::make_exception_ptr(StoreError("database: a read was lost")));
      return PendingRead::waitFor(std::move(pending_));
    }

   private:
    struct Kept final : Store::ReadDone<Result>, std::enable_shared_from_this<Kept> {
      Kept(ServiceState& s, Then t, std::shared_ptr<PendingRead> p) : state(s), then(std::move(t)), pending(std::move(p)) {}
      void operator()(Result&& result, std::exception_ptr error) override {
        pending->arrive(state.afterRead(error, [&] { return thenOf(then, std::move(result), false); }));
      }
      std::shared_ptr<Store::ReadDone<Result>> keep() override { return this->shared_from_this(); }
      ServiceState& state;
      Then then;
      std::shared_ptr<PendingRead> pending;
    };
    ServiceState& state_;
    Then& then_;
    std::optional<Step> step_;
    std::shared_ptr<PendingRead> pending_;
  };
};

}  // namespace velmora::server
