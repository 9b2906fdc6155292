#pragma once
// What the commands' handlers share: the store, the configuration, the clock, the session
// tokens and the password hasher. The Service owns one; the handlers borrow it for a request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "server/core/Limits.h"
#include "server/core/PasswordHasher.h"
#include "server/core/PollHolds.h"
#include "server/core/Service.h"
#include "server/core/SessionTokens.h"
#include "server/core/SourceRateLimiter.h"
#include "server/core/Store.h"

namespace velmora::server {

// What a handler gives back, one of three kinds: its answer; the writing unit of work whose
// result is the answer (run by the store, and answered once what it committed is durable); or
// a read of a store whose reads wait on the network, run where waiting is allowed, whose result
// is the step that follows (an answer, or a unit of work).
// A fourth kind, a poll whose answer the device already has: held until its game changes
// (see PollHolds.h), then run anew.
struct HeldPoll;
struct Step {
  using Unit = std::function<CommandResponse(StoreTransaction&)>;
  using Read = std::function<Step()>;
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

  // The step of a handler that reads the store: run here when the store's reads are quick, or
  // handed to the store's readers when they wait on the network.
  Step read(Step::Read work) const { return store->readsWait() ? Step(std::move(work)) : work(); }

  // Hands unit to the store's writer and waits until what it committed is durable; rethrows
  // what stopped it. Only for threads that may wait: the hashing pool's, never an event loop.
  void writeAndWait(std::function<void(StoreTransaction&)> unit);
};

}  // namespace velmora::server
