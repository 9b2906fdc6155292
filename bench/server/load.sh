#!/usr/bin/env bash
# The server's load benchmark. Takes a built velmora-server (it builds nothing), starts it on a
# loopback port with a temporary database, seeds running games through the real commands, and
# measures with wrk the throughput and latency percentiles of "getGameData" over 1,000 running
# games and of "makeMovement"; then serves a static JSON file of the same size as a
# getGameData answer from nginx on another loopback port, measures it the same way as the
# ceiling, prints everything with the ratio, and stops what it started.
#
# Like with like: nginx gets as many worker processes as the server has threads, wrk the same
# threads, connections (kept alive on both) and duration, and nginx serves its file at the
# game's path, so that wrk sends it the very same getGameData requests through the same
# script; the body is the bytes of a real getGameData answer. Both answers' sizes are printed.
#
#   bench/server/load.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): DURATION (10s per run), CONNECTIONS (64), WRK_THREADS (4),
# SERVER_THREADS (the number of cores, the server's own default; nginx gets as many worker
# processes), READ_GAMES (1000), MOVE_GAMES (60000: enough for 50,000 moves/s over 10 s), SEED_THREADS (32:
# writes that wait together share a commit), SERVER_LOG_LEVEL (info, the production
# default: one line per request), SERVER_CPUS and WRK_CPUS (taskset lists, e.g. 0,1 and 2-5:
# the server and nginx run on the first, wrk and the seeding on the second; empty: no pinning).
# VELMORA_SERVER_BIN and VELMORA_BENCH_SEED override the two programs' paths.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
seed_bin=${VELMORA_BENCH_SEED:-$build/bench/server/velmora-bench-seed}
capacity_bin=${VELMORA_BENCH_CAPACITY:-$build/bench/server/velmora-bench-capacity}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-4}
server_threads=${SERVER_THREADS:-$(nproc)}
read_games=${READ_GAMES:-1000}
move_games=${MOVE_GAMES:-60000}
seed_threads=${SEED_THREADS:-32}
log_level=${SERVER_LOG_LEVEL:-info}
server_cpus=${SERVER_CPUS:-}
wrk_cpus=${WRK_CPUS:-}
# taskset execs the command, so a pinned program keeps the pid that $! reports.
server_pin=(); [ -n "$server_cpus" ] && server_pin=(taskset -c "$server_cpus")
wrk_pin=(); [ -n "$wrk_cpus" ] && wrk_pin=(taskset -c "$wrk_cpus")

for tool in "$server_bin" "$seed_bin"; do
  [ -x "$tool" ] || { echo "load.sh: $tool is missing: build the release preset first" >&2; exit 2; }
done
for tool in wrk nginx python3 curl; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-load-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user and read the static file from here
server_pid=""
nginx_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 30 s for a command to succeed.
wait_for() {
  for _ in $(seq 1 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# wrk output -> "RATE P50 P90 P99" (latencies in ms)
summarise() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rate = $2 }
    $1 == "50%" { p50 = ms($2) } $1 == "90%" { p90 = ms($2) } $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.2f %.2f %.2f\n", rate, p50, p90, p99 }' "$1"
}

run_wrk() {  # NAME URL [SCRIPT]
  local name=$1 url=$2 script=${3:-}
  local args=(-t"$wrk_threads" -c"$connections" -d"$duration" --latency --timeout 5s)
  [ -n "$script" ] && args+=(-s "$script")
  rm -f "$work"/ready-*
  VELMORA_BENCH_DIR=$work VELMORA_BENCH_WRK_THREADS=$wrk_threads "${wrk_pin[@]}" wrk "${args[@]}" "$url" >"$work/$name.txt"
}

echo "== velmora-server: $server_threads threads, a temporary database in $work"
"${server_pin[@]}" "$server_bin" --listen 127.0.0.1:0 --db "$work/velmora.db" --threads "$server_threads" \
  --opponent-timer-limit 1000000 --log-level "$log_level" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for grep -q "listening on" "$work/server.log" || { cat "$work/server.log"; exit 1; }
port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/server.log" | head -1 | sed 's/.*://')
base=http://127.0.0.1:$port

echo "== seeding $read_games running games to read and $move_games to play"
seed_started=$(date +%s.%N)
"${wrk_pin[@]}" "$seed_bin" 127.0.0.1 "$port" "$work" "$read_games" "$move_games" "$seed_threads"
echo "   seeding took $(python3 -c "print(f'{$(date +%s.%N) - $seed_started:.1f}')") s"

echo "== wrk: getGameData, $connections connections, $duration"
run_wrk read "$base" "$here/read.lua"
echo "== raw SQLite on the same disk: the ceilings of a move's durable write"
ceiling_line=""
if [ -x "$capacity_bin" ]; then
  ceiling_line=$("${server_pin[@]}" "$capacity_bin" ceiling "$work" 3)
fi
echo "== wrk: makeMovement, $connections connections, $duration"
run_wrk move "$base" "$here/move.lua"
moves_line=$(grep "moves recorded" "$work/move.txt" || true)

echo "== nginx: the same-sized static JSON file, $server_threads worker processes"
game_path=/QuorvixServer/hola.data
mkdir -p "$(dirname "$work/www$game_path")" "$work/nginx-temp"
cp "$work/sample.json" "$work/www$game_path"
chmod -R a+rX "$work/www"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes $server_threads;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { root $work/www; default_type application/json; }
  }
}
CONF
"${server_pin[@]}" nginx -p "$work" -c "$work/nginx.conf" -g "daemon off;" 2>>"$work/nginx-error.log" &
nginx_pid=$!
first_read=$(head -1 "$work/reads.txt")
wait_for curl -sf -o /dev/null "http://127.0.0.1:$nginx_port$first_read" || { cat "$work/nginx-error.log"; exit 1; }
run_wrk nginx "http://127.0.0.1:$nginx_port" "$here/read.lua"

# The whole answers (status line, header and body) to the same request.
server_answer=$(curl -sf -i "$base$first_read" | wc -c)
nginx_answer=$(curl -sf -i "http://127.0.0.1:$nginx_port$first_read" | wc -c)

read -r read_rate read_p50 read_p90 read_p99 < <(summarise "$work/read.txt")
read -r move_rate move_p50 move_p90 move_p99 < <(summarise "$work/move.txt")
read -r nginx_rate nginx_p50 nginx_p90 nginx_p99 < <(summarise "$work/nginx.txt")
for f in read move nginx; do
  if grep -q "Non-2xx" "$work/$f.txt"; then echo "   $f: $(grep Non-2xx "$work/$f.txt")"; fi
  if grep -q "Socket errors" "$work/$f.txt"; then echo "   $f: $(grep 'Socket errors' "$work/$f.txt")"; fi
done

echo
echo "answer body: $(wc -c <"$work/sample.json") bytes on both; whole answer: velmora-server $server_answer bytes, nginx $nginx_answer bytes"
echo "velmora-server: $server_threads threads, nginx: $server_threads workers; wrk: $wrk_threads threads, $connections keep-alive connections, $duration per run; $(nproc) cores"
printf '%-34s %12s %9s %9s %9s\n' "run" "requests/s" "p50 ms" "p90 ms" "p99 ms"
printf '%-34s %12s %9s %9s %9s\n' "velmora-server getGameData" "$read_rate" "$read_p50" "$read_p90" "$read_p99"
printf '%-34s %12s %9s %9s %9s\n' "velmora-server makeMovement" "$move_rate" "$move_p50" "$move_p90" "$move_p99"
printf '%-34s %12s %9s %9s %9s\n' "nginx static file (ceiling)" "$nginx_rate" "$nginx_p50" "$nginx_p90" "$nginx_p99"
[ -n "$moves_line" ] && echo "makeMovement: $moves_line"
[ -n "$ceiling_line" ] && echo "$ceiling_line"
for f in read nginx; do
  line=$(grep "polls answered" "$work/$f.txt" || true)
  [ -n "$line" ] && echo "$f: $line"
done
echo "getGameData / nginx: $(python3 -c "print(f'{$read_rate / $nginx_rate:.2f}')")"
echo "makeMovement / nginx: $(python3 -c "print(f'{$move_rate / $nginx_rate:.2f}')")"
