// Start-up work that the first screen does not show (tracker snapshots, the organizable check) waits
// until the first frame is drawn and the page is idle, so the library's first paint does not wait
// for it. Once that frame is drawn, the work runs at once.

/** A page that draws no frame (hidden, minimised) still runs its start-up work after this. */
const HIDDEN_FALLBACK_MS = 1000;
const IDLE_TIMEOUT_MS = 300;

let painted = false;
let waiting: (() => void)[] | null = null;

function watch(): void {
  waiting = [];
  const fallback = setTimeout(() => done(), HIDDEN_FALLBACK_MS);
  function done() {
    if (painted) return;
    painted = true;
    clearTimeout(fallback);
    const run = waiting ?? [];
    waiting = null;
    for (const fn of run) fn();
  }
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(done, 0);
    return;
  }
  // The animation frame comes just before the first paint; the idle time after it follows the paint.
  requestAnimationFrame(() => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(done, { timeout: IDLE_TIMEOUT_MS });
    else setTimeout(done, 0);
  });
}

/** Runs `fn` once the first frame is drawn (at once when it was); the result cancels a wait. */
export function afterFirstPaint(fn: () => void): () => void {
  if (painted) {
    fn();
    return () => {};
  }
  if (!waiting) watch();
  let live = true;
  waiting!.push(() => {
    if (live) fn();
  });
  return () => {
    live = false;
  };
}
