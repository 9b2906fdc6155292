#!/usr/bin/env bash
# The log-in flood benchmark: how much a flood of log-ins slows a cheap read for everyone else.
# It starts the built velmora-server with a temporary database, then measures with wrk the
# latency of "getDefinitions4OnlineMode" (answered from memory) alone, and while other
# connections send a flood of "logIn" requests (each spends an argon2id hash) with the command
# name spelled plainly, with percent-encoded letters and with JSON \u escapes. The three
# spellings are one command once decoded, so the read's latency should not depend on them: a
# spelling that ran its hash on an event loop would hold up every connection of that loop.
#
#   bench/server/flood.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): DURATION (10s per run), SERVER_THREADS (2), FLOOD_CONNECTIONS (8),
# READ_CONNECTIONS (4), SERVER_CPUS (0,1), FLOOD_CPUS (2,3), READ_CPUS (4,5) (taskset lists; an
# empty one: no pinning). VELMORA_SERVER_BIN overrides the server's path.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
duration=${DURATION:-10s}
server_threads=${SERVER_THREADS:-2}
flood_connections=${FLOOD_CONNECTIONS:-8}
read_connections=${READ_CONNECTIONS:-4}
server_cpus=${SERVER_CPUS-0,1}
flood_cpus=${FLOOD_CPUS-2,3}
read_cpus=${READ_CPUS-4,5}
pin() { if [ -n "$1" ]; then echo taskset -c "$1"; fi; }

[ -x "$server_bin" ] || { echo "flood.sh: $server_bin is missing: build the release preset first" >&2; exit 2; }
command -v wrk >/dev/null || { echo "flood.sh: wrk is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/velmora-flood-XXXXXX)
server_pid=""
flood_pid=""
cleanup() {
  if [ -n "$flood_pid" ]; then kill "$flood_pid" 2>/dev/null || true; wait "$flood_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

$(pin "$server_cpus") "$server_bin" --listen 127.0.0.1:0 --db "$work/velmora.db" --threads "$server_threads" \
  --log-level warn >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do grep -q "listening on" "$work/server.log" && break; sleep 0.1; done
port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/server.log" | head -1 | sed 's/.*://')
[ -n "$port" ] || { cat "$work/server.log"; exit 1; }
base=http://127.0.0.1:$port
read_target='/QuorvixServer/hola.data?params=%7B%22command%22%3A%22getDefinitions4OnlineMode%22%2C%22parameters%22%3A%7B%7D%7D'

# wrk output -> "RATE P50 P99" (latencies in ms)
summarise() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rate = $2 }
    $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.2f %.2f\n", rate, p50, p99 }' "$1"
}

read_run() {  # NAME
  $(pin "$read_cpus") wrk -t1 -c"$read_connections" -d"$duration" --latency --timeout 5s "$base$read_target" >"$work/$1.txt"
}

echo "== velmora-server: $server_threads threads on cpus ${server_cpus:-any}; reads from $read_connections connections, floods from $flood_connections, $duration each"
read_run alone
results=("no flood|$(summarise "$work/alone.txt")|-")
for spelling in plain percent json; do
  VELMORA_FLOOD_SPELLING=$spelling $(pin "$flood_cpus") wrk -t2 -c"$flood_connections" -d"$((${duration%s} + 4))s" \
    --timeout 10s -s "$here/flood.lua" "$base" >"$work/flood-$spelling.txt" &
  flood_pid=$!
  sleep 2  # the flood is under way before the reads start
  read_run "$spelling"
  wait "$flood_pid" || true
  flood_pid=""
  flood_rate=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' "$work/flood-$spelling.txt")
  results+=("log-in flood, $spelling|$(summarise "$work/$spelling.txt")|$flood_rate")
done

echo
printf '%-26s %12s %9s %9s %14s\n' "getDefinitions4OnlineMode" "requests/s" "p50 ms" "p99 ms" "log-ins/s"
for row in "${results[@]}"; do
  IFS='|' read -r name figures flood <<<"$row"
  read -r rate p50 p99 <<<"$figures"
  printf '%-26s %12s %9s %9s %14s\n' "$name" "$rate" "$p50" "$p99" "$flood"
done
