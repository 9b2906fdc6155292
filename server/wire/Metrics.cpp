#include "server/wire/Metrics.h"

#include <cstdio>

namespace velmora::server::wire {

namespace {
constexpr std::string_view kUnknown = "unknown";

void appendNumber(std::string& out, double value) {
  char text[48];
  // Nine significant digits without trailing zeros: 0.00025 prints as "0.00025" and 1.0 as "1", so
  // the bucket labels stay short and the same on each scrape.
  std::snprintf(text, sizeof text, "%.9g", value);
  out += text;
}

void appendCount(std::string& out, std::uint64_t value) { out += std::to_string(value); }
}  // namespace

Metrics::Metrics() : shards_(std::make_unique<Shard[]>(kShards)) {}

Metrics::~Metrics() = default;

Metrics::Shard& Metrics::shard() {
  // Threads take shards in turn as they first count something; with no more worker threads
  // than shards, no two share one.
  static std::atomic<std::size_t> nextShard{0};
  // The index belongs to the thread, not to the object. A 17th thread gets 16 % 16 = 0 and shares
  // shard 0 with the first; the counts stay right because the cells are atomic, only the cache
  // line is contended.
  thread_local const std::size_t mine = nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shards_[mine];
}

std::size_t Metrics::commandSlot(std::string_view command) {
  const std::span<const CommandRow> table = commandTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == command) return i;
  }
  return kCommandCount;
}

std::string_view Metrics::slotName(std::size_t slot) {
  if (slot < kCommandCount) return commandTable()[slot].name;
  return kUnknown;
}

// The view points at static text, so it may be kept after the request's own strings are gone.
std::string_view Metrics::commandLabel(std::string_view command) { return slotName(commandSlot(command)); }

void Metrics::recordCommand(std::string_view command, Outcome outcome, std::chrono::nanoseconds latency) {
  std::size_t slot = commandSlot(command);
  Shard& mine = shard();
  mine.requests[slot][static_cast<std::size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
  Histogram& histogram = mine.latency[slot];
  double seconds = std::chrono::duration<double>(latency).count();
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    // Buckets are stored non-cumulatively and summed when rendered.
    if (seconds <= kLatencyBuckets[i]) {
      histogram.buckets[i].fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  histogram.count.fetch_add(1, std::memory_order_relaxed);
  histogram.sumNanos.fetch_add(static_cast<std::uint64_t>(latency.count() > 0 ? latency.count() : 0),
                               std::memory_order_relaxed);
}

void Metrics::recordStatus(int status) {
  // The status is the array index itself, so this range check also keeps the access in bounds;
  // anything outside 100 to 599 is not counted.
  if (status >= 100 && status < static_cast<int>(kStatusSlots)) {
    shard().statuses[static_cast<std::size_t>(status)].fetch_add(1, std::memory_order_relaxed);
  }
}

void Metrics::recordOverload(std::string_view queue) {
  for (std::size_t i = 0; i < kQueues.size(); ++i) {
    // A name missing from kQueues is dropped, as there is no fallback slot here.
    if (kQueues[i] == queue) shard().overloads[i].fetch_add(1, std::memory_order_relaxed);
  }
}

std::string Metrics::render(const Gauges& gauges, bool storeHealthy) const {
  auto sum = [this](auto read) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kShards; ++i) total += read(shards_[i]);
    return total;
  };
  std::string out;
  out.reserve(16384);

  out += "# HELP velmora_requests_total Game requests by command and outcome.\n";
  out += "# TYPE velmora_requests_total counter\n";
  for (std::size_t slot = 0; slot < kCommandSlots; ++slot) {
    for (std::size_t outcome = 0; outcome < kOutcomeCount; ++outcome) {
      std::uint64_t value = sum([&](const Shard& s) { return s.requests[slot][outcome].load(std::memory_order_relaxed); });
      // Every command's "ok" series is always present so that rates start from zero.
      if (value == 0 && outcome != 0) continue;
      out += "velmora_requests_total{command=\"";
      out += slotName(slot);
      out += "\",outcome=\"";
      out += outcomeName(static_cast<Outcome>(outcome));
      out += "\"} ";
      appendCount(out, value);
      out += '\n';
    }
  }

  out += "# HELP velmora_request_duration_seconds Time spent answering game requests, by command.\n";
  out += "# TYPE velmora_request_duration_seconds histogram\n";
  for (std::size_t slot = 0; slot < kCommandSlots; ++slot) {
    auto histogram = [&](auto read) { return sum([&](const Shard& s) { return read(s.latency[slot]); }); };
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
      cumulative += histogram([i](const Histogram& h) { return h.buckets[i].load(std::memory_order_relaxed); });
      out += "velmora_request_duration_seconds_bucket{command=\"";
      out += slotName(slot);
      out += "\",le=\"";
      appendNumber(out, kLatencyBuckets[i]);
      out += "\"} ";
      appendCount(out, cumulative);
      out += '\n';
    }
    std::uint64_t count = histogram([](const Histogram& h) { return h.count.load(std::memory_order_relaxed); });
    out += "velmora_request_duration_seconds_bucket{command=\"";
    out += slotName(slot);
    out += "\",le=\"+Inf\"} ";
    appendCount(out, count);
    out += "\nvelmora_request_duration_seconds_sum{command=\"";
    out += slotName(slot);
    out += "\"} ";
    appendNumber(out, static_cast<double>(histogram([](const Histogram& h) {
                   return h.sumNanos.load(std::memory_order_relaxed);
                 })) / 1e9);
    out += "\nvelmora_request_duration_seconds_count{command=\"";
    out += slotName(slot);
    out += "\"} ";
    appendCount(out, count);
    out += '\n';
  }

  out += "# HELP velmora_http_responses_total HTTP answers on every route, by status code.\n";
  out += "# TYPE velmora_http_responses_total counter\n";
  for (std::size_t status = 100; status < kStatusSlots; ++status) {
    std::uint64_t value = sum([&](const Shard& s) { return s.statuses[status].load(std::memory_order_relaxed); });
    if (value == 0) continue;
    out += "velmora_http_responses_total{code=\"";
    out += std::to_string(status);
    out += "\"} ";
    appendCount(out, value);
    out += '\n';
  }

  auto gauge = [&out](std::string_view name, std::string_view help, std::int64_t value) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
    out += name;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
  };
  gauge("velmora_open_games", "Games waiting in the lobby for a second player.", gauges.openGames);
  gauge("velmora_running_games", "Games being played.", gauges.runningGames);
  gauge("velmora_players", "Registered players.", gauges.players);
  gauge("velmora_store_up", "1 when the store answers, else 0.", storeHealthy ? 1 : 0);
  gauge("velmora_held_polls", "Polls waiting for their game to change.", gauges.heldPolls);
  out +=
      "# HELP velmora_store_errors_total Failures of the database (unreachable, refused "
      "statements).\n";
  out += "# TYPE velmora_store_errors_total counter\nvelmora_store_errors_total ";
  appendCount(out, gauges.storeErrors);
  out += '\n';
  out +=
      "# HELP velmora_overloaded_total Requests answered 503 at once because a queue had held "
      "requests for longer than its bound, by queue.\n";
  out += "# TYPE velmora_overloaded_total counter\n";
  for (std::size_t q = 0; q < kQueues.size(); ++q) {
    out += "velmora_overloaded_total{queue=\"";
    out += kQueues[q];
    out += "\"} ";
    appendCount(out, sum([q](const Shard& s) { return s.overloads[q].load(std::memory_order_relaxed); }));
    out += '\n';
  }
  out +=
      "# HELP velmora_writer_wait_seconds How long a write handed to the database writer now "
      "would wait for it to start; writes are refused past 0.5.\n";
  out += "# TYPE velmora_writer_wait_seconds gauge\nvelmora_writer_wait_seconds ";
  appendNumber(out, gauges.writerWaitSeconds);
  out += '\n';
  if (gauges.hasPool) {
    gauge("velmora_db_pool_size", "The most database connections this instance opens.",
          gauges.poolSize);
    gauge("velmora_db_pool_open", "Database connections open, in use or idle.", gauges.poolOpen);
    gauge("velmora_db_pool_in_use", "Database connections lent to a request.", gauges.poolInUse);
    gauge("velmora_db_pool_waiting", "Requests waiting for a database connection.",
          gauges.poolWaiting);
  }
  return out;
}

}  // namespace velmora::server::wire
