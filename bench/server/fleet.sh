#!/usr/bin/env bash
# The fleet benchmark: in one run, every part pinned to cores of its own, the same polls and
# moves against
#   1. one velmora-server on SQLite,
#   2. one velmora-server on PostgreSQL,
#   3. a fleet of 3 instances on PostgreSQL behind the front (scripts/fleet: HAProxy with
#      deploy/haproxy.cfg, each game's requests to its owner),
# then pgbench -S (read-only) and -N (durable writes) with 64 clients on the same PostgreSQL,
# and the same front in front of 3 nginx serving a poll's bytes (the front's own ceiling; and
# again routed round robin, without reading the game id, for what the routing costs). It
# prints polls/s, acknowledged moves/s and p99 of each, and their ratios.
#
# Every configuration starts empty, is seeded through the real commands (velmora-bench-seed)
# and driven by wrk with the load benchmark's scripts (read.lua: "getGameData" over running
# games; move.lua: legal "makeMovement" requests, of which only the recorded ones count).
# PostgreSQL runs as in production (fsync and synchronous commit on), on a Unix socket.
#
#   bench/server/fleet.sh [BUILD_DIR]       BUILD_DIR defaults to build/release
#
# Settings (environment): DURATION (10s per run), CONNECTIONS (64), WRK_THREADS (4),
# SERVER_THREADS (2 per instance; also each nginx's workers), READ_GAMES (1000), MOVE_GAMES
# (60000 on PostgreSQL) and SQLITE_MOVE_GAMES (60000): enough that no run plays them all (a run
# that does is flagged), PGBENCH_CLIENTS (64), PGBENCH_SCALE (10), and the
# cores (taskset lists): DB_CPUS (0-2), INSTANCE_CPUS ("3-4 5-6 7-8", one list per instance; the
# single instances and the nginx use them too), FRONT_CPUS (9-10), WRK_CPUS (11-14: wrk,
# pgbench and the seeding). DB_SETTINGS gives the fleet's PostgreSQL (which the single instance on
# PostgreSQL shares) further settings, NAME=VALUE words (e.g. "commit_delay=200"); DB_STATEMENTS=K
# loads pg_stat_statements and prints the K statements that took most of PostgreSQL's time
# during the fleet's moves. During the fleet's moves it also prints the CPU of every part (each
# instance, the front, PostgreSQL with its back ends, wrk) and what PostgreSQL did (commits, log
# syncs and bytes, a second). FLEET_FLAGS: further velmora-server flags for the fleet's instances
# only (e.g. "--db-writers 4"). FLEET_ONLY=1 runs only the fleet and its front's ceiling (no
# SQLite, no single instance on PostgreSQL, no pgbench, no round robin), for comparing the
# fleet's own settings in short runs; the rows left out print 0.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
seed_bin=${VELMORA_BENCH_SEED:-$build/bench/server/velmora-bench-seed}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-4}
server_threads=${SERVER_THREADS:-2}
read_games=${READ_GAMES:-1000}
move_games=${MOVE_GAMES:-60000}
sqlite_move_games=${SQLITE_MOVE_GAMES:-60000}
pgbench_clients=${PGBENCH_CLIENTS:-64}
pgbench_scale=${PGBENCH_SCALE:-10}
db_cpus=${DB_CPUS:-0-2}
read -r -a instance_cpus <<<"${INSTANCE_CPUS:-3-4 5-6 7-8}"
front_cpus=${FRONT_CPUS:-9-10}
wrk_cpus=${WRK_CPUS:-11-14}
db_settings=${DB_SETTINGS:-}
db_statements=${DB_STATEMENTS:-0}
read -r -a fleet_flags <<<"${FLEET_FLAGS:-}"
fleet_only=${FLEET_ONLY:-0}
[ "$db_statements" -gt 0 ] && db_settings="$db_settings shared_preload_libraries=pg_stat_statements"
instances=${#instance_cpus[@]}

for tool in "$server_bin" "$seed_bin"; do
  [ -x "$tool" ] || { echo "fleet.sh: $tool is missing: build the release preset first" >&2; exit 2; }
done
for tool in wrk haproxy nginx pgbench psql curl python3 taskset; do
  command -v "$tool" >/dev/null || { echo "fleet.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-fleet-bench-XXXXXX)
chmod 711 "$work"  # PostgreSQL runs as its own user (as root) and must pass through to its folder
server_pid=""
fleet_pid=""
front_pid=""
nginx_pids=()
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$fleet_pid" ]; then kill -TERM "$fleet_pid" 2>/dev/null || true; wait "$fleet_pid" 2>/dev/null || true; fi
  if [ -n "$front_pid" ]; then kill -TERM "$front_pid" 2>/dev/null || true; wait "$front_pid" 2>/dev/null || true; fi
  for pid in "${nginx_pids[@]}"; do kill -QUIT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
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

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wrk output -> "GOOD_PER_SECOND P99_MS": the answers the wrk script counted as good (polls
# answered, moves recorded) over the run's own duration, and the 99th percentile.
summarise() {
  [ -f "$1" ] || { echo "0 0"; return; }  # a run left out (FLEET_ONLY)
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    / requests in / { seconds = $4; sub(/s,?$/, "", seconds) }
    /^(polls answered|moves recorded):/ { good = $3; sub(/,$/, "", good) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.2f\n", (seconds > 0 ? good / seconds : 0), p99 }' "$1"
}

run_wrk() {  # NAME RUN URL: RUN is read or move
  local name=$1 run=$2 url=$3
  echo "== $name: wrk $run, $connections connections, $duration"
  rm -f "$work/$name"/ready-*
  VELMORA_BENCH_DIR=$work/$name VELMORA_BENCH_WRK_THREADS=$wrk_threads \
    taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency --timeout 5s \
    -s "$here/$run.lua" "$url" >"$work/$name/$run.txt" &
  wrk_pid=$!
  [ "$name" = fleet ] && [ "$run" = move ] && fleet_window &
  local window_pid=$!
  wait "$wrk_pid"
  [ "$name" = fleet ] && [ "$run" = move ] && wait "$window_pid"
  grep -E "Non-2xx|Socket errors|moves recorded|polls answered|^ +Latency" "$work/$name/$run.txt" | sed 's/^/   /' || true
}

moves_in() {  # DATABASE: the rows of its moves table
  psql -X -q -h "$pg_socket" -U postgres -d "$1" -tAc "SELECT count(*) FROM moves"
}

# Seeds the server at PORT and measures its polls and moves: NAME PORT MOVE_GAMES [DATABASE]; with
# a PostgreSQL DATABASE, it also counts the moves the run added to its table, for wrk's count of
# the moves recorded to be checked against.
measure() {
  local name=$1 port=$2 games=$3 db=${4:-} before
  mkdir -p "$work/$name"
  echo "== $name: seeding $read_games games to read and $games to play"
  taskset -c "$wrk_cpus" "$seed_bin" 127.0.0.1 "$port" "$work/$name" "$read_games" "$games" 32
  run_wrk "$name" read "http://127.0.0.1:$port"
  if [ -n "$db" ]; then before=$(moves_in "$db"); fi
  run_wrk "$name" move "http://127.0.0.1:$port"
  if [ -n "$db" ]; then echo "   moves added to the database's table during the run: $(($(moves_in "$db") - before))"; fi
  if ! grep -q "moves recorded: .*, refused: 0$" "$work/$name/move.txt"; then
    echo "   (every seeded move was played: raise the games to play for a true figure)"
  fi
}

# parts_cpu NAME:PID...: "now SECONDS" and, for each part, "NAME SECONDS" of CPU (user and
# system) of the process and every process below it (PostgreSQL's back ends).
parts_cpu() {
  python3 - "$@" <<'PY'
import os, sys, time
tick = os.sysconf("SC_CLK_TCK")
parent, cpu = {}, {}
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    parent[int(pid)] = int(fields[1])
    cpu[int(pid)] = (int(fields[11]) + int(fields[12])) / tick
print("now", time.time())
for part in sys.argv[1:]:
    name, root = part.rsplit(":", 1)
    total = 0.0
    for pid, seconds in cpu.items():
        p = pid
        while p > 1 and p != int(root):
            p = parent.get(p, 1)
        if p == int(root):
            total += seconds
    print(name, total)
PY
}

# The database's counters that the moves' window explains: commits, rollbacks, the log's bytes
# and syncs.
db_counters() {
  psql -X -q -h "$pg_socket" -U postgres -d velmora -tA -F ' ' -c "
    SELECT 'commits', xact_commit FROM pg_stat_database WHERE datname = 'velmora'
    UNION ALL SELECT 'rollbacks', xact_rollback FROM pg_stat_database WHERE datname = 'velmora'
    UNION ALL SELECT 'log_bytes', wal_bytes FROM pg_stat_wal
    UNION ALL SELECT 'log_syncs', wal_sync FROM pg_stat_wal
    UNION ALL SELECT 'log_writes', wal_write FROM pg_stat_wal
    UNION ALL SELECT 'log_sync_ms', wal_sync_time FROM pg_stat_wal
    UNION ALL SELECT 'moves_inserted', n_tup_ins FROM pg_stat_user_tables WHERE relname = 'moves'"
}

wrk_ready() { [ "$(find "$work/fleet" -name 'ready-*' | wc -l)" -ge "$wrk_threads" ]; }

# fleet_window: while wrk plays moves through the front, from 1 s after its start to 1 s before
# its end, each part's CPU and PostgreSQL's counters; printed at the end of the window. wrk
# starts its clock only once each of its threads has read the moves (seconds for 60,000 games),
# so the window opens from the moment the last thread says it is ready (see started.lua), not from
# wrk's launch.
fleet_window() {
  local parts=() i=0 pid seconds=${duration%s}
  for pid in $(sed -n 's/^fleet: instance [0-9]* pid \([0-9]*\) .*/\1/p' "$work/fleet.log"); do
    i=$((i + 1))
    parts+=("instance$i:$pid")
  done
  parts+=("front:$(sed -n 's/^fleet: front pid \([0-9]*\).*/\1/p' "$work/fleet.log")"
    "postgres:$(sed -n 's/^fleet: PostgreSQL pid \([0-9]*\) .*/\1/p' "$work/fleet.log")" "wrk:$wrk_pid")
  wait_for wrk_ready || true
  sleep 1
  parts_cpu "${parts[@]}" >"$work/cpu-before"
  db_counters >>"$work/cpu-before"
  local reset_at=0
  if [ "$db_statements" -gt 0 ]; then
    psql -X -q -h "$pg_socket" -U postgres -d velmora -tAc "SELECT pg_stat_statements_reset()" >/dev/null
    reset_at=$(date +%s.%N)
  fi
  sleep "$((seconds > 2 ? seconds - 2 : 1))"
  parts_cpu "${parts[@]}" >"$work/cpu-after"
  db_counters >>"$work/cpu-after"
  python3 - "$work/cpu-before" "$work/cpu-after" <<'PY' | sed 's/^/   /'
import sys
def read(path):
    return {k: float(v) for k, v in (line.split() for line in open(path) if line.strip())}
a, b = read(sys.argv[1]), read(sys.argv[2])
seconds = b["now"] - a["now"]
rate = lambda k: (b[k] - a[k]) / seconds
cores = [k for k in a if k not in ("now", "commits", "rollbacks", "log_bytes", "log_syncs", "log_writes", "log_sync_ms",
                                   "moves_inserted")]
print(f"cores over {seconds:.1f} s of the moves: " + ", ".join(f"{k} {rate(k):.2f}" for k in cores))
print(f"PostgreSQL: {rate('commits'):.0f} commits/s, {rate('rollbacks'):.0f} rollbacks/s, "
      f"log {rate('log_bytes') / 1e6:.1f} MB/s in {rate('log_writes'):.0f} writes/s and {rate('log_syncs'):.0f} syncs/s"
      + (f" ({rate('log_sync_ms') / 10:.0f} % of the time in a sync)" if rate('log_sync_ms') else "")
      + f"; {rate('moves_inserted'):.0f} moves inserted/s")
PY
  if [ "$db_statements" -gt 0 ]; then
    # Counted from the reset to this read, which comes a moment after the window above: the
    # rates are over that span of their own.
    local counted
    counted=$(python3 -c "import time; print(f'{time.time() - $reset_at:.3f}')")
    echo "   PostgreSQL's statements by their share of its time during the moves (calls and rows a second, over ${counted%.*} s):"
    psql -X -q -h "$pg_socket" -U postgres -d velmora -tA -F ' ' -c "
      SELECT round(100 * total_exec_time / sum(total_exec_time) OVER ())::int || '%',
        round(calls / $counted) || '/s',
        round((total_exec_time / greatest(calls, 1))::numeric, 3) || 'ms', round(rows / $counted) || '/s',
        regexp_replace(left(query, 120), '\s+', ' ', 'g')
      FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = 'velmora')
      ORDER BY total_exec_time DESC LIMIT $db_statements" | sed 's/^/     /'
  fi
}

start_server() {  # NAME DB -> server_pid, server_port; on the first instance's cores
  local name=$1 db=$2
  taskset -c "${instance_cpus[0]}" "$server_bin" --listen 127.0.0.1:0 --db "$db" --secret-file "$work/$name.secret" \
    --threads "$server_threads" --opponent-timer-limit 1000000 >"$work/$name.log" 2>&1 &
  server_pid=$!
  wait_for grep -q "listening on" "$work/$name.log" || { cat "$work/$name.log"; exit 1; }
  server_port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/$name.log" | head -1 | sed 's/.*://')
}

stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# [ 1 ] One instance on SQLite.
if [ "$fleet_only" != 1 ]; then
  start_server sqlite "$work/velmora.db"
  measure sqlite "$server_port" "$sqlite_move_games"
  stop_server
fi

# [ 2, 3 ] The fleet brings its own PostgreSQL; the single instance on PostgreSQL uses a
# database of its own on that same server, measured while the fleet's instances stand idle.
front_port=$(free_port)
VELMORA_SERVER_BIN="$server_bin" VELMORA_FLEET_DB_CPUS="$db_cpus" VELMORA_FLEET_FRONT_CPUS="$front_cpus" \
  VELMORA_FLEET_INSTANCE_CPUS="${instance_cpus[*]}" VELMORA_FLEET_DB_SETTINGS="$db_settings" \
  bash "$root/scripts/fleet" --instances "$instances" --listen "127.0.0.1:$front_port" --data "$work/fleet-data" \
  -- --threads "$server_threads" --opponent-timer-limit 1000000 ${fleet_flags[@]+"${fleet_flags[@]}"} >"$work/fleet.log" 2>&1 &
fleet_pid=$!
wait_for grep -q "fleet ready on" "$work/fleet.log" || { cat "$work/fleet.log"; exit 1; }
pg_socket="$work/fleet-data/postgres"
psql -X -q -h "$pg_socket" -U postgres -d postgres -c "CREATE DATABASE single" -c "CREATE DATABASE pgbench" >/dev/null
[ "$db_statements" -gt 0 ] && psql -X -q -h "$pg_socket" -U postgres -d velmora -c "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" >/dev/null

if [ "$fleet_only" != 1 ]; then
  start_server postgres "postgresql:///single?host=$pg_socket&user=postgres"
  measure postgres "$server_port" "$move_games" single
  stop_server
fi

measure fleet "$front_port" "$move_games" velmora

# [ 4 ] pgbench on the same PostgreSQL: its built-in read-only and write scripts, prepared
# statements as the server uses, and every transaction's latency logged for the p99.
if [ "$fleet_only" != 1 ]; then
  echo "== pgbench: scale $pgbench_scale, $pgbench_clients clients, $duration each"
  taskset -c "$wrk_cpus" pgbench -q -i -s "$pgbench_scale" -h "$pg_socket" -U postgres pgbench >"$work/pgbench-init.log" 2>&1 ||
    { cat "$work/pgbench-init.log"; exit 1; }
fi
pgbench_run() {  # NAME FLAG -> "TPS P99_MS"
  local name=$1 flag=$2
  mkdir -p "$work/$name"
  (cd "$work/$name" && taskset -c "$wrk_cpus" pgbench "$flag" -M prepared -c "$pgbench_clients" -j "$wrk_threads" \
    -T "${duration%s}" -l -h "$pg_socket" -U postgres pgbench >"$work/$name/out.txt" 2>&1) ||
    { cat "$work/$name/out.txt" >&2; exit 1; }
  local tps p99
  tps=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$work/$name/out.txt" | head -1)
  # Each log line: client, transaction, latency in microseconds, ...
  p99=$(cat "$work/$name"/pgbench_log.* | awk '{ print $3 }' | sort -n |
    awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2f", v[i] / 1000 }')
  printf '%.0f %s\n' "$tps" "$p99"
}
select_tps=0 select_p99=0 write_tps=0 write_p99=0
if [ "$fleet_only" != 1 ]; then
  read -r select_tps select_p99 < <(pgbench_run pgbench-select -S)
  read -r write_tps write_p99 < <(pgbench_run pgbench-write -N)
fi

kill -TERM "$fleet_pid" 2>/dev/null || true
wait "$fleet_pid" 2>/dev/null || true
fleet_pid=""

# [ 5 ] The same front in front of 3 nginx, each on an instance's cores, serving a poll's
# bytes at the game's path (and /healthz, which the front checks).
echo "== front before $instances nginx, each with $server_threads workers, serving a poll's bytes"
mkdir -p "$work/nginx/www/QuorvixServer" "$work/nginx/temp"
cp "$work/fleet/sample.json" "$work/nginx/www/QuorvixServer/hola.data"
echo ok >"$work/nginx/www/healthz"
chmod -R a+rX "$work/nginx/www"
chmod 755 "$work/nginx"
servers=""
for i in $(seq 1 "$instances"); do
  port=$(free_port)
  cat >"$work/nginx/nginx-$i.conf" <<CONF
worker_processes $server_threads;
pid $work/nginx/nginx-$i.pid;
error_log $work/nginx/nginx-$i.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body-$i;
  proxy_temp_path $work/nginx/temp/proxy-$i;
  fastcgi_temp_path $work/nginx/temp/fastcgi-$i;
  uwsgi_temp_path $work/nginx/temp/uwsgi-$i;
  scgi_temp_path $work/nginx/temp/scgi-$i;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$port;
    location / { root $work/nginx/www; default_type application/json; }
  }
}
CONF
  taskset -c "${instance_cpus[$((i - 1))]}" nginx -p "$work/nginx" -c "$work/nginx/nginx-$i.conf" -g "daemon off;" \
    2>>"$work/nginx/nginx-$i.log" &
  nginx_pids+=($!)
  servers+="    server instance$i 127.0.0.1:$port"$'\n'
done
# The front as deployed, then the same without the game lookup (round robin), for what
# routing each request to its game's owner costs the front.
front_ceiling() {  # NAME CONFIG
  local name=$1 config=$2 port
  port=$(free_port)
  VELMORA_FRONT_LISTEN="127.0.0.1:$port" VELMORA_FRONT_ERRORS="$root/deploy/errors" \
    taskset -c "$front_cpus" haproxy -db -f "$config" >"$work/$name.front.log" 2>&1 &
  front_pid=$!
  wait_for curl -sf -o /dev/null "http://127.0.0.1:$port$(head -1 "$work/fleet/reads.txt")" ||
    { cat "$work/$name.front.log"; exit 1; }
  sleep 1  # every nginx passes the front's first health check
  mkdir -p "$work/$name"
  cp "$work/fleet/reads.txt" "$work/$name/reads.txt"
  run_wrk "$name" read "http://127.0.0.1:$port"
  kill -TERM "$front_pid" 2>/dev/null || true
  wait "$front_pid" 2>/dev/null || true
  front_pid=""
}
{ cat "$root/deploy/haproxy.cfg"; printf '%s' "$servers"; } >"$work/nginx/haproxy.cfg"
{ grep -v "set-var(txn.game)" "$root/deploy/haproxy.cfg" | sed 's/^    balance hash .*/    balance roundrobin/'
  printf '%s' "$servers"; } >"$work/nginx/haproxy-roundrobin.cfg"
front_ceiling ceiling "$work/nginx/haproxy.cfg"
[ "$fleet_only" != 1 ] && front_ceiling ceiling-roundrobin "$work/nginx/haproxy-roundrobin.cfg"

# [ figures ]
read -r sqlite_polls sqlite_polls_p99 < <(summarise "$work/sqlite/read.txt")
read -r sqlite_moves sqlite_moves_p99 < <(summarise "$work/sqlite/move.txt")
read -r pg_polls pg_polls_p99 < <(summarise "$work/postgres/read.txt")
read -r pg_moves pg_moves_p99 < <(summarise "$work/postgres/move.txt")
read -r fleet_polls fleet_polls_p99 < <(summarise "$work/fleet/read.txt")
read -r fleet_moves fleet_moves_p99 < <(summarise "$work/fleet/move.txt")
read -r ceiling_polls ceiling_polls_p99 < <(summarise "$work/ceiling/read.txt")
read -r plain_polls plain_polls_p99 < <(summarise "$work/ceiling-roundrobin/read.txt")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

echo
echo "$(nproc) cores, pinned: PostgreSQL $db_cpus; instances ${instance_cpus[*]} ($server_threads threads each);" \
  "front $front_cpus; wrk, pgbench and seeding $wrk_cpus ($wrk_threads threads)"
echo "wrk: $connections keep-alive connections, $duration per run; pgbench: $pgbench_clients clients, scale $pgbench_scale"
printf '%-44s %12s %9s %12s %9s\n' "configuration" "polls/s" "p99 ms" "moves/s" "p99 ms"
printf '%-44s %12s %9s %12s %9s\n' "1 instance, SQLite" "$sqlite_polls" "$sqlite_polls_p99" "$sqlite_moves" "$sqlite_moves_p99"
printf '%-44s %12s %9s %12s %9s\n' "1 instance, PostgreSQL" "$pg_polls" "$pg_polls_p99" "$pg_moves" "$pg_moves_p99"
printf '%-44s %12s %9s %12s %9s\n' "$instances instances behind the front, PostgreSQL" "$fleet_polls" "$fleet_polls_p99" "$fleet_moves" "$fleet_moves_p99"
printf '%-44s %12s %9s %12s %9s\n' "the front before $instances nginx (a poll's bytes)" "$ceiling_polls" "$ceiling_polls_p99" "" ""
printf '%-44s %12s %9s %12s %9s\n' "the same, round robin (no game lookup)" "$plain_polls" "$plain_polls_p99" "" ""
printf '%-44s %12s %9s %12s %9s\n' "pgbench -S / -N (transactions/s)" "$select_tps" "$select_p99" "$write_tps" "$write_p99"
echo
echo "ratios (polls, moves):"
echo "  1 instance, PostgreSQL / SQLite:              $(ratio "$pg_polls" "$sqlite_polls"), $(ratio "$pg_moves" "$sqlite_moves")"
echo "  the fleet / the front's ceiling (its polls):  $(ratio "$fleet_polls" "$ceiling_polls"), $(ratio "$fleet_moves" "$ceiling_polls")"
echo "  the fleet / 1 instance, SQLite:               $(ratio "$fleet_polls" "$sqlite_polls"), $(ratio "$fleet_moves" "$sqlite_moves")"
echo "  1 instance, PostgreSQL / pgbench -S, -N:      $(ratio "$pg_polls" "$select_tps"), $(ratio "$pg_moves" "$write_tps")"
echo "  the fleet / pgbench -S, -N:                   $(ratio "$fleet_polls" "$select_tps"), $(ratio "$fleet_moves" "$write_tps")"
echo "  the front's ceiling, by game / round robin:   $(ratio "$ceiling_polls" "$plain_polls")"
