#pragma once
// The PostgreSQL store's keep-alive marks (a lobby game's last poll, written without the poll
// waiting for it) and the units that must come after them. A mark goes to its game's writer,
// behind the game's own units. A unit of no one game (the lobby read in the writers' turn, a
// creation, the timed rules) may read what the marks handed over before it write, so it is held
// back until they have ended. That wait is the first part of its queue, bounded with the rest:
// the unit is refused at once when it would wait past the bound there or at the writer it will
// go to, and its wait counts from its hand-over on, in the writers' estimate too. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

#include "server/core/Store.h"

namespace velmora::server {

class PgWriters;

class PgKeepAlive {
 public:
  using Unit = std::function<void(StoreTransaction&)>;
  using Done = std::function<void(std::exception_ptr)>;
  // The writers outlive this.
  explicit PgKeepAlive(PgWriters& writers) : writers_(writers) {}

  // Hands a unit to the writers: one of a game (gameId not 0) at once; one of no one game once
  // the marks handed over before it have ended.
  void write(std::int64_t gameId, Unit unit, Done done);
  // Hands over the mark of a poll at `at` of a game whose stored mark is `stored`.
  void mark(std::int64_t gameId, std::int64_t at, std::int64_t stored);
  // True when a mark not yet ended is for a game whose stored mark is older than storedBefore.
  bool pending(std::int64_t storedBefore);
  // How long a unit of no one game handed over now would wait before a writer takes it.
  std::chrono::nanoseconds wait();

 private:
  // A keep-alive mark has been committed or lost: the units that waited for it go on.
  void ended(std::uint64_t seq);
  // With mutex_ held: how long a unit of no one game handed over now would wait before a writer
  // takes it, as the writers' own estimate goes (the oldest unit still held back, or the oldest
  // mark it would wait for; nothing once none is pending).
  std::chrono::nanoseconds waitLocked(std::chrono::steady_clock::time_point now) const;

  // The marks not yet committed, by order handed over: the stored mark and when it was handed over.
  struct PendingMark {
    std::int64_t stored;
    std::chrono::steady_clock::time_point at;
  };
  // A unit of no one game handed over after some marks, which waits for those to end.
  struct Deferred {
    std::uint64_t afterMark;
    std::size_t writer;  // the writer it goes to, chosen when it was handed over
    std::chrono::steady_clock::time_point at;  // when it was handed over
    Unit unit;
    Done done;
  };

  PgWriters& writers_;
  std::mutex mutex_;
  std::uint64_t markSeq_ = 0;
  std::map<std::uint64_t, PendingMark> pendingMarks_;
  std::deque<Deferred> deferred_;
};

}  // namespace velmora::server
