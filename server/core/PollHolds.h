#pragma once
// The polls held until their game changes. A device polls "getGameData" again and again while
// it waits for its opponent; most of those polls would answer exactly what the device already
// has. The server remembers, per game and player, what it last answered (a digest of the
// body), and a poll whose answer would be the same waits here instead, without a thread or a
// database connection, until the game changes (the stores' after-commit hooks say so), the
// instance's view of it is lost, its time runs out, the server stops or its connection closes.
// Then the poll is run anew and answered.
//
// Time comes from the clock it is handed (steady milliseconds). The work it does (resuming
// the polls woken or due) is done by runDue(): a thread of its own calls it in the server
// (start()), and tests call it themselves on fake time. Every other operation only records
// what happened and returns at once, so the stores may call it from their hooks.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora::server {

// The connection's side of a held poll: the wire keeps it while the poll is out, and drops
// it (PollHolds::drop) when the client closes the connection. Its fields belong to PollHolds.
struct HoldTicket {
  std::uint64_t hold = 0;  // the hold it has now, 0 for none
  bool dropped = false;    // the connection has gone: it is never held again
};

class PollHolds {
 public:
  // Why a hold ends: its game changed (a commit of a write of it); the instance's view of the
  // game went (another instance is about to write it: the database has the truth); its time
  // ran out; the server stops; its connection closed.
  enum class Wake { changed, viewLost, timedOut, stopping, dropped };
  // Called once per hold, by runDue(), with why it ended.
  using Resume = std::function<void(Wake)>;
  using SteadyClock = std::function<std::int64_t()>;  // milliseconds, never going back

  struct Options {
    std::size_t maxHeld = 100'000;  // past it a poll is answered at once
    // Games whose answers are remembered at most; past it the memory starts over (the next
    // poll of each is answered at once).
    std::size_t maxGames = 500'000;
    // After the instance's view of a game was lost, another instance's write of it may still
    // be on its way to its commit, which nothing here would hear of: its polls are answered at
    // once for this long (the longest such a write waits for the view to go, and a margin).
    std::int64_t unsureAfterViewLossMs = 2'000;
  };

  PollHolds(Options options, SteadyClock clock);
  ~PollHolds();  // ends the thread; holds still waiting are resumed with Wake::stopping first
  PollHolds(const PollHolds&) = delete;
  PollHolds& operator=(const PollHolds&) = delete;

  // The steady clock's default, and a thread that runs runDue() whenever something is due.
  static SteadyClock steadyClock();
  void start();

  std::int64_t now() const { return clock_(); }

  // A count of the changes heard so far: taken before a poll reads its game, it tells hold()
  // whether the game changed after the read.
  std::uint64_t sequence() const;
  // True when the player was last answered digest for the game and the game has not changed
  // since sequence `seen`: the poll's answer is what the device already has.
  bool wouldHold(std::int64_t gameId, std::int64_t player, std::uint64_t digest, std::uint64_t seen) const;
  // The poll of game by player was answered with digest (forgotten when the game has ended).
  void answered(std::int64_t gameId, std::int64_t player, std::uint64_t digest, bool ended);

  // Holds the poll until deadline (on the clock) when wouldHold still says so, the bound and
  // the server's state allow it and the ticket has not been dropped; resume is then called
  // once, later, from runDue(). False otherwise (resume is not called).
  bool hold(const std::shared_ptr<HoldTicket>& ticket, std::int64_t gameId, std::int64_t player,
            std::uint64_t digest, std::uint64_t seen, std::int64_t deadline, Resume resume);

  // From the stores' hooks, any thread: these games changed (a batch writing them ended).
  void changed(std::span<const std::int64_t> games);
  // The instance's views of these games (all: of every game) went.
  void viewsLost(std::span<const std::int64_t> games, bool all);
  // The ticket's connection has gone: its hold (now or later) ends at once.
  void drop(const std::shared_ptr<HoldTicket>& ticket);
  // Every hold ends at once, and no poll is held any more.
  void stop();

  // Resumes the holds that were woken or whose deadline has passed; returns the next deadline
  // of those still held, if any. Never from a store's hook (resuming runs the poll anew).
  std::optional<std::int64_t> runDue();

  std::size_t held() const;

 private:
  struct Hold {
    std::int64_t gameId = 0;
    std::int64_t deadline = 0;
    std::weak_ptr<HoldTicket> ticket;
    Resume resume;
  };
  struct Answered {
    std::int64_t player = 0;
    std::uint64_t digest = 0;
  };
  struct GameEntry {
    std::uint64_t changedAt = 0;    // the sequence of its last change
    std::int64_t unsureUntil = 0;   // polls answered at once until then (a view lost)
    Answered answers[2];            // the last answer to each of its players
    std::vector<std::uint64_t> holds;
  };

  // With mutex_ held.
  GameEntry& entryLocked(std::int64_t gameId);
  bool wouldHoldLocked(std::int64_t gameId, std::int64_t player, std::uint64_t digest, std::uint64_t seen) const;
  // Takes the hold out and queues its resume for runDue().
  void wakeLocked(std::uint64_t id, Wake why);
  void wakeGameLocked(GameEntry& entry, Wake why);
  void run();

  const Options options_;
  const SteadyClock clock_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::uint64_t sequence_ = 1;
  std::uint64_t forgottenAt_ = 0;  // the sequence when the memory last started over
  std::int64_t allUnsureUntil_ = 0;
  bool stopping_ = false;
  bool exiting_ = false;
  bool nudged_ = false;  // a hold came: the thread looks at the deadlines again
  std::unordered_map<std::int64_t, GameEntry> games_;
  std::unordered_map<std::uint64_t, Hold> holds_;
  // Deadline -> hold; those of holds that have ended since are passed over when they come.
  std::multimap<std::int64_t, std::uint64_t> deadlines_;
  std::vector<std::pair<Resume, Wake>> ready_;  // woken, to be resumed by runDue()
  std::uint64_t nextHold_ = 1;
  std::thread thread_;
};

}  // namespace velmora::server
