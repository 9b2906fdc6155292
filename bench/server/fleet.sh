#!/usr/bin/env bash
# The fleet benchmark: the same polls and moves, in one run, against
#   1. one velmora-server on SQLite,
#   2. one velmora-server on PostgreSQL,
#   3. a fleet of 3 instances on PostgreSQL behind the front (scripts/fleet, HAProxy),
# and prints requests per second and p99 latency of each. Every configuration starts empty, is
# seeded through the real commands (velmora-bench-seed) and driven by wrk with the load
# benchmark's scripts (read.lua: "getGameData" over the running games; move.lua: legal
# "makeMovement" requests). PostgreSQL runs as it would in production (fsync and synchronous
# commit on), on a Unix socket, on this same machine, as do the front and wrk: the figures
# compare the configurations with one another, not with a real deployment.
#
#   bench/server/fleet.sh [BUILD_DIR]       BUILD_DIR defaults to build/release
#
# Settings (environment): DURATION (10s per run), CONNECTIONS (64), WRK_THREADS (4),
# SERVER_THREADS (4 per instance), READ_GAMES (1000), MOVE_GAMES (10000: enough that no run plays them all), INSTANCES (3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
seed_bin=${VELMORA_BENCH_SEED:-$build/bench/server/velmora-bench-seed}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-4}
server_threads=${SERVER_THREADS:-4}
read_games=${READ_GAMES:-1000}
move_games=${MOVE_GAMES:-10000}
instances=${INSTANCES:-3}

for tool in "$server_bin" "$seed_bin"; do
  [ -x "$tool" ] || { echo "fleet.sh: $tool is missing: build the release preset first" >&2; exit 2; }
done
for tool in wrk haproxy curl python3; do
  command -v "$tool" >/dev/null || { echo "fleet.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-fleet-bench-XXXXXX)
chmod 711 "$work"  # PostgreSQL runs as its own user (as root) and must pass through to its folder
server_pid=""
fleet_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$fleet_pid" ]; then kill -TERM "$fleet_pid" 2>/dev/null || true; wait "$fleet_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # up to 60 s
  for _ in $(seq 1 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# wrk output -> "RATE P99" (p99 in ms)
summarise() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rate = $2 }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.2f\n", rate, p99 }' "$1"
}

# Seeds the server at HOST PORT and measures it: NAME HOST PORT
measure() {
  local name=$1 host=$2 port=$3
  local dir="$work/$name"
  mkdir -p "$dir"
  echo "== $name: seeding $read_games games to read and $move_games to play"
  "$seed_bin" "$host" "$port" "$dir" "$read_games" "$move_games" "$server_threads"
  for run in read move; do
    echo "== $name: wrk $run, $connections connections, $duration"
    VELMORA_BENCH_DIR=$dir VELMORA_BENCH_WRK_THREADS=$wrk_threads \
      wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency --timeout 5s -s "$here/$run.lua" \
      "http://$host:$port" >"$dir/$run.txt"
    grep -E "Non-2xx|Socket errors|moves recorded|polls answered" "$dir/$run.txt" | sed 's/^/   /' || true
  done
}

start_server() {  # NAME DB [FLAGS...] -> server_pid, server_port
  local name=$1 db=$2
  shift 2
  "$server_bin" --listen 127.0.0.1:0 --db "$db" --secret-file "$work/$name.secret" --threads "$server_threads" \
    --opponent-timer-limit 1000000 "$@" >"$work/$name.log" 2>&1 &
  server_pid=$!
  wait_for grep -q "listening on" "$work/$name.log" || { cat "$work/$name.log"; exit 1; }
  server_port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/$name.log" | head -1 | sed 's/.*://')
}

stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# 1. One instance on SQLite.
start_server sqlite "$work/velmora.db"
measure sqlite 127.0.0.1 "$server_port"
stop_server

# The fleet brings its own PostgreSQL; the single PostgreSQL instance uses a database of its own
# on that same server, measured while the fleet's instances stand idle.
front_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VELMORA_SERVER_BIN="$server_bin" bash "$root/scripts/fleet" --instances "$instances" --listen "127.0.0.1:$front_port" \
  --data "$work/fleet" -- --threads "$server_threads" --opponent-timer-limit 1000000 >"$work/fleet.log" 2>&1 &
fleet_pid=$!
wait_for grep -q "fleet ready on" "$work/fleet.log" || { cat "$work/fleet.log"; exit 1; }
pg_socket="$work/fleet/postgres"
psql -X -q -h "$pg_socket" -U postgres -d postgres -c "CREATE DATABASE single" >/dev/null

# 2. One instance on PostgreSQL.
start_server postgres "postgresql:///single?host=$pg_socket&user=postgres"
measure postgres 127.0.0.1 "$server_port"
stop_server

# 3. The fleet behind the front.
measure fleet 127.0.0.1 "$front_port"

echo
echo "$(nproc) cores; each instance $server_threads threads; wrk $wrk_threads threads, $connections keep-alive connections, $duration per run"
printf '%-40s %14s %9s %14s %9s\n' "configuration" "getGameData/s" "p99 ms" "makeMovement/s" "p99 ms"
for name in sqlite postgres fleet; do
  read -r read_rate read_p99 < <(summarise "$work/$name/read.txt")
  read -r move_rate move_p99 < <(summarise "$work/$name/move.txt")
  case $name in
    sqlite) label="1 instance, SQLite" ;;
    postgres) label="1 instance, PostgreSQL" ;;
    fleet) label="$instances instances behind HAProxy, PostgreSQL" ;;
  esac
  printf '%-40s %14s %9s %14s %9s\n' "$label" "$read_rate" "$read_p99" "$move_rate" "$move_p99"
done
