import { describe, expect, it } from "vitest";

import type { QueueItem } from "../app/downloads/queue";
import { endState, endTexts, firstNewChapter, nextVolume } from "./endOfVolume";

const plan = [
  { n: 1, chapters: [1, 2, 3] },
  { n: 2, chapters: [4, 5, 6] },
  { n: 3, chapters: Array.from({ length: 14 }, (_, i) => i + 7) },
];
const item = (status: string, n = 2, title = "Blue Harbor") =>
  ({
    id: status,
    status,
    title: `${title} · Vol. ${n}`,
    series: { title },
    plan: [{ n, chapters: [] }],
  }) as unknown as QueueItem;

describe("the end-of-volume panel", () => {
  it("finds the next volume, whole or incomplete", () => {
    expect(nextVolume(plan, 2)).toMatchObject({ n: 2, incomplete: false, missing: [4, 5, 6] });
    expect(nextVolume(plan, 4)).toMatchObject({ n: 2, incomplete: true, missing: [6] });
    expect(nextVolume(plan, 19)).toBeNull();
    expect(nextVolume(null, 0)).toBeNull();
  });

  // What the disk holds per plan volume: `missing` lists the volume's numbers not on disk.
  const held = (...missing: number[][]) =>
    missing.map((m, i) => ({
      n: i + 1,
      expected: plan[i]!.chapters.length,
      present: plan[i]!.chapters.length - m.length,
      missing: m,
    }));
  const all = plan.map((v) => v.chapters);

  it.each([
    // Two whole-volume archives: chapter index 1 is Vol. 2, not chapter 2 of Vol. 1.
    ["after a complete volume: the next one", 1, 2, held([], [], all[2]!), { n: 3, incomplete: false }],
    [
      "the reader's volume with a real gap",
      2,
      1,
      held([2], all[1]!, all[2]!),
      { n: 1, incomplete: true, missing: [2] },
    ],
    [
      "the next volume partly on disk",
      2,
      1,
      held([], [5, 6], all[2]!),
      { n: 2, incomplete: true, missing: [5, 6] },
    ],
    [
      "a next volume already held is skipped",
      2,
      1,
      held([], [], [9, 10]),
      { n: 3, incomplete: true, missing: [9, 10] },
    ],
    [
      "without a volume range: by chapter, held volumes skipped",
      2,
      null,
      held([], [], all[2]!),
      { n: 3, incomplete: false },
    ],
  ])("%s", (_, index, volume, completeness, expected) => {
    expect(nextVolume(plan, index, { volume, completeness })).toMatchObject(expected);
  });

  it("offers nothing once every later volume is held", () => {
    expect(nextVolume(plan, 5, { volume: 2, completeness: held([], [], []) })).toBeNull();
    expect(nextVolume(plan, 19, { volume: 3, completeness: held([], [], []) })).toBeNull();
  });

  it.each([
    ["no item: idle", [], false, false, "idle"],
    ["being prepared: queued", [], false, true, "queued"],
    ["queued", [item("queued")], false, false, "queued"],
    ["paused counts as queued", [item("paused")], false, false, "queued"],
    ["active: downloading", [item("done"), item("active")], true, false, "downloading"],
    ["done after asking here", [item("done")], true, false, "done"],
    ["done but not asked since opening: idle", [item("done")], false, false, "idle"],
    ["another volume's item: idle", [item("active", 3)], false, false, "idle"],
    ["another series: idle", [item("active", 2, "Other")], false, false, "idle"],
  ])("%s", (_, items, requested, preparing, state) => {
    expect(endState(items as QueueItem[], "Blue Harbor", 2, { requested, preparing })).toBe(state);
  });

  it("words each state", () => {
    const whole = nextVolume(plan, 2)!;
    expect(endTexts(whole, "idle")).toMatchObject({
      heading: "End of what you downloaded",
      title: "Next up: Vol. 2",
      button: "Download the next volume",
      missingLine: "",
    });
    expect(endTexts(whole, "downloading").button).toBe("Downloading Vol. 2…");
    expect(endTexts(whole, "done")).toMatchObject({ title: "Vol. 2 is ready", button: "Continue reading →" });
    const part = nextVolume(plan, 6)!;
    expect(endTexts(part, "idle")).toMatchObject({
      heading: "This volume is incomplete",
      title: "Vol. 3 is missing chapters",
      missingLine: "Missing chapters (13)",
      missingList: "Ch. 8, 9, 10, 11, 12, 13, 14, 15, 16, 17 +3 more",
      button: "Download missing chapters",
    });
    expect(endTexts(part, "queued").button).toBe("Queued…");
    expect(endTexts(part, "downloading").button).toBe("Downloading missing chapters…");
    expect(endTexts(nextVolume(plan, 4)!, "idle").missingLine).toBe("Missing chapter (1)");
  });

  it.each([
    ["after every chapter", ["Ch 1", "Ch 2"], ["Ch 1", "Ch 2", "Vol 2 · Ch. 1", "Vol 2 · Ch. 2"], 2],
    // A volume placed ahead of newer loose chapters: its first chapter, not the old count.
    [
      "ahead of newer loose chapters",
      ["Vol 5 · Ch. 1", "Ch 51"],
      ["Vol 5 · Ch. 1", "Vol 6 · Ch. 2", "Ch 51"],
      1,
    ],
    ["a label the listing had twice", ["Extra", "Extra"], ["Extra", "Extra", "Extra"], 2],
    ["nothing new: the old count", ["Ch 1", "Ch 2"], ["Ch 1", "Ch 2"], 2],
  ])("continues at the first new chapter: %s", (_, before, after, at) => {
    expect(firstNewChapter(before, after)).toBe(at);
  });
});
