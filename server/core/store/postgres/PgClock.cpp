#include "server/core/store/postgres/PgClock.h"

#include <chrono>

#include "server/core/store/postgres/PgConnection.h"

namespace velmora::server {

namespace {

constexpr std::int64_t kRefreshMs = 5000;

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::int64_t systemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void PgClock::measure(PgConnection& connection) {
  const std::int64_t before = systemMs();
  PgResult q = connection.run("SELECT " VELMORA_PG_NOW);
  const std::int64_t after = systemMs();
  if (q.rows() == 0) return;
  offsetMs_ = q.int64(0, 0) - (before + after) / 2;
  measuredAt_ = steadyMs();
}

void PgClock::refresh(PgConnection& connection) {
  std::int64_t measured = measuredAt_.load();
  if (steadyMs() - measured > kRefreshMs && measuredAt_.compare_exchange_strong(measured, steadyMs())) {
    try {
      measure(connection);
    } catch (const StoreError&) {
      // The caller's own first statement finds out what is wrong.
    }
  }
}

std::int64_t PgClock::nowMs() const { return systemMs() + offsetMs_.load(); }

}  // namespace velmora::server
