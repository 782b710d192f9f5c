import { describe, expect, it } from "vitest";

import { SwipeGesture } from "./SpotlightCarousel";

describe("wheel swipes", () => {
  it.each<[string, [number, number][], number[]]>([
    [
      "one step once the sum reaches 50 px",
      [
        [20, 0],
        [20, 10],
        [15, 20],
      ],
      [0, 0, 1],
    ],
    [
      "at most one step per gesture",
      [
        [60, 0],
        [60, 10],
        [60, 20],
      ],
      [1, 0, 0],
    ],
    [
      "a new gesture after 220 ms without events",
      [
        [60, 0],
        [60, 100],
        [60, 321],
      ],
      [1, 0, 1],
    ],
    [
      "backwards",
      [
        [-30, 0],
        [-30, 50],
      ],
      [0, -1],
    ],
    [
      "a pause resets the sum",
      [
        [40, 0],
        [40, 300],
      ],
      [0, 0],
    ],
  ])("%s", (_name, events, steps) => {
    const g = new SwipeGesture();
    expect(events.map(([dx, at]) => g.wheel(dx, at))).toEqual(steps);
  });
});
