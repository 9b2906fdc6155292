#pragma once
// The PostgreSQL store's estimate of the database's clock, which decides every time-based rule
// of a fleet: this machine's clock corrected by its offset from the database's, measured on
// every new connection and refreshed every few seconds on an idle one. The view leases do not
// use it (see ViewLeases): they compare lease ends with the time only inside SQL
// (VELMORA_PG_NOW). Thread-safe.

#include <atomic>
#include <cstdint>

namespace velmora::server {

class PgConnection;

// The database's now, in milliseconds since the Unix epoch, inside a statement.
#define VELMORA_PG_NOW "(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::bigint"

class PgClock {
 public:
  // Measures the offset on connection (a new one).
  void measure(PgConnection& connection);
  // Measures it again on an idle connection lent by the pool, when the last measurement is a
  // few seconds old; one caller at a time does. A failure is left to the caller's own first
  // statement to find.
  void refresh(PgConnection& connection);
  // Milliseconds since the Unix epoch on the database's clock.
  std::int64_t nowMs() const;

 private:
  std::atomic<std::int64_t> offsetMs_{0};
  std::atomic<std::int64_t> measuredAt_{0};  // steady-clock milliseconds
};

}  // namespace velmora::server
