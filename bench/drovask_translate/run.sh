#!/usr/bin/env bash
# Translation benchmark: writes a synthetic model of the default shape into a
# temporary folder, times translation on one thread and on 1, 2, 4 and 8
# threads (each with its own engine), then counts the
# instructions per source token under callgrind (AVX2 against the scalar kernels).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${BENCH_BIN:-${BUILD_DIR:-$root/build/release}/bench/bench_drovask_translate}"
source "$root/bench/support/optimised-build.sh"
require_optimised_build "$(dirname "$(dirname "$bin")")"
if [[ ! -x "$bin" ]]; then
    echo "bench_drovask_translate not built: $bin" >&2
    exit 1
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$bin" --generate "$tmp/model"
echo "uptime: $(uptime)"
"$bin" --model-dir "$tmp/model"
"$bin" --model-dir "$tmp/model" --threads

if ! command -v valgrind >/dev/null; then
    echo "valgrind not installed: instruction counts skipped"
    exit 0
fi
per_token() { # extra arguments -> instructions per source token
    local out="$tmp/cg.out" tokens
    tokens="$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
        "$bin" --model-dir "$tmp/model" --callgrind "$@" 2>/dev/null)" || return 1
    awk -v t="$tokens" '/^(summary|totals):/ { printf "%.0f\n", $2 / t; exit }' "$out"
}
simd="$(per_token)"
scalar="$(per_token --scalar)"
awk -v s="$simd" -v r="$scalar" 'BEGIN {
    printf "translate instructions, shortlist: %d instr/source token (%.2f x vs scalar kernels)\n", s, s / r
    printf "translate instructions, shortlist, scalar kernels: %d instr/source token (1.00 x vs scalar kernels)\n", r
}'
