#pragma once
// What the commands' handlers share: the store, the configuration, the clock, the session
// tokens and the password hasher. The Service owns one; the handlers borrow it for a request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/core/Limits.h"
#include "server/core/PasswordHasher.h"
#include "server/core/Service.h"
#include "server/core/SessionTokens.h"
#include "server/core/SourceRateLimiter.h"
#include "server/core/Store.h"

namespace velmora::server {

// What a handler gives back, one of three kinds: its answer; the writing unit of work whose
// result is the answer (run by the store, and answered once what it committed is durable); or
// a read of the store, started by the dispatcher, which hands the step that follows (an
// answer, a unit of work, or another read) to next: at once when the store answers at once,
// or later from one of its reader threads.
struct Step {
  using Unit = std::function<CommandResponse(StoreTransaction&)>;
  using Next = std::function<void(Step)>;
  using Read = std::function<void(Next next)>;
  Step(CommandResponse response) : kind(std::move(response)) {}  // NOLINT: a plain answer
  explicit Step(Unit write) : kind(std::move(write)) {}
  explicit Step(Read read) : kind(std::move(read)) {}
  std::variant<CommandResponse, Unit, Read> kind;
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
  Step readView(std::int64_t gameId, std::function<Step(std::optional<GameView>)> then);
  Step readLobby(std::int64_t excludePlayer, std::int64_t polledSince, int limit,
                 std::function<Step(std::vector<OpenGameRow>)> then);
  Step read(std::function<Step()> work);

  // Hands unit to the store's writer and waits until what it committed is durable; rethrows
  // what stopped it. Only for threads that may wait: the hashing pool's, never an event loop.
  void writeAndWait(std::function<void(StoreTransaction&)> unit);
};

}  // namespace velmora::server
