#!/usr/bin/env bash
# Kernel benchmark: multiply-accumulate rates, then the instruction count of one
# call under callgrind (a figure that does not depend on the machine's load).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${BENCH_BIN:-${BUILD_DIR:-$root/build/release}/bench/bench_drovask_kernels}"
source "$root/bench/support/optimised-build.sh"
require_optimised_build "$(dirname "$(dirname "$bin")")"
if [[ ! -x "$bin" ]]; then
    echo "bench_drovask_kernels not built: $bin" >&2
    exit 1
fi

"$bin"

if ! command -v valgrind >/dev/null; then
    echo "valgrind not installed: instruction counts skipped"
    exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
count() { # configuration name -> instructions of one call
    local out="$tmp/cg.out"
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" "$bin" --callgrind "$1" \
        >/dev/null 2>&1 || return 1
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
}
for shape in "intgemm_affine m=1 k=384 n=1536" "intgemm_affine m=20 k=384 n=1536" \
             "affine_f32_into m=1 k=384 n=1536" "affine_f32_into m=20 k=384 n=1536"; do
    ref="$(count "$shape scalar")" || { echo "callgrind failed for $shape" >&2; continue; }
    echo "$shape scalar instructions: $ref instr/call (1.00 x vs reference)"
    if simd="$(count "$shape simd")"; then
        awk -v n="$shape" -v s="$simd" -v r="$ref" \
            'BEGIN { printf "%s simd instructions: %d instr/call (%.2f x vs reference)\n", n, s, s / r }'
    fi
done
