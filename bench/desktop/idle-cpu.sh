#!/usr/bin/env bash
# The desktop client's CPU on the still main menu, printed (never judged): velmora in a
# virtual X display (xvfb-run), left through its splash to the menu, then its user and system
# time (/proc/PID/stat) over a stretch of seconds with nothing happening on screen.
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

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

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
before=$(cpu_ticks "$pid")
sleep "$seconds"
after=$(cpu_ticks "$pid")
kill -TERM "$pid" 2>/dev/null || true
wait $runner 2>/dev/null || true
ticks=$((after - before))
awk -v t="$ticks" -v hz="$hz" -v s="$seconds" -v c="$client" 'BEGIN {
  printf "desktop_still_menu_cpu (%s, %d s under Xvfb): %.2f s of CPU, %.1f%% of one core\n",
         c, s, t / hz, 100 * t / hz / s }'
