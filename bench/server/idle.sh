#!/usr/bin/env bash
# What idle keep-alive connections cost the server in memory, and whether it hands the memory
# back once they have gone. Starts the built velmora-server on a loopback port with a temporary
# database, opens CONNECTIONS connections that each send one request and then stay open and
# idle, closes them all, and prints the server's resident memory (VmRSS) before, at the peak and
# after (AFTER_WAIT seconds after the last close, so that the server's once-a-second upkeep has
# run).
#
#   bench/server/idle.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): CONNECTIONS (18000), ROUNDS (2 crowds, one after the other: the
# memory must not grow from one to the next), SERVER_THREADS (2), AFTER_WAIT (3),
# SERVER_CPUS / CLIENT_CPUS (taskset lists, empty: no pinning). VELMORA_SERVER_BIN overrides the
# server's path. The client needs CONNECTIONS open files: its soft limit is raised to the hard one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
connections=${CONNECTIONS:-18000}
server_threads=${SERVER_THREADS:-2}
after_wait=${AFTER_WAIT:-3}
rounds=${ROUNDS:-2}
server_cpus=${SERVER_CPUS:-}
client_cpus=${CLIENT_CPUS:-}

[ -x "$server_bin" ] || { echo "idle.sh: $server_bin is missing: build the release preset first" >&2; exit 2; }
# taskset execs the command, so a pinned server keeps the pid that $! reports.
server_pin=(); [ -n "$server_cpus" ] && server_pin=(taskset -c "$server_cpus")
client_pin=(); [ -n "$client_cpus" ] && client_pin=(taskset -c "$client_cpus")

work=$(mktemp -d /tmp/velmora-idle-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"${server_pin[@]}" "$server_bin" --listen 127.0.0.1:0 --db "$work/velmora.db" --threads "$server_threads" \
  --log-level warn >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do grep -q "listening on" "$work/server.log" && break; sleep 0.1; done
port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/server.log" | head -1 | sed 's/.*://')
[ -n "$port" ] || { cat "$work/server.log"; exit 1; }
grep "listening on" "$work/server.log"

"${client_pin[@]}" python3 - "$port" "$server_pid" "$connections" "$after_wait" "$rounds" <<'PY'
import resource, selectors, socket, sys, time

port, pid, count, after_wait, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def rss_mb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

request = (b"GET /QuorvixServer/hola.data?params=%7B%22command%22%3A%22getDefinitions4OnlineMode"
           b"%22%2C%22parameters%22%3A%7B%7D%7D HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")

def one_round(sockets):
    # Every connection sends one request; wait until each has its whole answer.
    selector = selectors.DefaultSelector()
    for s in sockets:
        s.sendall(request)
        selector.register(s, selectors.EVENT_READ, bytearray())
    pending = len(sockets)
    while pending:
        for key, _ in selector.select(timeout=30):
            data = key.data
            chunk = key.fileobj.recv(65536)
            if not chunk:
                raise SystemExit("the server closed a connection")
            data += chunk
            head, _, body = bytes(data).partition(b"\r\n\r\n")
            if not _:
                continue
            length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
            if len(body) >= length:
                selector.unregister(key.fileobj)
                pending -= 1
    selector.close()

# Warm up: a few requests, so that "before" holds the server's steady working set.
warm = [socket.create_connection(("127.0.0.1", port)) for _ in range(16)]
one_round(warm)
for s in warm:
    s.close()
time.sleep(after_wait)
before = rss_mb()

# Each crowd connects from fresh loopback source addresses, so that the ports of an earlier one
# still in TIME_WAIT do not run out.
import random
base = random.randrange(1, 120)
for crowd in range(rounds):
    sockets = []
    for i in range(count):
        source = f"127.{base + crowd}.{i // 200 % 250 + 1}.{i % 200 + 2}"
        sockets.append(socket.create_connection(("127.0.0.1", port), source_address=(source, 0)))
        if len(sockets) % 1000 == 0:
            one_round(sockets[-1000:])
    one_round(sockets[len(sockets) - len(sockets) % 1000:])
    time.sleep(1)
    peak = rss_mb()
    for s in sockets:
        s.close()
    time.sleep(after_wait)
    after = rss_mb()
    print(f"crowd {crowd + 1}: {count} idle keep-alive connections: server RSS before {before:.1f} MB, "
          f"at the peak {peak:.1f} MB ({(peak - before) * 1024 / count:.2f} KB a connection), "
          f"{after_wait:g} s after they closed {after:.1f} MB", flush=True)
PY
