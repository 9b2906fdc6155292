#!/usr/bin/env bash
# What slow readers of a large web root file cost the server in memory. Starts the built
# velmora-server on a loopback port with a temporary database and a web root holding one file
# (FILE: a copy of it, by default 1.5 MB of random bytes as large as the page's velmora.wasm),
# opens CONNECTIONS connections that each ask for it and then read nothing (a receive buffer
# of 4 KB, so that the answers stay in the server rather than in the client's kernel buffers),
# holds them HOLD seconds, closes them, and prints the server's resident memory (VmRSS) before,
# with the crowd held and after, and its high-water mark (VmHWM). With OLD_SERVER_BIN set the
# same run is made first with that binary (an earlier build), so that one run prints both.
#
#   bench/server/slow-readers.sh [BUILD_DIR]        BUILD_DIR defaults to build/release
#
# Settings (environment): CONNECTIONS (2000), FILE (a file to serve as velmora.wasm), HOLD (4),
# SERVER_THREADS (2), TLS (1: over HTTPS with a certificate made for the run), OLD_SERVER_BIN.
# VELMORA_SERVER_BIN overrides the server's path. The client needs CONNECTIONS open files: its
# soft limit is raised to the hard one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
server_bin=${VELMORA_SERVER_BIN:-$build/server/velmora-server}
old_bin=${OLD_SERVER_BIN:-}
connections=${CONNECTIONS:-2000}
hold=${HOLD:-4}
server_threads=${SERVER_THREADS:-2}
tls=${TLS:-0}

[ -x "$server_bin" ] || { echo "slow-readers.sh: $server_bin is missing: build the release preset first" >&2; exit 2; }
[ -z "$old_bin" ] || [ -x "$old_bin" ] || { echo "slow-readers.sh: $old_bin is missing" >&2; exit 2; }

work=$(mktemp -d /tmp/velmora-slow-readers-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/web"
if [ -n "${FILE:-}" ]; then
  cp "$FILE" "$work/web/velmora.wasm"
else
  head -c 1500000 /dev/urandom >"$work/web/velmora.wasm"
fi
echo "index" >"$work/web/index.html"

tls_args=()
if [ "$tls" = 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
    -out "$work/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
  tls_args=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
fi

run() {
  local bin=$1 label=$2
  rm -f "$work"/velmora.db*
  "$bin" --listen 127.0.0.1:0 --db "$work/velmora.db" --threads "$server_threads" --web-root "$work/web" \
    "${tls_args[@]}" --log-level warn >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do grep -q "listening on" "$work/server.log" && break; sleep 0.1; done
  local port
  port=$(grep -o "listening on [0-9.]*:[0-9]*" "$work/server.log" | head -1 | sed 's/.*://')
  [ -n "$port" ] || { cat "$work/server.log"; exit 1; }
  python3 - "$port" "$server_pid" "$connections" "$hold" "$tls" "$label" "$(stat -c %s "$work/web/velmora.wasm")" <<'PY'
import resource, socket, ssl, sys, time

port, pid, count, hold, tls, label, size = (int(sys.argv[1]), sys.argv[2], int(sys.argv[3]),
                                            float(sys.argv[4]), sys.argv[5] == "1", sys.argv[6], int(sys.argv[7]))
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def memory():
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(("VmRSS:", "VmHWM:")):
                values[line.split(":")[0]] = int(line.split()[1]) / 1024
    return values["VmRSS"], values["VmHWM"]

context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE

def connect():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # before connect: a small window
    s.connect(("127.0.0.1", port))
    return context.wrap_socket(s) if tls else s

request = b"GET /velmora.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# Warm up: one whole answer, so that "before" holds the server's steady working set (and, for
# a server that keeps the file, the file itself).
warm = connect()
warm.sendall(request)
got = 0
while got < size:
    chunk = warm.recv(1 << 20)
    if not chunk:
        break
    got += len(chunk)
warm.close()
time.sleep(0.5)
before, _ = memory()

sockets = []
started = time.monotonic()
for i in range(count):
    s = connect()
    s.sendall(request)
    sockets.append(s)
time.sleep(hold)
held, peak = memory()
for s in sockets:
    s.close()
time.sleep(2)
after, peak = memory()
print(f"{label}: {count} slow readers of a {size / 1e6:.2f} MB file{' over TLS' if tls else ''}: "
      f"server VmRSS before {before:.0f} MB, with the crowd held {held:.0f} MB "
      f"({(held - before) * 1024 / count:.0f} KB a reader), 2 s after they closed {after:.0f} MB; "
      f"VmHWM {peak:.0f} MB", flush=True)
PY
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

[ -n "$old_bin" ] && run "$old_bin" "before ($old_bin)"
run "$server_bin" "after ($server_bin)"
