#pragma once
// The server's counters for /metrics, in the Prometheus text format: game requests by command
// and outcome, their latency per command, HTTP answers by status, and the game gauges that the
// rules report. Every label value comes from a fixed list, so no request can grow the set of
// series: an unknown command is counted as "unknown". Updated from every worker thread without
// locks: each thread counts in one of a few shards of its own, so that the threads do not take
// turns at the same cache lines once per request; a scrape adds the shards up.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/CommandTable.h"
#include "server/core/Service.h"

namespace velmora::server::wire {

class Metrics {
 public:
  // The queues whose bound refuses a request at once (503 with Retry-After).
  static constexpr std::array<std::string_view, 3> kQueues = {"writer", "hashing", "database pool"};
  static constexpr std::array<double, 13> kLatencyBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                             0.025,  0.05,    0.1,    0.25,  0.5,    1.0};

  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The label a command name is counted under: itself when it is one of the game's commands,
  // else "unknown".
  static std::string_view commandLabel(std::string_view command);

  void recordCommand(std::string_view command, Outcome outcome, std::chrono::nanoseconds latency);
  void recordStatus(int status);
  // A request refused because the named queue (one of kQueues) was over its bound.
  void recordOverload(std::string_view queue);

  std::string render(const Gauges& gauges, bool storeHealthy) const;

 private:
  // One slot per row of the command table, in its order, and one for "unknown".
  static constexpr std::size_t kCommandSlots = kCommandCount + 1;
  static std::size_t commandSlot(std::string_view command);
  static std::string_view slotName(std::size_t slot);

  struct Histogram {
    std::array<std::atomic<std::uint64_t>, kLatencyBuckets.size()> buckets{};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> sumNanos{0};
  };

  static constexpr std::size_t kStatusSlots = 600;
  struct alignas(64) Shard {
    std::array<std::array<std::atomic<std::uint64_t>, kOutcomeCount>, kCommandSlots> requests{};
    std::array<Histogram, kCommandSlots> latency{};
    std::array<std::atomic<std::uint64_t>, kStatusSlots> statuses{};
    std::array<std::atomic<std::uint64_t>, kQueues.size()> overloads{};
  };
  static constexpr std::size_t kShards = 16;
  // The calling thread's shard.
  Shard& shard();

  std::unique_ptr<Shard[]> shards_;
};

}  // namespace velmora::server::wire
