import { afterEach, describe, expect, it } from "vitest";

import type { PlanVolume } from "../bridge/toolCommands";
import {
  addChapterToVolume,
  applyOverride,
  beyondPlan,
  dropChapters,
  formatChapterRanges,
  formatChapterRangesDisplay,
  joinTail,
  overrideFromEdit,
  parseChapterRanges,
  PLAN_OVERRIDES_KEY,
  planOverride,
  type PlanSeries,
  suggestRanges,
  undoChapterOverride,
  withPlanOverride,
  withPlanOverrides,
} from "./plan";

afterEach(() => localStorage.clear());

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const vol = (n: number, a: number, b: number, extra: Partial<PlanVolume> = {}): PlanVolume => ({
  n,
  chapters: range(a, b),
  ...extra,
});

describe("chapter-range text", () => {
  it.each<[string, unknown]>([
    ["1-7, 7.5", [1, 2, 3, 4, 5, 6, 7, "7.5"]],
    ["7.50", ["7.5"]],
    ["7.0", [7]],
    ["3;1,,2  3", [3, 1, 2]],
    ["4–6", [4, 5, 6]],
    ["1-2001", range(1, 2001)],
    ["", []],
    ["5-3", null],
    ["1-3000", null],
    ["1 - 7", null],
    ["12a", null],
    ["123456", null],
    ["1.2345", null],
  ])("parses %j", (text, want) => {
    expect(parseChapterRanges(text)).toEqual(want);
  });

  it.each<[(number | string)[], string, string]>([
    [[3, 1, 2, 7.5, 5], "1-3, 5, 7.5", "1–3, 5, 7.5"],
    [[2, "2", 1, "7.50", 8, 9], "1-2, 7.5, 8-9", "1–2, 7.5, 8–9"],
    [[10.333, 4], "4, 10.333", "4, 10.33"],
    [[], "", ""],
  ])("formats %j", (chapters, text, shown) => {
    expect(formatChapterRanges(chapters)).toBe(text);
    expect(formatChapterRangesDisplay(chapters)).toBe(shown);
  });
});

describe("overrides", () => {
  const catalogPlan = [vol(1, 1, 7, { count: 7 }), vol(2, 8, 14, { count: 7 })];
  const series: PlanSeries = { id: 42, title: "Sample", volumePlan: catalogPlan };
  const stored = () => localStorage.getItem(PLAN_OVERRIDES_KEY);

  it("moving a chapter and undoing it restores the catalogue plan and removes the key", () => {
    const events: unknown[] = [];
    const listen = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener("kavrel:planoverride", listen);
    addChapterToVolume(42, 8, 1);
    const edited = withPlanOverride(series);
    expect(edited.volumePlan).toEqual([vol(1, 1, 8, { count: 8 }), vol(2, 9, 14, { count: 6 })]);
    expect(edited.catalogPlan).toBe(catalogPlan);
    expect(edited.planEdited).toBe(1);

    undoChapterOverride(42, "8");
    expect(JSON.parse(stored()!)).toEqual({});
    expect(planOverride(42)).toBeNull();
    const back = withPlanOverride(edited);
    expect(back.volumePlan).toEqual(catalogPlan);
    expect(back).not.toHaveProperty("catalogPlan");
    expect(back).not.toHaveProperty("planEdited");
    expect(events).toEqual([{ id: "42" }, { id: "42" }]);
    window.removeEventListener("kavrel:planoverride", listen);
  });

  it("dropping a whole volume removes it; adding to a missing volume creates it", () => {
    dropChapters(42, range(8, 14));
    addChapterToVolume(42, "7.50", 3);
    expect(planOverride(42)).toEqual({ add: { "7.5": 3 }, drop: range(8, 14) });
    expect(withPlanOverride(series).volumePlan).toEqual([
      vol(1, 1, 7, { count: 7 }),
      { n: 3, chapters: ["7.5"] },
    ]);
    // adding takes a chapter out of the dropped ones, dropping out of the added ones
    addChapterToVolume(42, 8, 1);
    dropChapters(42, ["7.5"]);
    expect(planOverride(42)).toEqual({ add: { 8: 1 }, drop: [7.5, ...range(9, 14)] });
  });

  it("an edit stores only what differs from the catalogue plan", () => {
    const edited = [vol(1, 1, 6), { n: 2, chapters: [7, ...range(8, 13)] }, { n: 3, chapters: ["13.5"] }];
    expect(overrideFromEdit(42, catalogPlan, edited)).toEqual({ add: { 7: 2, "13.5": 3 }, drop: [14] });
    expect(applyOverride(catalogPlan, planOverride(42))).toEqual([
      vol(1, 1, 6, { count: 6 }),
      vol(2, 7, 13, { count: 7 }),
      { n: 3, chapters: ["13.5"] },
    ]);
    expect(overrideFromEdit(42, catalogPlan, catalogPlan)).toBeNull();
    expect(JSON.parse(stored()!)).toEqual({});
  });

  it("applies per series, by the library's catalogue id too, and survives bad storage", () => {
    localStorage.setItem(
      PLAN_OVERRIDES_KEY,
      JSON.stringify({ 42: { add: { 1: 2 }, drop: [] }, 7: "junk", 9: { add: {}, drop: [] } }),
    );
    const [a, b, c] = withPlanOverrides<PlanSeries>([
      series,
      { id: 7, volumePlan: catalogPlan },
      { id: "lib-1", catalogId: "42", volumePlan: catalogPlan },
    ]);
    expect(a!.volumePlan![1]!.chapters[0]).toBe(1);
    expect(b!.volumePlan).toBe(catalogPlan);
    expect(c!.planEdited).toBe(1);
    localStorage.setItem(PLAN_OVERRIDES_KEY, "{not json");
    expect(planOverride(42)).toBeNull();
    expect(withPlanOverride(series)).toBe(series);
  });
});

describe("beyond the plan", () => {
  const plan = [vol(1, 1, 50), vol(2, 51, 95)];

  it.each<[string, Record<string, unknown>, number[], ReturnType<typeof beyondPlan>]>([
    [
      "a completed series puts the next chapter in the tail",
      { status: "Completed" },
      [96, 97, 40],
      {
        volumes: [],
        chapters: [97],
        tail: [96],
      },
    ],
    [
      "an ongoing series keeps them new",
      { status: "Ongoing" },
      [97, 96, 96],
      { volumes: [], chapters: [96, 97], tail: [] },
    ],
    [
      "announced volumes keep a completed series' chapters new",
      { status: "completed", pendingVolumes: [{ n: 2 }, { n: 3, at: "2026-01-01" }] },
      [96],
      { volumes: [{ n: 3, at: "2026-01-01" }], chapters: [96], tail: [] },
    ],
  ])("%s", (_, fields, newChapters, want) => {
    expect(beyondPlan({ volumePlan: plan, ...fields }, newChapters)).toEqual(want);
  });

  it("reads the series' own new chapters, and gives nothing without a plan", () => {
    expect(beyondPlan({ volumePlan: plan, newChapters: ["96", "x"] }).chapters).toEqual([96]);
    expect(beyondPlan({ volumePlan: [{ n: 1, chapters: [] }], newChapters: [5] })).toEqual({
      volumes: [],
      chapters: [],
      tail: [],
    });
  });

  it("joins the tail to the highest volume", () => {
    expect(joinTail(plan, [96, 95])).toEqual([vol(1, 1, 50), vol(2, 51, 96, { count: 46 })]);
    expect(joinTail(plan, [])).toEqual(plan);
  });
});

describe("suggested ranges", () => {
  const tens = range(1, 6).map((n) => vol(n, n * 10 - 9, n * 10));
  const show = (m: Map<number, { start: number; end: number }>) => Object.fromEntries(m);

  it("follows the volumes before and stops at the last chapter", () => {
    expect(show(suggestRanges(tens, [8, 7], 75))).toEqual({
      7: { start: 61, end: 70 },
      8: { start: 71, end: 75 },
    });
    expect(show(suggestRanges(tens, [7, 8, 9], 65))).toEqual({ 7: { start: 61, end: 65 } });
    expect(show(suggestRanges(tens, [7, 9], null))).toEqual({
      7: { start: 61, end: 70 },
      9: { start: 81, end: 90 },
    });
  });

  it.each<[string, PlanVolume[], number]>([
    [
      "a 13-chapter volume blocks",
      [vol(1, 1, 10), vol(2, 11, 20), vol(3, 21, 33), vol(4, 34, 43), vol(5, 44, 53)],
      0,
    ],
    [
      "a 12-chapter volume does not",
      [vol(1, 1, 10), vol(2, 11, 20), vol(3, 21, 32), vol(4, 33, 42), vol(5, 43, 52)],
      1,
    ],
    ["a long first volume is left out", [vol(1, 1, 30), vol(2, 31, 40), vol(3, 41, 50), vol(4, 51, 60)], 1],
    ["a gap between volumes blocks", [vol(1, 1, 10), vol(2, 11, 20), vol(3, 22, 31)], 0],
    ["fewer than three volumes give nothing", [vol(1, 1, 10), vol(2, 11, 20)], 0],
  ])("%s", (_, filled, count) => {
    const last = filled[filled.length - 1]!;
    expect(suggestRanges(filled, [Number(last.n) + 1], null).size).toBe(count);
  });
});
