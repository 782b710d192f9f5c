#!/usr/bin/env bash
# The OPDS catalogue of 200 series x 10 CBZ volumes (local mode, with credentials) under wrk with
# 16 connections (as many as the server takes from one address; wrk connects from 127.0.0.1 alone):
# the root feed, a series feed, a page and volume downloads of 65 KB and 10 MB,
# each against nginx (sendfile on) serving a static file of the same bytes on 127.0.0.1 in the same
# run; then a 200 MB volume downloaded on one connection. Prints requests/s and, when nginx is
# installed (scripts/install-deps --bench), the ratio against the goal; then 10,000 idle
# connections held while another client is served, with the host's memory. Also prints the
# machine's load and the host's peak memory.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/release}
source "$top/bench/support/optimised-build.sh"
require_optimised_build "$build"
host_bin="$build/kavrel-testhost"
[ -x "$host_bin" ] || { echo "opds: $host_bin is missing; build first" >&2; exit 1; }
secs=${OPDS_BENCH_SECS:-20}

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench-opds-XXXXXX")
host_pid=
nginx_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/library" <<'PY'
import os, sys, zipfile
root = sys.argv[1]
page = os.urandom(8_000)
for s in range(200):
    d = os.path.join(root, f"Series {s:03d}", "volumes cbz")
    os.makedirs(d)
    for v in range(10):
        with zipfile.ZipFile(os.path.join(d, f"Series {s:03d} v{v + 1:02d}.cbz"), "w", zipfile.ZIP_STORED) as z:
            for p in range(8):
                z.writestr(f"p{p:03d}.jpg", page)
big = os.urandom(8_000_000)
for s, pages in ((200, 25), (201, 1)):
    d = os.path.join(root, f"Series {s}", "volumes cbz")
    os.makedirs(d)
    with zipfile.ZipFile(os.path.join(d, f"Series {s} v01.cbz"), "w", zipfile.ZIP_STORED) as z:
        for p in range(pages):
            z.writestr(f"p{p:03d}.jpg", big)
        if pages == 1:
            z.writestr("p001.jpg", big[:2_000_000])
PY

"$host_bin" --port 0 > "$work/host.out" &
host_pid=$!
for _ in $(seq 100); do grep -q listening "$work/host.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/host.out")
opds_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$port/ipc/opds_start" \
  -d "{\"roots\":[\"$work/library\"],\"port\":$opds_port,\"username\":\"bench\",\"password\":\"pw\",\"bind\":\"local\"}" >/dev/null

auth="Authorization: Basic $(printf 'bench:pw' | base64)"
base="http://127.0.0.1:$opds_port"
paths=("/opds" "/opds/series/series-100" "/opds/pse/series-100/Series%20100%20v05.cbz?page=7"
  "/opds/file/series-100/Series%20100%20v05.cbz" "/opds/file/series-201/Series%20201%20v01.cbz"
  "/opds/file/series-200/Series%20200%20v01.cbz")
names=("root feed" "series feed" "page" "download 65 KB" "download 10 MB" "download 200 MB, one stream")
conns=(16 16 16 16 16 1)
goals=(0.80 0.80 0.80 0.80 0.80 0.95)
count=${#paths[@]}

mkdir -p "$work/www"
for ((i = 0; i < count; i++)); do curl -sf -H "$auth" -H "Host: 127.0.0.1:$opds_port" "$base${paths[$i]}" > "$work/www/f$i"; done
have_nginx=
if command -v nginx > /dev/null; then
  have_nginx=1
  # nginx started by root serves as its unprivileged worker user: the files must be readable to it.
  chmod a+rx "$work" "$work/www"
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
  mkdir -p "$work/tmp"
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/f0" && break; sleep 0.1; done
else
  echo "opds: nginx is not installed (scripts/install-deps --bench): no ratios, requests/s only"
fi

rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$1"; }
errors() {
  local e
  e=$(sed -n 's/.*Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p; s/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1 \2 \3 \4/p' "$1" | tr ' ' '\n' | awk '{s+=$1} END {print s+0}')
  echo "$e"
}
uptime
for ((i = 0; i < count; i++)); do
  t=$(( conns[i] < 4 ? conns[i] : 4 ))
  wrk -c "${conns[$i]}" -t "$t" -d "${secs}s" -H "$auth" "$base${paths[$i]}" > "$work/ours$i" 2>&1
  ours=$(rps "$work/ours$i")
  if [ -z "$have_nginx" ]; then
    echo "opds ${names[$i]}: $ours requests/s, errors $(errors "$work/ours$i")"
    continue
  fi
  wrk -c "${conns[$i]}" -t "$t" -d "${secs}s" -H "$auth" "http://127.0.0.1:$nginx_port/f$i" > "$work/ref$i" 2>&1
  ref=$(rps "$work/ref$i")
  # A reference that answered with errors measured nothing.
  if [ "$(errors "$work/ref$i")" != 0 ]; then echo "opds: nginx answered ${paths[$i]} with errors" >&2; exit 1; fi
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  verdict=$(awk -v r="$ratio" -v g="${goals[$i]}" 'BEGIN { print (r >= g ? "met" : "missed") }')
  echo "opds ${names[$i]}: $ours requests/s ($ratio x vs nginx $ref), errors $(errors "$work/ours$i"), goal ${goals[$i]} x $verdict"
done

# 10,000 idle connections opened and held while another client asks for the root feed. Until the
# server takes that many, this prints how many it kept; it never fails the run.
python3 - "$opds_port" "$host_pid" "$auth" <<'PY' || echo "opds idle connections: not measured"
import socket, subprocess, sys, time
port, pid, auth = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
before = rss()
idle = []
for i in range(10_000):
    s = socket.socket()
    s.setblocking(False)
    try:
        # 16 from each of 625 loopback addresses: the server takes no more from one.
        a = i // 16
        s.bind((f"127.1.{a // 250}.{a % 250 + 1}", 0))
        s.connect_ex(("127.0.0.1", port))
    except OSError:
        s.close()
        break
    idle.append(s)
# Held: established on the server's side (a client can think itself connected while the server's
# queue dropped it). Connects whose SYN found the listen queue full are retried by the kernel after
# 1 s, 3 s, 7 s: counted until the count stops growing.
def established():
    ss = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"], capture_output=True, text=True)
    return len(ss.stdout.splitlines())
held, until = -1, time.monotonic() + 20
while time.monotonic() < until:
    time.sleep(2)
    now = established()
    if now == held or now >= len(idle):
        break
    held = now
held = established()
started = time.monotonic()
c = socket.create_connection(("127.0.0.1", port), timeout=10)
c.sendall(f"GET /opds HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{auth}\r\nConnection: close\r\n\r\n".encode())
reply = b""
try:
    while True:
        b = c.recv(65536)
        if not b:
            break
        reply += b
except OSError:
    pass
took = (time.monotonic() - started) * 1000
status = reply.split(b"\r\n", 1)[0].decode(errors="replace") or "no answer"
print(f"opds idle connections: {held} of {len(idle)} held open; another client: {status} in {took:.0f} ms; "
      f"host memory {rss()} MB ({before} MB before)")
for s in idle:
    s.close()
PY
peak=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$host_pid/status")
echo "opds peak memory: $peak MB"
uptime
