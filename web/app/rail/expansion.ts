// The rail's expansion: the width moves between its collapsed and expanded sizes over 220 ms,
// easing out. A slow frame moves the clock on by 20 ms at most, so after a stall the rail goes
// on from where it was instead of jumping to its end.

export const RAIL_COLLAPSED = 62;
export const RAIL_EXPANDED = 178;
export const EXPANSION_MS = 220;
export const MAX_FRAME_MS = 20;

export const easeOutCubic = (t: number): number => 1 - (1 - t) ** 3;

/** The animation frames to draw on (the browser's, or a test's). */
export interface Frames {
  now(): number;
  request(step: (now: number) => void): number;
  cancel(id: number): void;
}

const browserFrames: Frames = {
  now: () => performance.now(),
  request: (step) => requestAnimationFrame(step),
  cancel: (id) => cancelAnimationFrame(id),
};

/**
 * Moves a width from `from` to `to`, handing every frame's width to `apply` (`done` on the last);
 * with `reduced` motion the end comes at once. Yields a stop operation.
 */
export function animateWidth(
  from: number,
  to: number,
  apply: (width: number, done: boolean) => void,
  { reduced = false, frames = browserFrames }: { reduced?: boolean; frames?: Frames } = {},
): () => void {
  if (reduced || from === to) {
    apply(to, true);
    return () => {};
  }
  let elapsed = 0;
  let last = frames.now();
  let id = 0;
  let stopped = false;
  const step = (now: number) => {
    if (stopped) return;
    elapsed = Math.min(EXPANSION_MS, elapsed + Math.min(MAX_FRAME_MS, Math.max(0, now - last)));
    last = now;
    const done = elapsed >= EXPANSION_MS;
    apply(done ? to : from + (to - from) * easeOutCubic(elapsed / EXPANSION_MS), done);
    if (!done) id = frames.request(step);
  };
  id = frames.request(step);
  return () => {
    stopped = true;
    frames.cancel(id);
  };
}
