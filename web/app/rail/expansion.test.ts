import { describe, expect, it } from "vitest";

import { animateWidth, easeOutCubic, RAIL_COLLAPSED, RAIL_EXPANDED, type Frames } from "./expansion";

/** Frames drawn at the given times (ms); yields the widths applied and whether it ended. */
function run(times: number[], from = RAIL_COLLAPSED, to = RAIL_EXPANDED, reduced = false) {
  let pending: ((now: number) => void) | null = null;
  const frames: Frames = {
    now: () => 0,
    request: (step) => {
      pending = step;
      return 1;
    },
    cancel: () => {
      pending = null;
    },
  };
  const widths: number[] = [];
  let ended = false;
  animateWidth(
    from,
    to,
    (w, done) => {
      widths.push(w);
      ended = done;
    },
    { frames, reduced },
  );
  for (const t of times) {
    const step = pending as ((now: number) => void) | null;
    pending = null;
    step?.(t);
  }
  return { widths, ended, waiting: pending !== null };
}

const width = (ms: number, from = RAIL_COLLAPSED, to = RAIL_EXPANDED) =>
  from + (to - from) * easeOutCubic(ms / 220);

describe("rail expansion", () => {
  it("eases the width out over 220 ms and ends exactly on the expanded width", () => {
    const times = Array.from({ length: 14 }, (_, i) => (i + 1) * 16);
    const { widths, ended, waiting } = run(times);
    expect(widths.slice(0, 13)).toEqual(times.slice(0, 13).map((t) => width(t)));
    expect(widths.at(-1)).toBe(RAIL_EXPANDED);
    expect(ended).toBe(true);
    expect(waiting).toBe(false);
    // Out-easing: the first half of the time covers seven eighths of the way.
    expect(width(110)).toBeCloseTo(RAIL_COLLAPSED + (RAIL_EXPANDED - RAIL_COLLAPSED) * 0.875);
  });

  it("moves the clock on by at most 20 ms per frame, however long a frame took", () => {
    // A 300 ms stall after the first frame: the rail goes on from 36 ms, it does not jump to the end.
    const { widths, ended } = run([16, 316, 332]);
    expect(widths).toEqual([width(16), width(36), width(52)]);
    expect(ended).toBe(false);
  });

  it("collapses the same way, and reduced motion ends at once", () => {
    expect(run([16], RAIL_EXPANDED, RAIL_COLLAPSED).widths).toEqual([
      width(16, RAIL_EXPANDED, RAIL_COLLAPSED),
    ]);
    expect(run([], RAIL_COLLAPSED, RAIL_EXPANDED, true)).toEqual({
      widths: [RAIL_EXPANDED],
      ended: true,
      waiting: false,
    });
  });
});
