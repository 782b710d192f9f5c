import { describe, expect, it } from "vitest";

import {
  addGroup,
  deleteBody,
  deletePlan,
  deleteTitle,
  deleteToast,
  dividerKey,
  LEFT_PANE,
  pageKey,
  paneLayout,
  pickAll,
  pruneReport,
  RIGHT_PANE,
  scanSummary,
  sensitivityWord,
  statusLine,
  storedWidth,
  threadCounts,
  toggle,
  type DupGroup,
  type DupPage,
  type DupReport,
} from "./model";

const loose = (ch: number, name: string): DupPage => ({
  chapter_index: ch,
  chapter_label: `Chapter ${ch}`,
  chapter_path: `/s/Chapter ${ch}`,
  entry: `/s/Chapter ${ch}/${name}`,
  name,
  thumb: "",
  in_archive: false,
  deletable: true,
});
const zipped = (ch: number, name: string, deletable = true): DupPage => ({
  ...loose(ch, name),
  chapter_path: `/s/Chapter ${ch}.${deletable ? "cbz" : "7z"}`,
  entry: name,
  in_archive: true,
  deletable,
});
const group = (id: number, pages: DupPage[], kind: "exact" | "similar" = "exact"): DupGroup => ({
  id,
  kind,
  chapters: new Set(pages.map((p) => p.chapter_index)).size,
  pages,
});

// A credits page in two folder chapters, a CBZ and a 7z; a pair of ads whose first copy is read-only.
const credits = group(0, [
  loose(1, "99.png"),
  loose(2, "99.png"),
  zipped(3, "99.png"),
  zipped(4, "99.png", false),
]);
const ads = group(1, [zipped(5, "ad.jpg", false), loose(6, "ad.jpg"), loose(7, "ad.jpg")], "similar");
const report: DupReport = { groups: [credits, ads], scanned_pages: 40, chapters: 7, cancelled: false };
const keys = (...pages: DupPage[]) => new Set(pages.map(pageKey));

describe("selection", () => {
  it.each([
    [
      "Select copies of a group",
      addGroup(new Set(), credits, true),
      keys(loose(2, "99.png"), zipped(3, "99.png")),
    ],
    [
      "All of a group",
      addGroup(new Set(), credits, false),
      keys(loose(1, "99.png"), loose(2, "99.png"), zipped(3, "99.png")),
    ],
    [
      "Select copies over all groups",
      pickAll(report.groups, true),
      keys(loose(2, "99.png"), zipped(3, "99.png"), loose(6, "ad.jpg"), loose(7, "ad.jpg")),
    ],
    [
      "Select every page",
      pickAll(report.groups, false),
      keys(
        loose(1, "99.png"),
        loose(2, "99.png"),
        zipped(3, "99.png"),
        loose(6, "ad.jpg"),
        loose(7, "ad.jpg"),
      ),
    ],
  ])("%s", (_name, got, want) => {
    expect([...got].sort()).toEqual([...want].sort());
  });

  it("adds to the selection, toggles deletable pages only, and keys on path and entry", () => {
    const first = addGroup(keys(loose(7, "ad.jpg")), credits, true);
    expect(first.size).toBe(3);
    expect(toggle(new Set(), zipped(4, "99.png", false)).size).toBe(0);
    expect(toggle(toggle(new Set(), loose(1, "99.png")), loose(1, "99.png")).size).toBe(0);
    expect(pageKey(zipped(3, "99.png"))).toBe("/s/Chapter 3.cbz\u000099.png");
    expect(pickAll([group(2, [zipped(1, "x", false), zipped(2, "x", false)])], true).size).toBe(0);
  });
});

describe("deletion", () => {
  it("collects in group order and counts the groups left without a copy", () => {
    const every = pickAll(report.groups, false);
    expect(deletePlan(report.groups, every).emptied).toBe(0); // read-only pages always stay
    const pair = group(3, [loose(1, "a.png"), loose(2, "a.png")]);
    expect(deletePlan([pair, ...report.groups], pickAll([pair, ...report.groups], false)).emptied).toBe(1);
    const plan = deletePlan(report.groups, keys(loose(7, "ad.jpg"), ...credits.pages));
    expect(plan.pages.map((p) => p.chapter_index)).toEqual([1, 2, 3, 4, 7]);
    expect(plan.emptied).toBe(1);
    expect(deletePlan(report.groups, pickAll(report.groups, true)).emptied).toBe(0);
  });

  it("words the confirmation and the result toast by their counts", () => {
    expect(deleteTitle(1)).toBe("Delete 1 page?");
    expect(deleteTitle(4)).toBe("Delete 4 pages?");
    expect(deleteBody(0)).toMatch(/can't be undone\.$/);
    expect(deleteBody(1)).toMatch(/can't be undone\. 1 group will have no copy left\.$/);
    expect(deleteBody(2)).toMatch(/ 2 groups will have no copy left\.$/);
    const r = (deleted: number, repacked_archives: number, warnings: string[] = []) =>
      deleteToast({ deleted, repacked_archives, skipped: 0, warnings });
    expect(r(1, 0)).toEqual({ message: "Deleted 1 page.", kind: "success" });
    expect(r(3, 1)).toEqual({ message: "Deleted 3 pages · 1 archive rewritten.", kind: "success" });
    expect(r(5, 2, ["Could not delete /x: gone"])).toEqual({
      message: "Deleted 5 pages · 2 archives rewritten.",
      kind: "info",
    });
  });

  it("prunes deleted pages and small groups but keeps pages whose file or archive a warning names", () => {
    const picked = deletePlan(report.groups, pickAll(report.groups, true)).pages;
    const all = pruneReport(report, picked, []);
    // Credits keep chapters 1 and 4 (read-only); the ads keep only their first page, so they go.
    expect(all.report.groups.map((g) => g.pages.map((p) => p.chapter_index))).toEqual([[1, 4]]);
    expect(all.removed.size).toBe(4);

    const warned = pruneReport(report, picked, [
      "Could not update Chapter 3.cbz: No space left on device",
      "Could not delete /s/Chapter 7/ad.jpg: Permission denied",
    ]);
    expect(warned.report.groups.map((g) => g.pages.map((p) => p.chapter_index))).toEqual([
      [1, 3, 4],
      [5, 7],
    ]);
    expect(warned.report.groups.map((g) => g.id)).toEqual([0, 1]);
    expect([...warned.removed].sort()).toEqual([...keys(loose(2, "99.png"), loose(6, "ad.jpg"))].sort());
  });
});

describe("panes", () => {
  it.each([
    // container, left, stored right -> preview width, overlay
    [1600, 236, 360, 360, false],
    [1600, 236, 900, 860, false], // limited by what the groups leave
    [1000, 236, 360, 260, false], // exactly 260 left over
    [999, 236, 360, 260, true],
    [700, 460, 360, 260, true],
    [2000, 190, 100, 260, false],
  ])("a %i px area with %i px of series and a %i px preview", (w, left, right, previewW, overlay) => {
    expect(paneLayout(w, left, right)).toEqual({ previewW, overlay });
  });

  it("reads stored widths, clamped, with the default for 0 or text", () => {
    expect([null, "", "0", "abc", "300", "5000", "10"].map((t) => storedWidth(t, LEFT_PANE))).toEqual([
      236, 236, 236, 236, 300, 460, 190,
    ]);
    expect(storedWidth(null, RIGHT_PANE)).toBe(360);
  });

  it("moves the dividers by keyboard, the preview's the other way", () => {
    expect(dividerKey("ArrowRight", false, 236, LEFT_PANE, false)).toBe(252);
    expect(dividerKey("ArrowLeft", true, 236, LEFT_PANE, false)).toBe(190);
    expect(dividerKey("ArrowLeft", false, 360, RIGHT_PANE, true)).toBe(376);
    expect(dividerKey("ArrowRight", true, 360, RIGHT_PANE, true)).toBe(296);
    expect(dividerKey("Home", false, 360, RIGHT_PANE, true)).toBe(280);
    expect(dividerKey("End", false, 236, LEFT_PANE, false)).toBe(460);
    expect(dividerKey("a", false, 236, LEFT_PANE, false)).toBeNull();
  });
});

describe("scan options and status", () => {
  it("names the sensitivity and the scan types", () => {
    expect([1, 3, 4, 6, 7, 12].map(sensitivityWord)).toEqual([
      "strict",
      "strict",
      "balanced",
      "balanced",
      "loose",
      "loose",
    ]);
    expect(scanSummary(true, false, 5)).toBe("Exact");
    expect(scanSummary(true, true, 2)).toBe("Exact + Similar · strict");
    expect(scanSummary(false, false, 5)).toBe("Pick a scan type");
  });

  it("recommends half the cores and leaves one free", () => {
    expect(threadCounts(8, 0)).toEqual({ max: 7, recommended: 4, shown: 4 });
    expect(threadCounts(8, 12).shown).toBe(7);
    expect(threadCounts(1, 0)).toEqual({ max: 1, recommended: 1, shown: 1 });
    expect(threadCounts(3, 2)).toEqual({ max: 2, recommended: 1, shown: 2 });
  });

  it("tells assistive readers the progress in quarters and the result", () => {
    expect(statusLine("Moon", true, { done: 0, total: 0 }, null)).toBe("Scanning Moon");
    expect(statusLine("Moon", true, { done: 49, total: 100 }, null)).toBe("Scanning Moon, 25%");
    expect(statusLine("Moon", true, { done: 100, total: 100 }, null)).toBe("Scanning Moon, 100%");
    expect(statusLine("Moon", false, null, report)).toBe("2 groups of duplicates found, 7 copies.");
    expect(statusLine("Moon", false, null, { ...report, groups: [] })).toBe("");
  });
});
