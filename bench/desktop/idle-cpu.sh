#!/usr/bin/env bash
# The desktop client's CPU on the still main menu, printed (never judged): velmora in a
# virtual X display (xvfb-run), left through its splash to the menu, then the CPU time of all
# its threads (/proc/PID/task/*/schedstat, in nanoseconds) over a stretch of seconds with
# nothing happening on screen, and how long it took to end on SIGTERM.
#   bash bench/desktop/idle-cpu.sh [velmora binary] [seconds]
# The binary defaults to this tree's build/release/app/velmora; give another build's to
# compare. The menu probes a server that is not there (127.0.0.254), as on a machine offline.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
client=${1:-$here/build/release/app/velmora}
seconds=${2:-10}
settle=${VELMORA_BENCH_SETTLE:-5}  # the splash's 2 s, its fade, the probe's first answer
profile=$(mktemp -d -t velmora-idle-XXXXXX)
trap 'rm -rf "$profile"' EXIT
[ -x "$client" ] || { echo "no client at $client (build it first)" >&2; exit 1; }

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.0f\n", ns}'; }

# xvfb-run starts the display and then the client; the client's own pid is found below it.
VELMORA_CREDENTIALS=file xvfb-run -a -s "-screen 0 1280x720x24" \
  "$client" --profile "$profile" --server 127.0.0.254 --assets "$here/assets" >/dev/null 2>&1 &
runner=$!
pid=""
for _ in $(seq 100); do
  # Only the client's own command line starts with its path (xvfb-run's starts with its shell).
  pid=$(pgrep -n -f -- "^$client --profile $profile" || true)
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "the client did not start" >&2; kill $runner 2>/dev/null; exit 1; }
sleep "$settle"
before=$(cpu_ns "$pid")
sleep "$seconds"
after=$(cpu_ns "$pid")
stopping=$(date +%s%N)
kill -TERM "$pid" 2>/dev/null || true
while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
stopped=$(date +%s%N)
wait $runner 2>/dev/null || true
awk -v ns="$((after - before))" -v s="$seconds" -v c="$client" -v stop="$(((stopped - stopping) / 1000000))" 'BEGIN {
  printf "desktop_still_menu_cpu (%s, %d s under Xvfb): %.1f ms of CPU, %.3f%% of one core\n",
         c, s, ns / 1e6, 100 * ns / 1e9 / s
  printf "desktop_sigterm_to_exit: %d ms\n", stop }'
