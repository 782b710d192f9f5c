import { describe, expect, it } from "vitest";

import {
  activeView,
  clampRatio,
  closePane,
  effectiveView,
  INITIAL_PANES,
  openRight,
  showView,
  storedRatio,
  swapPanes,
  viewTitle,
  type Panes,
} from "./panes";

describe("panes", () => {
  it("shows a view in the only pane, else in the focused pane or the one of the same family", () => {
    expect(showView(INITIAL_PANES, "settings")).toEqual({ a: "settings", b: null, focus: "a" });
    const split: Panes = { a: "series", b: "discover", focus: "b" };
    // Opening the reader from the series replaces the left pane, not Discover.
    expect(showView(split, "reader")).toEqual({ a: "reader", b: "discover", focus: "a" });
    expect(showView(split, "settings")).toEqual({ a: "series", b: "settings", focus: "b" });
    expect(effectiveView({ a: "reader", b: "discover", focus: "b" })).toBe("reader");
    expect(activeView({ a: "reader", b: "discover", focus: "b" })).toBe("discover");
  });

  it("closes, swaps and opens in the right half", () => {
    const split: Panes = { a: "library", b: "settings", focus: "b" };
    expect(closePane(split, "a")).toEqual({ a: "settings", b: null, focus: "a" });
    expect(closePane(split, "b")).toEqual({ a: "library", b: null, focus: "a" });
    expect(closePane(INITIAL_PANES, "a")).toBe(INITIAL_PANES);
    expect(swapPanes(split)).toEqual({ a: "settings", b: "library", focus: "a" });

    // Alt+click on Settings while not split: a right pane with Settings.
    expect(openRight(INITIAL_PANES, (p) => showView(p, "settings"))).toEqual({
      a: "library",
      b: "settings",
      focus: "b",
    });
    // Settings already open on the left: nothing new on the left, and no right pane stays.
    const left: Panes = { a: "settings", b: null, focus: "a" };
    expect(openRight(left, (p) => showView(p, "settings"))).toEqual(left);
    // A navigation that does not navigate restores the earlier right view.
    const before: Panes = { a: "library", b: "pages", focus: "a" };
    expect(openRight(before, (p) => p)).toEqual(before);
  });

  it("takes a stored split ratio only strictly between 0.1 and 0.9 and keeps each pane 360 px wide", () => {
    expect([
      storedRatio("0.3"),
      storedRatio("0.95"),
      storedRatio("abc"),
      storedRatio(null),
      storedRatio("0.1"),
    ]).toEqual([0.3, 0.5, 0.5, 0.5, 0.5]);
    for (const r of [0, 0.2, 0.8, 1]) expect(clampRatio(r, 700)).toBe(0.5);
    expect(clampRatio(0.1, 1200)).toBeCloseTo(0.3);
    expect(clampRatio(0.95, 1200)).toBeCloseTo(0.7);
    expect(clampRatio(0.42, 1200)).toBe(0.42);
  });

  it("titles views", () => {
    expect(viewTitle("optimize")).toBe("Optimize images");
    expect(viewTitle("series", { seriesTitle: "Glasswing" })).toBe("Glasswing");
    expect(viewTitle("series")).toBe("Library");
    expect(viewTitle("reader", { seriesTitle: "Glasswing" })).toBe("Glasswing — Reader");
    expect(viewTitle("user")).toBe("Reader profile");
    expect(viewTitle("nonsense")).toBe("Library");
  });
});
