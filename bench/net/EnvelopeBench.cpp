// What one online move costs the client before it reaches the wire: the JSON text of a
// "makeMovement" request (with its trace line) and its percent-encoding.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "net/HTTPClient.h"

namespace {

DataProtocol moveRequest() {
  DataProtocol p;
  p.command = "makeMovement";
  p.parameters["id_game"] = "1048576";
  p.parameters["id_player"] = "4711";
  p.parameters["nextPlayerId"] = "4712";
  p.parameters["turn"] = "5";
  p.parameters["xPosition"] = "2";
  p.parameters["yPosition"] = "1";
  return p;
}

// The trace goes to the debug log on every call; send it to /dev/null so the figure is the
// client's own work and not the terminal's.
void quietLog() {
  static const bool done = std::freopen("/dev/null", "w", stderr) != nullptr;
  (void)done;
}

void BM_CreateJsonAndUrlencode(benchmark::State& state) {
  quietLog();
  auto sender = HTTPClient::create();
  const DataProtocol protocol = moveRequest();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = sender->createJson(protocol);
    std::string encoded = urlencode(json);
    bytes += encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CreateJsonAndUrlencode);

void BM_Urlencode(benchmark::State& state) {
  quietLog();
  const std::string json = HTTPClient::create()->createJson(moveRequest());
  for (auto _ : state) {
    std::string encoded = urlencode(json);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_Urlencode);

}  // namespace
