#!/usr/bin/env bash
# One 1 GB CBZ volume pushed between two share nodes (two test hosts) over loopback TLS, against
# `openssl s_client` sending the same file to `openssl s_server` (the receiving node's own P-256
# certificate, TLS 1.3) that writes it to a file on the same disk, followed by `sync` of that file.
# The push is timed from the sender's "sending" to "done" (the receiving node flushes the file
# before it answers the upload); the page cache is warm for both. Prints MB/s, the ratio and
# each node's peak memory and its growth during the push.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/release}
source "$top/bench/support/optimised-build.sh"
require_optimised_build "$build"
host_bin="$build/kavrel-testhost"
[ -x "$host_bin" ] || { echo "share: $host_bin is missing; build first" >&2; exit 1; }
size_mb=${SHARE_BENCH_MB:-1024}

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench-share-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/shelf/Bench/volumes cbz/Bench v01.cbz" "$size_mb" <<'PY'
import os, sys, zipfile
path, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.dirname(path))
page = os.urandom(1 << 20)
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for p in range(mb):
        z.writestr(f"p{p:04d}.jpg", page[p % 97:] + page[:p % 97])
PY
volume="$work/shelf/Bench/volumes cbz/Bench v01.cbz"
mkdir -p "$work/library"
cat "$volume" > /dev/null  # warm the page cache

# start_host NAME ARGS...: starts a test host with its own folders; sets host_port and host_pid.
start_host() {
  local name=$1; shift
  mkdir -p "$work/$name"
  HOME="$work/$name" XDG_CACHE_HOME="$work/$name/cache" XDG_DATA_HOME="$work/$name/data" \
    XDG_CONFIG_HOME="$work/$name/config" "$host_bin" --port 0 "$@" > "$work/$name.out" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  for _ in $(seq 100); do grep -q listening "$work/$name.out" 2>/dev/null && break; sleep 0.1; done
  host_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$name.out")
}
ipc() { curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$1/ipc/$2" -d "${3:-{\}}"; }

start_host receiver --machine-id bench-receiver
recv_port=$host_port recv_pid=$host_pid
status=$(ipc "$recv_port" share_start "{\"name\":\"Receiver\",\"roots\":[\"$work/library\"]}")
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$status" "$1"; }
peer="id=$(field id),name=Receiver,platform=linux,ip=127.0.0.1,port=$(field port),tls=$(field tls_port),fp=$(field fingerprint)"
[ "$(field tls_port)" != 0 ] || { echo "share: the receiving node has no TLS port" >&2; exit 1; }
recv_id=$(field id)

start_host sender --machine-id bench-sender --share-peer "$peer"
send_port=$host_port send_pid=$host_pid
ipc "$send_port" share_start "{\"name\":\"Sender\",\"roots\":[\"$work/shelf\"]}" > /dev/null
items=$(ipc "$send_port" share_series_items "{\"path\":\"$work/shelf/Bench\",\"title\":\"Bench\"}")

push_secs=$(python3 - "$send_port" "$recv_port" "$recv_id" "$items" "$send_pid" "$recv_pid" "$work/mem" <<'PY'
import json, sys, time, urllib.request
send, recv, peer_id, items, send_pid, recv_pid, mem_out = sys.argv[1:8]
def ipc(port, name, args=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/ipc/{name}", data=json.dumps(args or {}).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read())
def rss(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
before = {p: rss(p, "VmRSS:") for p in (send_pid, recv_pid)}
ipc(send, "share_send", {"peerId": peer_id, "items": json.loads(items)})
deadline = time.time() + 600
while time.time() < deadline:
    pending = [o for o in ipc(recv, "share_incoming") if o["status"] == "pending"]
    if pending:
        break
    time.sleep(0.01)
ipc(recv, "share_respond", {"id": pending[0]["id"], "accept": True})
# The sender sees the answer at its next poll (up to 1 s later); that wait is the protocol's, not
# the copy's, so the clock starts when the transfer turns "sending".
start = None
while time.time() < deadline:
    t = ipc(send, "share_transfers")[0]
    if start is None and t["status"] != "waiting":
        start = time.monotonic()
    if t["status"] not in ("preparing", "waiting", "sending"):
        break
    time.sleep(0.002)
end = time.monotonic()
if t["status"] != "done":
    sys.exit(f"share: the push ended {t['status']}: {t['error']}")
with open(mem_out, "w") as f:
    for name, p in (("sender", send_pid), ("receiver", recv_pid)):
        f.write(f"{name} {rss(p, 'VmHWM:')} {rss(p, 'VmHWM:') - before[p]}\n")
print(end - start)
PY
)
received="$work/library/Bench/volumes cbz/Bench v01.cbz"
cmp "$volume" "$received" || { echo "share: the received volume differs" >&2; exit 1; }
rm -f "$received"

# The reference: the same file over TLS 1.3 with the same certificate, written and synced.
python3 - "$work/receiver/data/com.kavrel.desktop/share-identity.json" "$work" <<'PY'
import base64, json, subprocess, sys
ident, work = json.load(open(sys.argv[1])), sys.argv[2]
open(f"{work}/cert.der", "wb").write(base64.b64decode(ident["cert"]))
open(f"{work}/key.der", "wb").write(base64.b64decode(ident["key"]))
subprocess.run(["openssl", "x509", "-inform", "DER", "-in", f"{work}/cert.der", "-out", f"{work}/cert.pem"], check=True)
subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", f"{work}/key.der", "-out", f"{work}/key.pem"], check=True)
PY
ref_secs=$(python3 - "$volume" "$work" <<'PY'
import os, socket, subprocess, sys, time
volume, work = sys.argv[1:3]
size = os.path.getsize(volume)
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
out = f"{work}/ref.out"
# s_server ends its session when its standard input ends, so that stays open.
server = subprocess.Popen(["openssl", "s_server", "-quiet", "-tls1_3", "-accept", f"127.0.0.1:{port}",
                           "-cert", f"{work}/cert.pem", "-key", f"{work}/key.pem"],
                          stdin=subprocess.PIPE, stdout=open(out, "wb"), stderr=subprocess.DEVNULL)
try:
    time.sleep(0.5)
    start = time.monotonic()
    client = subprocess.Popen(["openssl", "s_client", "-quiet", "-tls1_3", "-connect", f"127.0.0.1:{port}"],
                              stdin=open(volume, "rb"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 300
    while os.path.getsize(out) < size and time.time() < deadline:
        time.sleep(0.002)
    subprocess.run(["sync", out], check=True)
    end = time.monotonic()
    client.kill()
    if os.path.getsize(out) < size:
        sys.exit("share: the reference copy did not complete")
    print(end - start)
finally:
    server.kill()
PY
)
cmp "$volume" "$work/ref.out" || { echo "share: the reference copy differs" >&2; exit 1; }

python3 - "$push_secs" "$ref_secs" "$(stat -c %s "$volume")" "$work/mem" <<'PY'
import sys
push, ref, size, mem = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
mbs, ref_mbs = size / push / 1e6, size / ref / 1e6
print(f"share push over TLS, {size / 2**30:.2g} GiB volume: {mbs:.0f} MB/s ({mbs / ref_mbs:.2f}x vs openssl s_client to s_server at {ref_mbs:.0f} MB/s)")
for line in open(mem):
    name, peak, growth = line.split()
    print(f"share {name} peak memory: {int(peak) / 2**20:.0f} MB (grew {int(growth) / 2**20:.0f} MB during the push)")
PY
