#!/usr/bin/env bash
# The server's capacity benchmark: how many online matches one velmora-server on 2 cores carries
# while every request is answered within 50 ms at the 99th percentile and none fails. Takes a
# built server (it builds nothing). Writes the players of the largest step straight into a
# template database once ("velmora-bench-capacity seed": no argon2id per player), then for each
# step N starts the server pinned to SERVER_CPUS on a fresh copy of that database and lets
# velmora-bench-capacity, pinned to other cores, play N matches the way the client plays them
# (see CapacityBench.cpp); it prints each step's figures (per command and for the writes together, the server's CPU, its
# resident memory at the end of the window and the database's size), and at the end the largest
# N that passed. The steps go up until one fails, then halve the gap to the last good one BISECT times.
#
#   bench/server/capacity.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): STEPS ("1000 2000 5000 10000 20000 50000 100000"), BISECT (2),
# P99_LIMIT_MS (50), SERVER_CPUS (0,1), SERVER_THREADS (2), GENERATOR_CPUS (2-5),
# GENERATOR_THREADS (4), CONNECTIONS (4096 in all, kept alive, shared by the devices),
# RAMP (20 s over which the matches start, about one match), WARMUP (25 s), MEASURE (15 s),
# SERVER_LOG_LEVEL (info, the production default; the log goes to /dev/null unless SERVER_LOG
# names a file), SERVER_FLAGS (more flags for the server, e.g. "--poll-cache on").
# VELMORA_SERVER_BIN and VELMORA_BENCH_CAPACITY override the two programs' paths.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
bench_bin=${VELMORA_BENCH_CAPACITY:-$build/bench/server/velmora-bench-capacity}
steps=${STEPS:-1000 2000 5000 10000 20000 50000 100000}
bisect=${BISECT:-2}
limit=${P99_LIMIT_MS:-50}
server_cpus=${SERVER_CPUS:-0,1}
server_threads=${SERVER_THREADS:-2}
generator_cpus=${GENERATOR_CPUS:-2-5}
generator_threads=${GENERATOR_THREADS:-4}
connections=${CONNECTIONS:-4096}
ramp=${RAMP:-20}
warmup=${WARMUP:-25}
measure=${MEASURE:-15}
log_level=${SERVER_LOG_LEVEL:-info}
server_log=${SERVER_LOG:-/dev/null}
read -r -a server_flags <<<"${SERVER_FLAGS:-}"

for tool in "$server_bin" "$bench_bin"; do
  [ -x "$tool" ] || { echo "capacity.sh: $tool is missing: build the release preset first" >&2; exit 2; }
done
for tool in taskset python3 curl; do
  command -v "$tool" >/dev/null || { echo "capacity.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-capacity-XXXXXX)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

largest=0
for n in $steps; do [ "$n" -gt "$largest" ] && largest=$n; done
echo "== seeding $((largest * 2)) players into a template database"
seed_started=$(date +%s.%N)
"$bench_bin" seed "$work/template.db" "$work/secret" $((largest * 2)) "$work/players.txt"
echo "   seeding took $(python3 -c "print(f'{$(date +%s.%N) - $seed_started:.1f}')") s"

# run_step N: prints the step's figures and sets p99 and errors.
run_step() {
  local n=$1
  rm -f "$work"/step.db*
  cp "$work/template.db" "$work/step.db"
  [ -f "$work/template.db-wal" ] && cp "$work/template.db-wal" "$work/step.db-wal"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  taskset -c "$server_cpus" "$server_bin" --listen "127.0.0.1:$port" --db "$work/step.db" \
    --secret-file "$work/secret" --threads "$server_threads" --log-level "$log_level" \
    ${server_flags[@]+"${server_flags[@]}"} 2>>"$server_log" &
  server_pid=$!
  for _ in $(seq 1 300); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/healthz" && break
    kill -0 "$server_pid" 2>/dev/null || { echo "capacity.sh: the server did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo
  echo "== $n matches"
  taskset -c "$generator_cpus" "$bench_bin" run 127.0.0.1 "$port" "$work/players.txt" "$n" \
    threads="$generator_threads" connections="$connections" ramp="$ramp" warmup="$warmup" \
    measure="$measure" server_pid="$server_pid" | tee "$work/step.txt"
  local rss db_mb
  rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status")
  stop_server
  db_mb=$(du -cm "$work"/step.db* | tail -1 | cut -f1)
  echo "server RSS $rss MB at the end; database and its log $db_mb MB ($((largest * 2)) players, $((n * 2)) playing)"
  sed -n 's/^result .*rate=\([0-9]*\) .*p99_ms=\([0-9.]*\) errors=\([0-9]*\) server_cores=\([0-9.]*\).*/\2 \3 \1 \4/p' \
    "$work/step.txt" >"$work/last"
  read -r p99 errors rate cores <"$work/last"
  local writes
  writes=$(sed -n 's/^result .*writes_p50_ms=\([0-9.]*\) writes_p99_ms=\([0-9.]*\).*/\1 \2/p' "$work/step.txt")
  echo "$n $rate $p99 $errors $cores $rss ${writes:-- -}" >>"$work/summary"
}

passes() {  # P99 ERRORS
  python3 -c "import sys; sys.exit(0 if float('$1') < $limit and int('$2') == 0 else 1)"
}

echo "== velmora-server: $server_threads threads on cores $server_cpus; generator: $generator_threads threads on cores $generator_cpus, $connections connections"
good=0
bad=0
for n in $steps; do
  run_step "$n"
  if passes "$p99" "$errors"; then good=$n; else bad=$n; break; fi
done
if [ "$bad" -gt 0 ]; then
  for _ in $(seq 1 "$bisect"); do
    mid=$(((good + bad) / 2))
    [ "$mid" -le "$good" ] || [ "$mid" -ge "$bad" ] && break
    run_step "$mid"
    if passes "$p99" "$errors"; then good=$mid; else bad=$mid; fi
  done
fi

echo
echo "velmora-server: $server_threads threads on cores $server_cpus${SERVER_FLAGS:+, flags $SERVER_FLAGS}; generator: $generator_threads threads on cores $generator_cpus, $connections keep-alive connections; ${measure} s windows"
printf '%-10s %12s %9s %8s %13s %14s %12s %14s %14s\n' "matches" "requests/s" "p99 ms" "errors" "server cores" \
  "CPU us/request" "server MB" "writes p50 ms" "writes p99 ms"
sort -n "$work/summary" | while read -r n rate p99 errors cores rss writes50 writes99; do
  # The server's CPU per request: its cores over the requests a second.
  per=$(python3 -c "print(f'{$cores / $rate * 1e6:.0f}' if $rate > 0 else '-')")
  printf '%-10s %12s %9s %8s %13s %14s %12s %14s %14s\n' "$n" "$rate" "$p99" "$errors" "$cores" "$per" "$rss" \
    "$writes50" "$writes99"
done
if [ "$good" -gt 0 ]; then
  failed=""
  [ "$bad" -gt 0 ] && failed=" ($bad failed)"
  echo "largest number of matches with p99 under $limit ms and no errors: $good$failed"
else
  echo "largest number of matches with p99 under $limit ms and no errors: none of the steps (the first, ${steps%% *}, failed)"
fi
