#pragma once
// The game server's rules as one object without transport: the wire hands it a decoded
// command, looked up in the command table (CommandTable.h), and sends back what it returns.
// It owns the store it works on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server {

class Store;
class StoreTransaction;
struct ServiceState;
struct Step;
struct HeldPoll;
struct HoldTicket;

// One decoded request: the "command" and "parameters" members of the client's JSON text
// (every parameter value is a string), the bearer token of its Authorization header, and the
// address it came from.
struct CommandRequest {
  std::string command;
  std::map<std::string, std::string> parameters;
  std::string bearerToken;  // empty when the request carried none
  // The client's address, which the per-address bounds count (Limits.h): an IPv4 address in
  // dotted form, or an IPv6 one's /64 network ("2001:db8:1:2::/64", since one client holds a
  // whole /64), "::1" for IPv6's loopback; empty when not known (a caller without a transport).
  std::string source = {};
};

// How a command ended, for the log line and the metrics: answered (ok); refused by the rules
// with an "error_message" or a non-zero "errorCode" and status 200 (refused); a malformed
// request, 400 (badRequest); a missing, forged or foreign token, 403 (forbidden); a join that
// cannot happen, 409 (conflict); a failure, 500 (error); the database out of reach or a queue
// over its bound, 503 (unavailable).
enum class Outcome { ok, refused, badRequest, forbidden, conflict, error, unavailable };
inline constexpr std::size_t kOutcomeCount = 7;

// The outcome's one word in the log and the metrics: "ok", "refused", "bad_request",
// "forbidden", "conflict", "error", "unavailable".
std::string_view outcomeName(Outcome outcome);

// What the wire sends back. The body is always a JSON object.
struct CommandResponse {
  int status = 200;
  std::string body;
  Outcome outcome = Outcome::ok;
  std::int64_t gameId = 0;  // the game the request concerned, 0 when none (for the log line)
  // Why a request was refused or failed, in a few words, for the log line (the same text as
  // the answer's message where there is one). Never holds a password digest or a token.
  std::string detail;
  // A 503 because a queue was over its bound: the seconds the client had best wait (the
  // Retry-After field), and the queue ("writer", "hashing", "database pool") for /metrics.
  int retryAfterSeconds = 0;
  std::string overloadedQueue;
};

// The online timing settings sent by "getDefinitions4OnlineMode".
struct Definitions {
  double delayLoadOpponentList = 2.0;
  double delayStateWaitingOpponent = 2.0;
  double delay4MyTimer = 1.0;
  double delay4OpponentTimer = 1.0;
  int myTimerLimit = 10;
  int opponentTimerLimit = 15;
};

struct ServiceConfig {
  Definitions definitions;
  std::string tokenSecret;  // raw key bytes for signing session tokens (see SecretFile.h)
  std::chrono::seconds tokenLifetime{std::chrono::hours(24 * 30)};
  std::chrono::seconds lobbyLiveness{
      30};  // a "created" game not polled for this long leaves the lobby
  // A lobby game not polled for this long is cancelled (no result): its creator has gone.
  std::chrono::seconds lobbyExpiry{std::chrono::minutes(10)};
  // argon2id cost of the stored password hashes (see PasswordHasher.h); tests lower it.
  unsigned long long passwordOpsLimit = 2;
  std::size_t passwordMemLimit = 19u * 1024u * 1024u;
  // A poll whose answer the device already has waits up to this long for its game to change
  // (PollHolds.h); 0: every poll is answered at once.
  std::chrono::milliseconds pollHold{0};
  std::size_t maxHeldPolls = 100'000;  // held at once at most; past it a poll is answered at once
  // The held polls' clock, steady milliseconds. None: the steady clock, with a thread of the
  // holds' own that ends them; given (tests): nothing ends a hold until runHeldPolls().
  std::function<std::int64_t()> holdClock;
};

// Gauges for /metrics.
struct Gauges {
  std::int64_t openGames = 0;
  std::int64_t runningGames = 0;
  std::int64_t players = 0;
  std::uint64_t storeErrors = 0;  // failures of the database since the start (a counter)
  bool hasPool = false;           // the store keeps a connection pool, described by the next four
  std::int64_t poolSize = 0;
  std::int64_t poolOpen = 0;
  std::int64_t poolInUse = 0;
  std::int64_t poolWaiting = 0;
  double writerWaitSeconds = 0;  // how long a write handed over now would wait (0 when idle)
  std::int64_t heldPolls = 0;    // polls waiting for their game to change
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Service {
 public:
  // The clock is injected so that tests can move time; the default is the system clock.
  Service(std::unique_ptr<Store> store, ServiceConfig config, Clock clock = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // A command's unit of work still to be handed to the store, or its read still under way on
  // the store's readers (see start).
  class PendingWrite {
   public:
    struct Read;  // where the read's next step and finish()'s reply meet, whichever comes first

   private:
    friend class Service;
    std::function<CommandResponse(StoreTransaction&)> unit_;
    std::shared_ptr<Read> read_;
    std::shared_ptr<HeldPoll> hold_;  // a poll to hold until its game changes
    std::int64_t gameId_ = 0;  // the game the command names, 0 when none
  };
  struct Started {
    std::optional<CommandResponse> answer;  // the answer, when it is ready at once
    PendingWrite write;                      // otherwise the write whose result answers
  };
  // Thread-safe: the wire calls these from several threads at once. start checks the request
  // against its command's row and runs the handler on the calling thread: it answers at once
  // what needs no write and whose reads the store answers at once (polls, the lobby, the score
  // table, the timing settings; log-ins and registrations, whose password hash and writes hold
  // the calling thread, which must be one that may wait), and gives back, for finish, the write
  // of a command that writes, or the read still under way of one the store reads on its
  // readers.
  Started start(const CommandRequest& request);
  // Hands the write to the store; reply is called once it is durable, from one of the store's
  // writer threads (so reply must be quick: hand the answer on, do no work there). A read goes
  // to the store's readers, and its answer comes from one of their threads (or, when the read
  // leads to a write, from a writer's).
  // A poll held until its game changes (see PollHolds.h) is answered from the thread that
  // ends its hold; ticket, when given, lets its connection drop it (dropHeldPoll).
  using Reply = std::function<void(CommandResponse)>;
  void finish(PendingWrite write, Reply reply, std::shared_ptr<HoldTicket> ticket = {});
  // The ticket's connection has closed: its poll, if held, is answered at once (to nobody).
  void dropHeldPoll(const std::shared_ptr<HoldTicket>& ticket);
  // Answers every held poll at once and holds none from now on (the server is stopping).
  void releaseHeldPolls();
  // With a holdClock of the tests' own: ends the holds woken or due at its time.
  void runHeldPolls();
  // Both, waiting for the answer (tests, tools, and threads that may wait).
  CommandResponse handle(const CommandRequest& request);

  // True when the store answers (for /healthz).
  bool healthy();
  Gauges gauges();
  // Applies the time-based rules (abandoned games, stale lobby entries) in one unit of work of
  // the store's writer; the handlers also apply them to the games they touch. queueMaintenance
  // hands the unit over without waiting (the server calls it about once a second; a call while
  // the previous unit has not ended does nothing); maintain waits for it.
  void queueMaintenance();
  void maintain();

 private:
  void maintenance(std::function<void()> ended);
  void finishStep(Step step, std::int64_t gameId, Reply reply, std::shared_ptr<HoldTicket> ticket = {},
                  std::optional<std::int64_t> holdUntil = std::nullopt);
  // Sets out what step leaves to do: an answer, a write, a poll to hold, or a read under way (a
  // read that the store answers at once leads to the step after it).
  void settle(Step step, std::int64_t gameId, Started& started);
  void holdPoll(std::shared_ptr<HeldPoll> poll, std::int64_t gameId, Reply reply, std::shared_ptr<HoldTicket> ticket,
                std::optional<std::int64_t> holdUntil);
  CommandResponse failure(std::exception_ptr error);

  std::unique_ptr<ServiceState> state_;
};

}  // namespace velmora::server
