#!/usr/bin/env bash
# The library page with 5,000 series: first render from the cache after a reload, and a steady
# scroll from top to bottom (frame times from requestAnimationFrame, cards built per frame, and in
# Chromium the CPU per frame from a trace), in
# Chromium against the test host and, when WebKitWebDriver and Xvfb are here, in the program's own
# WebKitGTK window.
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
if command -v WebKitWebDriver >/dev/null && command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null; then
  [ -x "$build/kavrel" ] || { echo "library_page: build kavrel for the WebKitGTK run" >&2; exit 1; }
  KAVREL_BUILD=$build timeout --kill-after=10 900 \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" node "$here/webkit.mjs"
  uptime
else
  echo "library_page: no WebKitWebDriver or Xvfb here, so no WebKitGTK figures"
fi
