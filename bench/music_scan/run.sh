#!/usr/bin/env bash
# music_scan over 2,000 tagged files (copies of a few ffmpeg-made files of each format in 100
# album folders, half with pictures) through the test host, on a warm cache, against exiftool
# reading the same tags, durations and pictures with one process per 200 files on every core.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build/release}
source "$top/bench/support/optimised-build.sh"
require_optimised_build "$build"
host_bin="$build/kavrel-testhost"
[ -x "$host_bin" ] || { echo "music_scan: $host_bin is missing; build first" >&2; exit 1; }

work=$(mktemp -d /tmp/kavrel-bench-music-XXXXXX)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
src="$work/sources"
lib="$work/library"
mkdir -p "$src" "$lib"
ff -f lavfi -i color=red:s=64x64 -frames:v 1 "$src/cover.png"
tags=(-metadata title="Song" -metadata artist="Artist" -metadata album="Album" -metadata album_artist="Band"
      -metadata track=3/12 -metadata disc=1/2)
tone=(-f lavfi -i sine=frequency=440:duration=20)
pic=(-i "$src/cover.png" -map 0:a -map 1:v -c:v copy -disposition:v attached_pic)
block=$(python3 - "$src/cover.png" <<'PY'
import base64, struct, sys
d = open(sys.argv[1], "rb").read(); m = b"image/png"
print(base64.b64encode(struct.pack(">II", 3, len(m)) + m + struct.pack(">IIIIII", 0, 64, 64, 24, 0, len(d)) + d).decode())
PY
)
for with in plain pic; do
  p=(); x=()
  if [ $with = pic ]; then p=("${pic[@]}"); x=(-metadata "METADATA_BLOCK_PICTURE=$block"); fi
  ff "${tone[@]}" "${p[@]}" "${tags[@]}" -c:a libmp3lame -id3v2_version 3 "$src/$with.mp3"
  ff "${tone[@]}" "${p[@]}" "${tags[@]}" -c:a flac "$src/$with.flac"
  ff "${tone[@]}" "${p[@]}" "${tags[@]}" -c:a aac "$src/$with.m4a"
  ff "${tone[@]}" "${x[@]}" "${tags[@]}" -c:a libvorbis "$src/$with.ogg"
  ff "${tone[@]}" "${x[@]}" "${tags[@]}" -c:a libopus "$src/$with.opus"
done
for a in $(seq -w 1 100); do
  d="$lib/Album $a"
  mkdir -p "$d"
  n=0
  for round in 1 2; do
    for f in "$src"/plain.* "$src"/pic.*; do
      [ "${f##*.}" = png ] && continue
      n=$((n + 1))
      cp "$f" "$d/$(printf '%02d' $n) track.${f##*.}"
    done
  done
done
count=$(find "$lib" -type f | wc -l)

"$host_bin" --port 0 > "$work/host.out" &
host_pid=$!
for _ in $(seq 100); do grep -q listening "$work/host.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/host.out")
[ -n "$port" ] || { echo "music_scan: the test host did not start" >&2; exit 1; }
body="{\"roots\":[\"$lib\"]}"

scan() {
  curl -s --max-time 300 -o "$work/tracks.json" -w '%{time_total}' -X POST -H 'Content-Type: application/json' \
    -d "$body" "http://127.0.0.1:$port/ipc/music_scan"
}
exif() {
  local t0 t1
  t0=$(date +%s%N)
  find "$lib" -type f -print0 | xargs -0 -P "$(nproc)" -n 200 exiftool -q -fast -j -Title -Artist -Album -AlbumArtist \
    -Band -Track -TrackNumber -PartOfSet -DiscNumber -Duration -Picture -CoverArt > /dev/null
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }'
}
median() { sort -g | sed -n 2p; }

scan > /dev/null; exif > /dev/null   # warm the cache for both
ours=$(for _ in 1 2 3; do scan; echo; done | median)
theirs=$(for _ in 1 2 3; do exif; done | median)
got=$(python3 -c "import json,sys; t=json.load(open(sys.argv[1])); print(len(t), sum(1 for x in t if x['art']))" "$work/tracks.json")
[ "${got%% *}" = "$count" ] || { echo "music_scan: $got tracks for $count files" >&2; exit 1; }

awk -v n="$count" -v ours="$ours" -v theirs="$theirs" 'BEGIN {
  printf "music_scan_%d_tracks: %.0f tracks/s (%.3f x vs exiftool -fast -j, xargs -P nproc -n 200; time ratio)\n", n, n / ours, ours / theirs
  printf "music_scan_exiftool_reference: %.0f tracks/s\n", n / theirs
}'
