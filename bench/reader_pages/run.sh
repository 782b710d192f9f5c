#!/usr/bin/env bash
# The reader on a 5,000-page CBZ: turn times against a plain <img> swap served by nginx, and the
# renderer's memory along the way.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:?BUILD_DIR is the build to measure}
source "$top/bench/support/optimised-build.sh"
require_optimised_build "$build"
[ -f "$top/web/dist/index.html" ] || { echo "reader_pages: build the front end first (scripts/build-web)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "reader_pages: nginx is missing (scripts/install-deps)" >&2; exit 1; }
[ -d "$top/tests/e2e/node_modules/playwright-core" ] || (cd "$top/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)
export KAVREL_TESTHOST="$build/kavrel-testhost"
export KAVREL_WEB_DIST="$top/web/dist"
export KAVREL_BRIDGE_JS="$top/src/shell/bridge.js"
exec timeout --kill-after=10 3000 node "$here/bench.mjs"
