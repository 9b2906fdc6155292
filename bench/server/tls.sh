#!/usr/bin/env bash
# What HTTPS costs the server next to plain HTTP: the same built velmora-server started twice
# on the same pinned cores, once plain and once with a certificate made for the run (EC P-256,
# as scripts/home-certificate makes), and measured with wrk in the same run: a cheap game
# request ("getDefinitions4OnlineMode", answered without the database) over kept-alive
# connections, and the same request on a new connection each time (a TLS handshake each).
# Prints requests per second, p50 and p99 of each, and the ratio HTTPS / HTTP.
# Then the handshake flood: the HTTPS server alone on its cores again, and velmora-bench-handshakes
# (on WRK_CPUS) times a cheap read on 4 kept HTTPS connections, alone and while FLOOD (512)
# other connections replay a ClientHello offering only one group, for each of FLOOD_GROUPS:
# the reads' p50 and p99 in both, their ratio, and what the server made of the hellos.
# OLD_SERVER_BIN: run the flood against that binary too, in the same run, for a before/after.
#
#   bench/server/tls.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): DURATION (10s), CONNECTIONS (64), WRK_THREADS (4), SERVER_THREADS (2),
# SERVER_CPUS (0,1) and WRK_CPUS (2-5) for taskset (empty: no pinning), PARTS ("http flood":
# http is the HTTPS / HTTP comparison), FLOOD (512), FLOOD_GROUPS ("X25519 P-384"),
# FLOOD_SECONDS (10), OLD_SERVER_BIN (none).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
flood_bin=$build/bench/server/velmora-bench-handshakes
parts=${PARTS:-http flood}
flood=${FLOOD:-512}
flood_groups=${FLOOD_GROUPS:-X25519 P-384}
flood_seconds=${FLOOD_SECONDS:-10}
old_server_bin=${OLD_SERVER_BIN:-}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-4}
server_threads=${SERVER_THREADS:-2}
server_cpus=${SERVER_CPUS-0,1}
wrk_cpus=${WRK_CPUS-2-5}
server_pin=(); [ -n "$server_cpus" ] && server_pin=(taskset -c "$server_cpus")
wrk_pin=(); [ -n "$wrk_cpus" ] && wrk_pin=(taskset -c "$wrk_cpus")

[ -x "$server_bin" ] || { echo "tls.sh: $server_bin is missing: build the release preset first" >&2; exit 2; }
[ -x "$flood_bin" ] || { echo "tls.sh: $flood_bin is missing: build the release preset first" >&2; exit 2; }
for tool in wrk openssl curl; do
  command -v "$tool" >/dev/null || { echo "tls.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/velmora-tls-bench-XXXXXX)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null

# {"command":"getDefinitions4OnlineMode","parameters":{}}, percent-encoded as the client sends it.
target='/QuorvixServer/hola.data?params=%7B%22command%22%3A%22getDefinitions4OnlineMode%22%2C%22parameters%22%3A%7B%7D%7D'

start_server() {  # NAME [FLAGS...]; sets server_pid and port; BIN overrides the binary
  local name=$1
  shift
  "${server_pin[@]}" "${BIN:-$server_bin}" --listen 127.0.0.1:0 --db "$work/$name.db" --threads "$server_threads" \
    --log-level warn "$@" >"$work/$name.log" 2>&1 &
  server_pid=$!
  port=""
  for _ in $(seq 1 300); do
    port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/$name.log" | head -1 | sed 's/.*://' || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "tls.sh: the $name server did not start:" >&2; cat "$work/$name.log" >&2; exit 1; }
}

# wrk output -> "RATE P50 P99" (latencies in ms)
measure() {  # URL [wrk flags...]
  local url=$1
  shift
  "${wrk_pin[@]}" wrk -t "$wrk_threads" -c "$connections" -d "$duration" --latency "$@" "$url" >"$work/wrk.txt" 2>&1
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rate = $2 }
    $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { errors = errors " " $0 }
    END { printf "%.0f %.2f %.2f%s\n", rate, p50, p99, errors }' "$work/wrk.txt"
}

declare -A result
if [[ " $parts " == *" http "* ]]; then
for mode in http https; do
  if [ "$mode" = https ]; then
    start_server https --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
  else
    start_server http
  fi
  url="$mode://127.0.0.1:$port$target"
  curl -sf -o /dev/null --cacert "$work/cert.pem" "$url" || { echo "tls.sh: the $mode server does not answer" >&2; exit 1; }
  result[$mode-kept]=$(measure "$url")
  result[$mode-new]=$(measure "$url" -H "Connection: close")
  stop_server
done

echo "velmora-server, $server_threads thread(s) on cores ${server_cpus:-any}; wrk $wrk_threads threads, $connections connections, $duration, on cores ${wrk_cpus:-any}"
printf '%-32s %12s %10s %10s\n' "run" "requests/s" "p50 ms" "p99 ms"
for run in kept new; do
  for mode in http https; do
    read -r rate p50 p99 errors <<<"${result[$mode-$run]}"
    label="$mode, $([ "$run" = kept ] && echo "kept-alive connections" || echo "a new connection each")"
    printf '%-32s %12s %10s %10s %s\n' "$label" "$rate" "$p50" "$p99" "${errors:-}"
  done
  read -r plain _ <<<"${result[http-$run]}"
  read -r secure _ <<<"${result[https-$run]}"
  awk -v a="$secure" -v b="$plain" -v r="$run" 'BEGIN { printf "  ratio https / http (%s): %.2f\n", r, (b > 0 ? a / b : 0) }'
done
fi

if [[ " $parts " == *" flood "* ]]; then
  echo
  echo "handshake flood: a cheap read on 4 kept HTTPS connections, alone and while $flood connections replay a ClientHello; ${flood_seconds}s each; velmora-server $server_threads thread(s) on cores ${server_cpus:-any}, the load on cores ${wrk_cpus:-any}"
  binaries=("$server_bin")
  [ -n "$old_server_bin" ] && binaries+=("$old_server_bin")
  for binary in "${binaries[@]}"; do
    for group in $flood_groups; do
      BIN=$binary start_server flood --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
      echo "-- $binary, hellos offering $group"
      "${wrk_pin[@]}" "$flood_bin" "$port" 4 "$flood" "$group" "$flood_seconds" | sed 's/^/   /' || true
      stop_server
    done
  done
fi
