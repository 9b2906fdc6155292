#!/usr/bin/env bash
# The server's capacity in online matches: for each N in MATCHES, starts the built server (on
# SERVER_CPUS) on a fresh database with 2N players, has velmora-bench-capacity (on GEN_CPUS)
# play N concurrent matches the way the game client plays them (see CapacityBench.cpp), and
# prints requests/s, p50/p99 latency, errors, the server's CPU, its resident memory and the
# database's size; then the largest N whose p99 stayed under 50 ms with no errors.
#
#   bench/server/capacity.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): MATCHES ("10000 25000 50000 100000"), DURATION (20 s measured),
# WARMUP (15 s: every match is under way), SERVER_THREADS (2), SERVER_CPUS (0,1), GEN_CPUS
# (2-7), GEN_THREADS (6), CONNECTIONS (1024 keep-alive connections shared by all the simulated
# devices), SERVER_LOG_LEVEL (info, one line per request, as in production).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
bench_bin=${VELMORA_BENCH_CAPACITY:-$build/bench/server/velmora-bench-capacity}
matches_list=${MATCHES:-"10000 25000 50000 100000"}
duration=${DURATION:-20}
warmup=${WARMUP:-15}
server_threads=${SERVER_THREADS:-2}
server_cpus=${SERVER_CPUS:-0,1}
gen_cpus=${GEN_CPUS:-2-7}
gen_threads=${GEN_THREADS:-6}
connections=${CONNECTIONS:-1024}
log_level=${SERVER_LOG_LEVEL:-info}

for tool in "$server_bin" "$bench_bin"; do
  [ -x "$tool" ] || { echo "capacity.sh: $tool is missing: build the release preset first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-capacity-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

best=0
echo "== velmora-server: $server_threads threads on cores $server_cpus; generator: $gen_threads threads on cores $gen_cpus, $connections connections"
for n in $matches_list; do
  rm -rf "$work/run"
  mkdir -p "$work/run"
  "$bench_bin" seed "$work/run/velmora.db" "$work/run/velmora.secret" $((2 * n)) >/dev/null
  taskset -c "$server_cpus" "$server_bin" --listen 127.0.0.1:0 --db "$work/run/velmora.db" \
    --secret-file "$work/run/velmora.secret" --threads "$server_threads" --log-level "$log_level" \
    >"$work/run/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do grep -q "listening on" "$work/run/server.log" && break; sleep 0.1; done
  port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/run/server.log" | head -1 | sed 's/.*://')
  [ -n "$port" ] || { cat "$work/run/server.log"; exit 1; }
  result=$(taskset -c "$gen_cpus" "$bench_bin" run 127.0.0.1 "$port" "$work/run/velmora.secret" "$n" \
    "$duration" "$warmup" "$gen_threads" "$connections" "$server_pid")
  rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status")
  kill -TERM "$server_pid"; wait "$server_pid" || true; server_pid=""
  db_mb=$(du -cm "$work/run/velmora.db"* | tail -1 | cut -f1)
  echo "$result"
  echo "  server RSS ${rss} MB with $n live games; database and its log ${db_mb} MB ($((2 * n)) players)"
  p99=$(echo "$result" | head -1 | sed 's/.*p99 \([0-9.]*\) ms.*/\1/')
  errors=$(echo "$result" | head -1 | sed 's/.*errors \([0-9]*\).*/\1/')
  if python3 -c "import sys; sys.exit(0 if $p99 < 50 and $errors == 0 else 1)"; then best=$n; fi
done
echo "largest N with p99 under 50 ms and no errors: $best matches"
