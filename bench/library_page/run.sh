#!/usr/bin/env bash
# The library page with 5,000 series: first render from the cache after a reload, and a steady
# scroll from top to bottom (frame times from requestAnimationFrame, cards built per frame).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:?BUILD_DIR is the build to measure}
source "$top/bench/support/optimised-build.sh"
require_optimised_build "$build"
[ -f "$top/web/dist/index.html" ] || { echo "library_page: build the front end first (scripts/build-web)" >&2; exit 1; }
[ -d "$top/tests/e2e/node_modules/playwright-core" ] || (cd "$top/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)
export KAVREL_TESTHOST="$build/kavrel-testhost"
export KAVREL_WEB_DIST="$top/web/dist"
export KAVREL_BRIDGE_JS="$top/src/shell/bridge.js"
# The machine's load beside the figures: frame times mean little on a busy machine.
uptime
timeout --kill-after=10 600 node "$here/bench.mjs"
uptime
