// The dispatch from a decoded command to its row of the command table, the answer of a write
// once it is durable, the timed maintenance and the gauges. The handlers live with their area
// (PlayerCommands.cpp, LobbyCommands.cpp, PlayCommands.cpp, EndOfGameCommands.cpp).

#include "server/core/Service.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "server/core/Answers.h"
#include "server/core/CommandTable.h"
#include "server/core/GameRules.h"
#include "server/core/Limits.h"
#include "server/core/ServiceState.h"
#include "server/core/Store.h"

namespace velmora::server {

namespace {
constexpr std::int64_t kPruneEveryMs = 60'000;  // how often the records that expire are dropped

}  // namespace

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
      return "ok";
    case Outcome::refused:
      return "refused";
    case Outcome::badRequest:
      return "bad_request";
    case Outcome::forbidden:
      return "forbidden";
    case Outcome::conflict:
      return "conflict";
    case Outcome::error:
      return "error";
    case Outcome::unavailable:
      return "unavailable";
  }
  return "error";
}

Service::Service(std::unique_ptr<Store> store, ServiceConfig config, Clock clock)
    : state_(std::make_unique<ServiceState>(std::move(store), std::move(config), std::move(clock))) {
  ServiceState& state = *state_;
  if (state.config.pollHold.count() <= 0) return;
  PollHolds::Options options;
  options.maxHeld = state.config.maxHeldPolls;
  const bool ownClock = !state.config.holdClock;
  state.holds = std::make_unique<PollHolds>(options, ownClock ? PollHolds::steadyClock()
                                                              : PollHolds::SteadyClock(state.config.holdClock));
  // The stores call this from their hooks: it only marks the holds to wake.
  state.store->setChangeListener([holds = state.holds.get()](Store::Change change,
                                                             std::span<const std::int64_t> games, bool all) {
    if (change == Store::Change::committed) {
      holds->changed(games);
    } else {
      holds->viewsLost(games, all);
    }
  });
  if (ownClock) state.holds->start();
}

// The held polls are answered first, while the store they read is there; then the store
// closes, running and answering the writes still queued while the rest of the state they use
// is there.
Service::~Service() {
  if (state_->holds) {
    state_->holds->stop();
    state_->holds->runDue();
  }
  state_->store.reset();
}

CommandResponse Service::failure(std::exception_ptr error) { return failureAnswer(error, state_->storeErrors); }

// A read started by start() that the store did not answer at once: its next step comes from a
// reader thread, and finish() brings the reply, in either order.
struct Service::PendingWrite::Read final : ReadNext, std::enable_shared_from_this<Read> {
  std::mutex mutex;
  std::optional<Step> next;
  std::function<void(Step)> then;  // set by attach(): what to do with the next step

  void operator()(Step step) override {
    std::function<void(Step)> go;
    {
      std::lock_guard lock(mutex);
      if (!then) {
        next.emplace(std::move(step));
        return;
      }
      go = std::move(then);
    }
    go(std::move(step));
  }
  std::shared_ptr<ReadNext> keep() override { return shared_from_this(); }
  std::optional<Step> take() {
    std::lock_guard lock(mutex);
    return std::exchange(next, std::nullopt);
  }
  void attach(std::function<void(Step)> go) {
    std::optional<Step> ready;
    {
      std::lock_guard lock(mutex);
      if (!next) {
        then = std::move(go);
        return;
      }
      ready = std::exchange(next, std::nullopt);
    }
    go(std::move(*ready));
  }
};

namespace {

// Where a read started by start() hands its next step when the store answers at once: a slot
// on start()'s stack, so that such a read costs no allocation and no lock. A read that goes on
// asks for the shared one (keep()).
struct AtOnce final : ReadNext {
  std::optional<Step> step;
  std::shared_ptr<Service::PendingWrite::Read> kept;
  void operator()(Step next) override { step.emplace(std::move(next)); }
  std::shared_ptr<ReadNext> keep() override {
    if (!kept) kept = std::make_shared<Service::PendingWrite::Read>();
    return kept;
  }
};

}  // namespace

void Service::settle(Step step, std::int64_t gameId, Started& started) {
  for (;;) {
    if (auto* ready = std::get_if<CommandResponse>(&step.kind)) {
      started.answer = std::move(*ready);
      return;
    }
    started.write.gameId_ = gameId;
    if (auto* unit = std::get_if<Step::Unit>(&step.kind)) {
      started.write.unit_ = std::move(*unit);
      return;
    }
    if (auto* hold = std::get_if<Step::Hold>(&step.kind)) {
      started.write.hold_ = std::move(*hold);
      return;
    }
    AtOnce here;
    std::get<Step::Read>(step.kind)(here);
    std::optional<Step> next = std::move(here.step);
    if (!next && here.kept) next = here.kept->take();  // kept, and yet it has ended already
    if (!next) {
      started.write.read_ = std::move(here.kept);  // still under way: finish() waits for it
      if (!started.write.read_) started.answer = failure(std::make_exception_ptr(StoreError("database: a read was lost")));
      return;
    }
    step = std::move(*next);  // answered: on to the step after it
  }
}

Service::Started Service::start(const CommandRequest& request) {
  Started started;
  try {
    const CommandRow* row = findCommand(request.command);
    if (row == nullptr) throw badRequest("Unknown command.");
    Params params(request.parameters);
    params.check(row->params);
    Step step = row->handler(*state_, request, params);
    if (auto* ready = std::get_if<CommandResponse>(&step.kind)) {
      started.answer = std::move(*ready);  // most polls: the store answered the read at once
    } else {
      settle(std::move(step), row->gameParam != nullptr ? params.number(row->gameParam) : 0, started);
    }
  } catch (...) {
    started.answer = failure(std::current_exception());
  }
  return started;
}

void Service::finish(PendingWrite write, Reply reply, std::shared_ptr<HoldTicket> ticket) {
  if (write.hold_) {
    holdPoll(std::move(write.hold_), write.gameId_, std::move(reply), std::move(ticket), std::nullopt);
    return;
  }
  if (write.read_) {
    write.read_->attach([this, gameId = write.gameId_, reply = std::move(reply), ticket = std::move(ticket)](Step next) {
      finishStep(std::move(next), gameId, reply, ticket);
    });
    return;
  }
  auto result = std::make_shared<CommandResponse>();
  state_->store->writeFor(write.gameId_,
                          [result, unit = std::move(write.unit_)](StoreTransaction& tx) { *result = unit(tx); },
                          [this, result, reply = std::move(reply)](std::exception_ptr error) {
                            reply(error ? failure(error) : std::move(*result));
                          });
}

// The step a read led to is answered from the reader's thread, or held until its game
// changes, or handed on to the store's writers, or read on.
void Service::finishStep(Step step, std::int64_t gameId, Reply reply, std::shared_ptr<HoldTicket> ticket,
                         std::optional<std::int64_t> holdUntil) {
  if (auto* ready = std::get_if<CommandResponse>(&step.kind)) {
    reply(std::move(*ready));
    return;
  }
  if (auto* hold = std::get_if<Step::Hold>(&step.kind)) {
    holdPoll(std::move(*hold), gameId, std::move(reply), std::move(ticket), holdUntil);
    return;
  }
  if (auto* unit = std::get_if<Step::Unit>(&step.kind)) {
    PendingWrite write;
    write.unit_ = std::move(*unit);
    write.gameId_ = gameId;
    finish(std::move(write), std::move(reply));
    return;
  }
  auto read = std::make_shared<PendingWrite::Read>();
  read->attach([this, gameId, reply = std::move(reply), ticket = std::move(ticket), holdUntil](Step next) {
    finishStep(std::move(next), gameId, reply, ticket, holdUntil);
  });
  std::get<Step::Read>(step.kind)(*read);
}

// The poll waits, holding no thread, until PollHolds ends its hold; it is then run anew on
// the thread that ended it (a change wakes it: it may be held again, until the same end, when
// what it would answer is still the same), and its answer goes to reply from there.
void Service::holdPoll(std::shared_ptr<HeldPoll> poll, std::int64_t gameId, Reply reply,
                       std::shared_ptr<HoldTicket> ticket, std::optional<std::int64_t> holdUntil) {
  PollHolds& holds = *state_->holds;
  const std::int64_t until = holdUntil ? *holdUntil : holds.now() + poll->limitMs;
  auto again = [this, poll](bool mayHold) -> Step {
    try {
      return poll->again(mayHold);
    } catch (...) {
      return failure(std::current_exception());
    }
  };
  auto resume = [this, poll, gameId, reply, ticket, until, again](PollHolds::Wake why) mutable {
    if (why == PollHolds::Wake::dropped) {
      reply(std::move(poll->answer));  // its connection has gone: nobody reads it
      return;
    }
    const bool mayHold = why == PollHolds::Wake::changed || why == PollHolds::Wake::viewLost;
    finishStep(again(mayHold), gameId, std::move(reply), std::move(ticket), until);
  };
  if (holds.hold(ticket, poll->gameId, poll->player, poll->digest, poll->seen, until, std::move(resume))) return;
  // Not held after all (the game changed meanwhile, the bound, a stop): answered at once.
  finishStep(again(false), gameId, std::move(reply), std::move(ticket), until);
}

void Service::dropHeldPoll(const std::shared_ptr<HoldTicket>& ticket) {
  if (state_->holds && ticket) state_->holds->drop(ticket);
}

void Service::releaseHeldPolls() {
  if (state_->holds) state_->holds->stop();
}

void Service::runHeldPolls() {
  if (state_->holds) state_->holds->runDue();
}

CommandResponse Service::handle(const CommandRequest& request) {
  Started started = start(request);
  if (started.answer) return std::move(*started.answer);
  std::optional<CommandResponse> response;
  waitForCompletion([&](std::function<void()> done) {
    finish(std::move(started.write), [&response, done = std::move(done)](CommandResponse r) {
      response = std::move(r);
      done();
    });
  });
  return std::move(*response);
}

bool Service::healthy() { return state_->store && state_->store->ping(); }

Gauges Service::gauges() {
  Gauges gauges;
  try {
    auto tx = state_->store->beginRead();
    GameCounts counts = tx->counts();
    gauges.openGames = counts.created;
    gauges.runningGames = counts.running;
    gauges.players = counts.players;
  } catch (const StoreError&) {
    // Metrics must not fail: the health check reports the store.
    state_->storeErrors.fetch_add(1, std::memory_order_relaxed);
  }
  if (std::optional<StorePoolStats> pool = state_->store->poolStats()) {
    gauges.hasPool = true;
    gauges.poolSize = pool->size;
    gauges.poolOpen = pool->open;
    gauges.poolInUse = pool->inUse;
    gauges.poolWaiting = pool->waiting;
  }
  gauges.writerWaitSeconds = std::chrono::duration<double>(state_->store->writerWait()).count();
  gauges.storeErrors = state_->storeErrors.load(std::memory_order_relaxed);
  if (state_->holds) gauges.heldPolls = static_cast<std::int64_t>(state_->holds->held());
  return gauges;
}

void Service::queueMaintenance() {
  if (state_->maintenanceQueued.exchange(true)) return;  // the last one is still queued
  maintenance([state = state_.get()] { state->maintenanceQueued = false; });
}

void Service::maintain() {
  waitForCompletion([this](std::function<void()> done) { maintenance(std::move(done)); });
}

// One unit of the writer: on SQLite it runs after every write queued before it (the lobby's
// keep-alive marks included), so it needs to wait for none of them.
void Service::maintenance(std::function<void()> ended) {
  ServiceState& state = *state_;
  const std::int64_t now = state.nowMs();
  const std::int64_t polledBefore = now - std::chrono::milliseconds(state.config.lobbyExpiry).count();
  // Once a minute it also drops the log-in failures, the sources of games and the results
  // between pairs that no longer count.
  const bool prune = now - state.lastPruneMs.load() >= kPruneEveryMs;
  state.store->write(
      [=](StoreTransaction& tx) {
        std::vector<std::int64_t> late = tx.gamesPastDeadline(now);
        std::vector<std::int64_t> stale = tx.lobbyGamesPolledBefore(polledBefore);
        if (late.empty() && stale.empty() && !prune) return;
        for (std::int64_t id : late) {
          auto g = tx.gameForUpdate(id);
          if (g) expire(tx, *g, now);
        }
        for (std::int64_t id : stale) {
          auto g = tx.gameForUpdate(id);
          if (g && g->status == GameStatus::Created && g->rematchOf == 0 && g->lastPollAt < polledBefore) {
            cancel(tx, *g, 0, now);
          }
        }
        if (prune) {
          tx.pruneLoginFailures(now - std::max(limits::kLoginFailureWindowMs, limits::kSourceFailureWindowMs));
          tx.pruneGameSources();
          tx.prunePairResults(now - limits::kPairWindowMs);
        }
        tx.commit();
      },
      [&state, prune, now, ended = std::move(ended)](std::exception_ptr error) {
        if (!error && prune) state.lastPruneMs = now;
        // A failure is tried again at the next call; the handlers apply the same limits to the
        // games they touch. A writer too far behind to take the unit is no failure of the
        // database.
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const StoreBusy&) {
          } catch (...) {
            state.storeErrors.fetch_add(1, std::memory_order_relaxed);
          }
        }
        ended();
      });
}

}  // namespace velmora::server
