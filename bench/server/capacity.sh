#!/usr/bin/env bash
# The server's capacity benchmark: how many online matches one velmora-server on 2 cores carries
# while every request is answered within 50 ms at the 99th percentile and none fails. Takes a
# built server (it builds nothing). Writes the players of the largest step straight into a
# template database once ("velmora-bench-capacity seed": no argon2id per player), then for each
# step N starts the server pinned to SERVER_CPUS on a fresh copy of that database and lets
# velmora-bench-capacity, pinned to other cores, play N matches the way the client plays them
# (see CapacityBench.cpp); it prints each step's figures (per command and for the writes together, the server's CPU, its
# resident memory at the end of the window and the database's size; how long after its
# acknowledgement the opponent's device saw each move, "seen after"; the requests a second per
# match), and at the end the largest N that passed. A step passes when the 99th percentile of
# every command but "getGameData" is under P99_LIMIT_MS and nothing failed: a server may hold a
# poll until the game changes, so the polls' own latency is printed beside it, and how soon the
# moves are seen is the "seen after" (SEEN_AFTER_P99_LIMIT_MS makes its p99 a condition too).
# The steps go up until one fails, then halve the gap to the last good one BISECT times.
#
# With FLEET=N the same matches go through a fleet's front instead: for each step scripts/fleet
# starts PostgreSQL, N instances and HAProxy (deploy/haproxy.cfg) on a fresh copy of a template
# fleet folder whose database holds the players, every part pinned to cores of its own, and the
# generator plays against the front. Each step then also prints the CPU of every part (each
# instance, the front, PostgreSQL with its back ends) and its CPU per request.
#
#   bench/server/capacity.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#   FLEET=3 bench/server/capacity.sh [BUILD_DIR]
#
# Settings (environment): STEPS ("1000 2000 5000 10000 20000 50000 100000"), BISECT (2),
# P99_LIMIT_MS (50), SERVER_CPUS (0,1), SERVER_THREADS (2), GENERATOR_CPUS (2-5),
# GENERATOR_THREADS (4), CONNECTIONS (4096 in all, kept alive, shared by the devices),
# HELD_AFTER (500 ms: a poll without an answer for this long is one the server holds, and gives
# its place among the CONNECTIONS to another connection, opened when requests wait),
# MAX_CONNECTIONS (the generator's open-file limit less 128, those for held polls included),
# READ_TIMEOUT (5 s, the client's: a request with no answer by then is an error), SEEN_AFTER_P99_LIMIT_MS (none: with a
# number, a step passes only if its moves' seen after p99 is at most that too),
# RAMP (20 s over which the matches start, about one match), WARMUP (25 s), MEASURE (15 s),
# SERVER_LOG_LEVEL (info, the production default; the log goes to /dev/null unless SERVER_LOG
# names a file), SERVER_FLAGS (more flags for the server, e.g. "--poll-cache on").
# VELMORA_SERVER_BIN and VELMORA_BENCH_CAPACITY override the two programs' paths.
# In the fleet mode: STEPS ("10000 20000 30000 40000 60000"), DB_CPUS (0-2), INSTANCE_CPUS
# ("3-4 5-6 7-8", one list per instance), FRONT_CPUS (9-11: on 2 cores the front itself
# saturates at 24,000 to 32,000 requests a second, 30,000 to 36,000 with
# VELMORA_FRONT_EDGE_TRIGGERED=1, short of the 35,000 that 30,000 matches send),
# GENERATOR_CPUS (12-14), MAX_CONNECTIONS (two fifths of the open-file limit, which the front
# shares: past half of it the front stops keeping its connections to the instances); the
# instances run with --threads SERVER_THREADS and SERVER_FLAGS, and their logs and the front's
# stay in the step's fleet folder (SERVER_LOG is not used; KEEP_LOGS=DIR keeps each step's logs
# in DIR/N). Each step prints what the front did over about the window (its new connections to
# the instances and the requests sent on kept ones, a second) and what PostgreSQL did (commits,
# log bytes, rows written per table, a second); DB_STATEMENTS=K also prints the K statements that took
# most of its time (pg_stat_statements, loaded for the run). DB_SETTINGS: further PostgreSQL
# settings for the run, NAME=VALUE words (e.g. "shared_buffers=1GB").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build/release}")
server_bin=$(realpath -m "${VELMORA_SERVER_BIN:-$build/server/velmora-server}")
bench_bin=${VELMORA_BENCH_CAPACITY:-$build/bench/server/velmora-bench-capacity}
fleet=${FLEET:-0}
case "$fleet" in ''|*[!0-9]*) echo "capacity.sh: FLEET expects a number of instances" >&2; exit 2 ;; esac
if [ "$fleet" -gt 0 ]; then
  steps=${STEPS:-10000 20000 30000 40000 60000}
  generator_cpus=${GENERATOR_CPUS:-12-14}
else
  steps=${STEPS:-1000 2000 5000 10000 20000 50000 100000}
  generator_cpus=${GENERATOR_CPUS:-2-5}
fi
db_cpus=${DB_CPUS:-0-2}
instance_cpus=${INSTANCE_CPUS:-3-4 5-6 7-8}
front_cpus=${FRONT_CPUS:-9-11}
keep_logs=${KEEP_LOGS:-}
db_statements=${DB_STATEMENTS:-0}
db_settings=${DB_SETTINGS:-}
[ "$db_statements" -gt 0 ] && db_settings="$db_settings shared_preload_libraries=pg_stat_statements"
bisect=${BISECT:-2}
limit=${P99_LIMIT_MS:-50}
seen_limit=${SEEN_AFTER_P99_LIMIT_MS:-}
server_cpus=${SERVER_CPUS:-0,1}
server_threads=${SERVER_THREADS:-2}
generator_threads=${GENERATOR_THREADS:-4}
connections=${CONNECTIONS:-4096}
ramp=${RAMP:-20}
warmup=${WARMUP:-25}
measure=${MEASURE:-15}
log_level=${SERVER_LOG_LEVEL:-info}
server_log=${SERVER_LOG:-/dev/null}
read -r -a server_flags <<<"${SERVER_FLAGS:-}"
generator_settings=()
max_connections=${MAX_CONNECTIONS:-}
if [ -z "$max_connections" ] && [ "$fleet" -gt 0 ]; then
  # The front keeps its connections to the instances only while fewer than half of its open
  # files are in use (deploy/haproxy.cfg): past that it opens one for every request, and the
  # clients beyond its own limit wait unaccepted. Its clients stay at two fifths of the limit.
  front_files=$(ulimit -Hn)
  [ "$front_files" = unlimited ] && front_files=100000
  max_connections=$((front_files * 2 / 5))
  [ "$max_connections" -lt "$connections" ] && max_connections=$connections
fi
[ -n "$max_connections" ] && generator_settings+=("max_connections=$max_connections")
[ -n "${READ_TIMEOUT:-}" ] && generator_settings+=("read_timeout=$READ_TIMEOUT")
[ -n "${HELD_AFTER:-}" ] && generator_settings+=("held_after=$HELD_AFTER")

for tool in "$server_bin" "$bench_bin"; do
  [ -x "$tool" ] || { echo "capacity.sh: $tool is missing: build the release preset first" >&2; exit 2; }
done
tools="taskset python3 curl"
[ "$fleet" -gt 0 ] && tools="$tools haproxy psql"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "capacity.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-capacity-XXXXXX)
chmod 711 "$work"  # PostgreSQL runs as its own user (as root) and must pass through to its folder
server_pid=""
fleet_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
stop_fleet() {
  if [ -n "$fleet_pid" ]; then kill -TERM "$fleet_pid" 2>/dev/null || true; wait "$fleet_pid" 2>/dev/null || true; fi
  fleet_pid=""
}
cleanup() {
  stop_server
  stop_fleet
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_fleet DIR INSTANCES: scripts/fleet on the folder DIR, pinned; sets fleet_pid, front_port
# and fleet_log, and returns once the front answers.
start_fleet() {
  local dir=$1 count=$2
  front_port=$(free_port)
  fleet_log="$work/fleet-$(basename "$dir").log"
  VELMORA_SERVER_BIN="$server_bin" VELMORA_FLEET_OWNER=$$ VELMORA_FLEET_DB_CPUS="$db_cpus" \
    VELMORA_FLEET_DB_SETTINGS="$db_settings" \
    VELMORA_FLEET_FRONT_CPUS="$front_cpus" VELMORA_FLEET_INSTANCE_CPUS="$instance_cpus" \
    bash "$root/scripts/fleet" --instances "$count" --listen "127.0.0.1:$front_port" --data "$dir" \
    -- --threads "$server_threads" --log-level "$log_level" ${server_flags[@]+"${server_flags[@]}"} \
    >"$fleet_log" 2>&1 &
  fleet_pid=$!
  for _ in $(seq 1 1200); do
    grep -q "^fleet ready on" "$fleet_log" && return 0
    kill -0 "$fleet_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "capacity.sh: the fleet did not start:" >&2
  cat "$fleet_log" >&2
  exit 1
}

largest=0
for n in $steps; do [ "$n" -gt "$largest" ] && largest=$n; done
seed_started=$(date +%s.%N)
if [ "$fleet" -gt 0 ]; then
  # The template: a fleet folder whose PostgreSQL holds the players, stopped cleanly, so that
  # a copy of it is a database at rest that every step starts from.
  echo "== seeding $((largest * 2)) players into a template fleet's database"
  start_fleet "$work/template" 1
  taskset -c "$generator_cpus" "$bench_bin" seed "postgresql:///velmora?host=$work/template/postgres&user=postgres" \
    "$work/template/fleet.secret" $((largest * 2)) "$work/players.txt"
  stop_fleet
else
  echo "== seeding $((largest * 2)) players into a template database"
  "$bench_bin" seed "$work/template.db" "$work/secret" $((largest * 2)) "$work/players.txt"
fi
echo "   seeding took $(python3 -c "print(f'{$(date +%s.%N) - $seed_started:.1f}')") s"

# db_query DIR SQL: one query on the fleet's database in DIR, unaligned, fields split by blanks.
db_query() { psql -X -q -h "$1/postgres" -U postgres -d velmora -tA -F ' ' -c "$2"; }

# db_counters DIR: "NAME VALUE" lines of the counters that a window's difference explains: the
# front's connections to the instances, made and reused, and PostgreSQL's commits, rollbacks,
# the log's bytes and syncs, and rows written per table.
db_counters() {
  echo "now $(date +%s.%N)"
  python3 - "$1/front.sock" <<'PY' || true
import csv, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b"show stat\n")
text = b""
while chunk := s.recv(65536):
    text += chunk
rows = list(csv.DictReader(text.decode().lstrip("# ").splitlines()))
servers = [r for r in rows if r["pxname"] == "instances" and r["svname"] not in ("BACKEND", "FRONTEND")]
for field in ("connect", "reuse"):
    print(f"front.{field}", sum(int(r[field] or 0) for r in servers))
PY
  db_query "$1" "SELECT 'commits', xact_commit FROM pg_stat_database WHERE datname = 'velmora'
    UNION ALL SELECT 'rollbacks', xact_rollback FROM pg_stat_database WHERE datname = 'velmora'
    UNION ALL SELECT 'log_bytes', wal_bytes FROM pg_stat_wal
    UNION ALL SELECT 'log_syncs', wal_sync FROM pg_stat_wal
    UNION ALL SELECT relname || '.inserted', n_tup_ins FROM pg_stat_user_tables
    UNION ALL SELECT relname || '.updated', n_tup_upd FROM pg_stat_user_tables
    UNION ALL SELECT relname || '.updated_in_place', n_tup_hot_upd FROM pg_stat_user_tables
    UNION ALL SELECT relname || '.deleted', n_tup_del FROM pg_stat_user_tables"
}

# db_window DIR: from the moment the generator's window opens (its warm-up after its start) to
# its end, PostgreSQL's counters and, with DB_STATEMENTS, its statements; printed by
# db_window_report once the generator is through.
db_window() {
  local dir=$1
  sleep "$(python3 -c "print($warmup + 0.5)")"
  db_counters "$dir" >"$work/db-before" 2>/dev/null || true
  [ "$db_statements" -gt 0 ] && { db_query "$dir" "SELECT pg_stat_statements_reset()" >/dev/null 2>&1 || true; }
}
db_window_report() {
  local dir=$1
  db_counters "$dir" >"$work/db-after" 2>/dev/null || return 0
  [ -s "$work/db-before" ] || return 0
  python3 - "$work/db-before" "$work/db-after" <<'PY'
import sys
def read(path):
    return {k: float(v) for k, v in (line.split() for line in open(path) if line.strip())}
a, b = read(sys.argv[1]), read(sys.argv[2])
seconds = b["now"] - a["now"]
rate = lambda k: (b.get(k, 0) - a.get(k, 0)) / seconds
print(f"the front over {seconds:.0f} s: {rate('front.connect'):.0f} new connections to the instances a second, "
      f"{rate('front.reuse'):.0f} requests a second on connections kept from earlier ones")
print(f"PostgreSQL over {seconds:.0f} s: {rate('commits'):.0f} commits/s, {rate('rollbacks'):.0f} rollbacks/s, "
      f"log {rate('log_bytes') / 1e6:.1f} MB/s in {rate('log_syncs'):.0f} syncs/s")
rows = sorted({k.rsplit(".", 1)[0] for k in b if "." in k})
line = [f"{t} {rate(t + '.inserted'):.0f} inserted, {rate(t + '.updated'):.0f} updated "
        f"({rate(t + '.updated_in_place'):.0f} in place), {rate(t + '.deleted'):.0f} deleted"
        for t in rows if any(rate(t + s) for s in (".inserted", ".updated", ".deleted"))]
print("rows a second: " + ("; ".join(line) or "none written"))
PY
  if [ "$db_statements" -gt 0 ]; then
    echo "PostgreSQL's statements by their share of its time over the window:"
    db_query "$dir" "SELECT round(100 * total_exec_time / sum(total_exec_time) OVER ())::int || ' %',
        calls, round((total_exec_time / greatest(calls, 1))::numeric, 3) || ' ms', rows,
        regexp_replace(left(query, 140), '\s+', ' ', 'g')
      FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = 'velmora')
      ORDER BY total_exec_time DESC LIMIT $db_statements" |
      awk '{ printf "  %5s %9s calls %10s %s each %9s rows  ", $1 $2, $3, $4, $5, $6; for (i = 7; i <= NF; i++) printf "%s ", $i; print "" }'
  fi
}

# run_fleet_step N: as run_step, through a fleet started afresh on a copy of the template.
run_fleet_step() {
  local n=$1 dir=$work/step
  rm -rf "$dir"
  cp -a "$work/template" "$dir"
  start_fleet "$dir" "$fleet"
  local pg_pid front_pid instance_pids parts=() i=0
  pg_pid=$(sed -n 's/^fleet: PostgreSQL pid \([0-9]*\) .*/\1/p' "$fleet_log")
  front_pid=$(sed -n 's/^fleet: front pid \([0-9]*\).*/\1/p' "$fleet_log")
  instance_pids=$(sed -n 's/^fleet: instance [0-9]* pid \([0-9]*\) .*/\1/p' "$fleet_log")
  for pid in $instance_pids; do
    i=$((i + 1))
    parts+=("part=instance$i:$pid")
  done
  parts+=("part=front:$front_pid" "part=postgres:$pg_pid")
  [ "$db_statements" -gt 0 ] && db_query "$dir" "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" >/dev/null
  rm -f "$work/db-before"
  echo
  echo "== $n matches through the front of $fleet instances"
  db_window "$dir" &
  local window_pid=$!
  taskset -c "$generator_cpus" "$bench_bin" run 127.0.0.1 "$front_port" "$work/players.txt" "$n" \
    threads="$generator_threads" connections="$connections" ramp="$ramp" warmup="$warmup" \
    measure="$measure" ${generator_settings[@]+"${generator_settings[@]}"} "${parts[@]}" | tee "$work/step.txt"
  wait "$window_pid" || true
  db_window_report "$dir"
  local rss=0 db_mb
  for pid in $instance_pids; do
    rss=$(awk -v sum="$rss" '/^VmRSS:/ { printf "%.1f", sum + $2 / 1024 }' "/proc/$pid/status")
  done
  stop_fleet
  db_mb=$(du -sm "$dir/postgres/data" | cut -f1)
  if [ -n "$keep_logs" ]; then
    mkdir -p "$keep_logs/$n"
    cp "$dir"/logs/* "$keep_logs/$n/"
  fi
  echo "instances' RSS $rss MB in all at the end; PostgreSQL's folder $db_mb MB ($((largest * 2)) players, $((n * 2)) playing)"
  read_result
  local instances_cores=0
  for i in $(seq 1 "$(wc -w <<<"$instance_pids")"); do
    instances_cores=$(python3 -c "print(f'{$instances_cores + $(field "instance${i}_cores"):.2f}')")
  done
  echo "$n $(field rate) $p99 $errors $(field writes_p50_ms) $(field writes_p99_ms) $instances_cores" \
    "$(field front_cores) $(field postgres_cores) $(field generator_cores) $rss $others_p99 $polls_p99" \
    "$seen_p50 $seen_p99 $per_match" >>"$work/summary"
}

# read_result: the generator's result line of the step just run, its fields through field NAME,
# and the figures the verdict and the summary want (a generator built before some of them
# printed them not: "-", and the verdict falls back on the p99 of every request).
read_result() {
  result=$(grep '^result ' "$work/step.txt") || { echo "capacity.sh: the generator printed no result" >&2; exit 1; }
  p99=$(field p99_ms)
  errors=$(field errors)
  others_p99=$(field others_p99_ms)
  polls_p99=$(field polls_p99_ms)
  seen_p50=$(field seen_after_p50_ms)
  seen_p99=$(field seen_after_p99_ms)
  per_match=$(field requests_per_match_s)
  verdict_p99=${others_p99:-$p99}
  : "${others_p99:=-}" "${polls_p99:=-}" "${seen_p50:=-}" "${seen_p99:=-}" "${per_match:=-}"
}
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$result"; }

# run_step N: prints the step's figures and sets verdict_p99, errors and seen_p99.
run_step() {
  local n=$1
  if [ "$fleet" -gt 0 ]; then
    run_fleet_step "$n"
    return
  fi
  rm -f "$work"/step.db*
  cp "$work/template.db" "$work/step.db"
  [ -f "$work/template.db-wal" ] && cp "$work/template.db-wal" "$work/step.db-wal"
  local port
  port=$(free_port)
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
    measure="$measure" ${generator_settings[@]+"${generator_settings[@]}"} server_pid="$server_pid" | tee "$work/step.txt"
  local rss db_mb
  rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status")
  stop_server
  db_mb=$(du -cm "$work"/step.db* | tail -1 | cut -f1)
  echo "server RSS $rss MB at the end; database and its log $db_mb MB ($((largest * 2)) players, $((n * 2)) playing)"
  read_result
  local writes
  writes="$(field writes_p50_ms) $(field writes_p99_ms)"
  [ "$writes" = " " ] && writes="- -"
  echo "$n $(field rate) $p99 $errors $(field server_cores) $rss $writes $others_p99 $polls_p99 $seen_p50" \
    "$seen_p99 $per_match" >>"$work/summary"
}

passes() {  # P99 ERRORS SEEN_AFTER_P99
  python3 -c "import sys; seen = '$3'; sys.exit(0 if float('$1') < $limit and int('$2') == 0 and
    ('$seen_limit' == '' or (seen != '-' and float(seen) <= float('${seen_limit:-0}'))) else 1)"
}

if [ "$fleet" -gt 0 ]; then
  echo "== $fleet instances ($server_threads threads each) on cores $instance_cpus; PostgreSQL on $db_cpus; front on $front_cpus; generator: $generator_threads threads on cores $generator_cpus, $connections connections"
else
  echo "== velmora-server: $server_threads threads on cores $server_cpus; generator: $generator_threads threads on cores $generator_cpus, $connections connections"
fi
good=0
bad=0
for n in $steps; do
  run_step "$n"
  if passes "$verdict_p99" "$errors" "$seen_p99"; then good=$n; else bad=$n; break; fi
done
if [ "$bad" -gt 0 ]; then
  for _ in $(seq 1 "$bisect"); do
    mid=$(((good + bad) / 2))
    [ "$mid" -le "$good" ] || [ "$mid" -ge "$bad" ] && break
    run_step "$mid"
    if passes "$verdict_p99" "$errors" "$seen_p99"; then good=$mid; else bad=$mid; fi
  done
fi

echo
if [ "$fleet" -gt 0 ]; then
  echo "$fleet instances of velmora-server ($server_threads threads each) on cores $instance_cpus${SERVER_FLAGS:+, flags $SERVER_FLAGS}, PostgreSQL on $db_cpus, the front on $front_cpus; generator: $generator_threads threads on cores $generator_cpus, $connections keep-alive connections to the front; ${measure} s windows"
  echo "CPU in cores over the window, and in us per request (the generator's requests); p99 ms: every request;"
  echo "others p99: every command but the polls (the verdict); seen: a move's acknowledgement to the opponent's poll answer that shows it"
  printf '%-8s %10s %8s %7s %9s %9s %10s %9s %9s %9s %10s %10s %10s %8s %8s %8s %8s %9s %6s\n' "matches" "requests/s" "p99 ms" \
    "errors" "writes" "writes" "instances" "front" "postgres" "generator" "instances" "front" "postgres" \
    "others" "polls" "seen" "seen" "requests" ""
  printf '%-8s %10s %8s %7s %9s %9s %10s %9s %9s %9s %10s %10s %10s %8s %8s %8s %8s %9s %6s\n' "" "" "" "" "p50 ms" "p99 ms" \
    "cores" "cores" "cores" "cores" "us/req" "us/req" "us/req" "p99 ms" "p99 ms" "p50 ms" "p99 ms" "/match/s" "pass"
  sort -n "$work/summary" | while read -r n rate p99 errors writes50 writes99 inst front pg gen rss others99 polls99 seen50 seen99 permatch; do
    per() { python3 -c "print(f'{$1 / $rate * 1e6:.0f}' if $rate > 0 else '-')"; }
    verdict=fail
    passes "$([ "$others99" = - ] && echo "$p99" || echo "$others99")" "$errors" "$seen99" && verdict=pass
    printf '%-8s %10s %8s %7s %9s %9s %10s %9s %9s %9s %10s %10s %10s %8s %8s %8s %8s %9s %6s\n' "$n" "$rate" "$p99" "$errors" \
      "$writes50" "$writes99" "$inst" "$front" "$pg" "$gen" "$(per "$inst")" "$(per "$front")" "$(per "$pg")" \
      "$others99" "$polls99" "$seen50" "$seen99" "$permatch" "$verdict"
  done
else
  echo "velmora-server: $server_threads threads on cores $server_cpus${SERVER_FLAGS:+, flags $SERVER_FLAGS}; generator: $generator_threads threads on cores $generator_cpus, $connections keep-alive connections; ${measure} s windows"
  echo "p99 ms: every request; others p99: every command but the polls (the verdict); seen: a move's acknowledgement to the opponent's poll answer that shows it"
  printf '%-10s %12s %9s %8s %13s %14s %12s %14s %14s %10s %10s %10s %10s %10s %6s\n' "matches" "requests/s" "p99 ms" "errors" "server cores" \
    "CPU us/request" "server MB" "writes p50 ms" "writes p99 ms" "others p99" "polls p99" "seen p50" "seen p99" "requests" ""
  printf '%-10s %12s %9s %8s %13s %14s %12s %14s %14s %10s %10s %10s %10s %10s %6s\n' "" "" "" "" "" "" "" "" "" "ms" "ms" "ms" "ms" \
    "/match/s" "pass"
  sort -n "$work/summary" | while read -r n rate p99 errors cores rss writes50 writes99 others99 polls99 seen50 seen99 permatch; do
    # The server's CPU per request: its cores over the requests a second.
    per=$(python3 -c "print(f'{$cores / $rate * 1e6:.0f}' if $rate > 0 else '-')")
    verdict=fail
    passes "$([ "$others99" = - ] && echo "$p99" || echo "$others99")" "$errors" "$seen99" && verdict=pass
    printf '%-10s %12s %9s %8s %13s %14s %12s %14s %14s %10s %10s %10s %10s %10s %6s\n' "$n" "$rate" "$p99" "$errors" "$cores" "$per" "$rss" \
      "$writes50" "$writes99" "$others99" "$polls99" "$seen50" "$seen99" "$permatch" "$verdict"
  done
fi
verdict_text="p99 under $limit ms (every command but the polls)${seen_limit:+, seen after p99 at most $seen_limit ms,} and no errors"
if [ "$good" -gt 0 ]; then
  failed=""
  [ "$bad" -gt 0 ] && failed=" ($bad failed)"
  echo "largest number of matches with $verdict_text: $good$failed"
else
  echo "largest number of matches with $verdict_text: none of the steps (the first, ${steps%% *}, failed)"
fi
