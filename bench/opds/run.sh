#!/usr/bin/env bash
# The OPDS catalogue of 200 series x 10 CBZ volumes (local mode, with credentials) under wrk with
# 64 connections: the root feed, a series feed, a page and a volume download (65 KB), each against
# nginx serving a static file of the same bytes on 127.0.0.1 in the same run; then a 200 MB volume
# downloaded on one connection. Prints requests/s, the ratio, errors, the machine's load and the
# host's peak memory.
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
d = os.path.join(root, "Series 200", "volumes cbz")
os.makedirs(d)
big = os.urandom(8_000_000)
with zipfile.ZipFile(os.path.join(d, "Series 200 v01.cbz"), "w", zipfile.ZIP_STORED) as z:
    for p in range(25):
        z.writestr(f"p{p:03d}.jpg", big)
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
  "/opds/file/series-100/Series%20100%20v05.cbz" "/opds/file/series-200/Series%20200%20v01.cbz")
names=("root feed" "series feed" "page" "download 65 KB" "download 200 MB, one stream")
conns=(64 64 64 64 1)

mkdir -p "$work/www"
# nginx started by root serves as its unprivileged worker user: the files must be readable to it.
chmod a+rx "$work" "$work/www"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
for i in 0 1 2 3 4; do curl -sf -H "$auth" -H "Host: 127.0.0.1:$opds_port" "$base${paths[$i]}" > "$work/www/f$i"; done
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 0.5

rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$1"; }
errors() {
  local e
  e=$(sed -n 's/.*Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p; s/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1 \2 \3 \4/p' "$1" | tr ' ' '\n' | awk '{s+=$1} END {print s+0}')
  echo "$e"
}
uptime
for i in 0 1 2 3 4; do
  t=$(( conns[i] < 4 ? conns[i] : 4 ))
  wrk -c "${conns[$i]}" -t "$t" -d "${secs}s" -H "$auth" "$base${paths[$i]}" > "$work/ours$i" 2>&1
  wrk -c "${conns[$i]}" -t "$t" -d "${secs}s" -H "$auth" "http://127.0.0.1:$nginx_port/f$i" > "$work/ref$i" 2>&1
  ours=$(rps "$work/ours$i"); ref=$(rps "$work/ref$i")
  # A reference that answered with errors measured nothing.
  if [ "$(errors "$work/ref$i")" != 0 ]; then echo "opds: nginx answered ${paths[$i]} with errors" >&2; exit 1; fi
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "opds ${names[$i]}: $ours requests/s ($ratio x vs nginx $ref), errors $(errors "$work/ours$i")"
done
peak=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$host_pid/status")
echo "opds peak memory: $peak MB"
uptime
