import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  applyProgress,
  readingLog,
  readProgress,
  recordReaderPage,
  remapProgress,
  resumePoint,
  seriesKey,
  setReadCount,
  setVolumeOverrides,
  syncableProgress,
  type ProgressSeries,
} from "./progress";

const S = { id: "s", title: "Blue Harbor 2", path: "/lib/Blue Harbor 2", chapters: 20 };
const K = "t:blue-harbor-2";
const put = (entry: object, key = K) =>
  localStorage.setItem("kavrel.progress", JSON.stringify({ [key]: entry }));
const entry = (key = K) => readProgress()[key]!;

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("recordReaderPage", () => {
  it.each([
    // [start entry, chapter, page, page count, expected read, chapters logged]
    ["page 17 of 20 leaves chapter 0 unread", {}, 0, 17, 20, 0, 0],
    ["page 18 of 20 finishes it", {}, 0, 18, 20, 1, 1],
    ["from chapter 3 on to chapter 4", { read: 3, chapterIndex: 3 }, 4, 0, 20, 4, 1],
    ["from chapter 3 jumping to chapter 6", { read: 3, chapterIndex: 3 }, 6, 0, 20, 3, 0],
    ["re-reading never lowers the count", { read: 5, chapterIndex: 4 }, 1, 19, 20, 5, 0],
    ["a chapter without pages counts as finished", { read: 2, chapterIndex: 1 }, 2, 0, 0, 3, 1],
  ])("%s", (_name, start, c, p, n, read, logged) => {
    put(start);
    recordReaderPage(S, c, p, n);
    expect(entry()).toMatchObject({ read, chapterIndex: c, pageIndex: p, title: S.title });
    expect(entry().chapterPages![String(c)]).toBe(p);
    const days = Object.values(readingLog());
    expect(days.reduce((sum, d) => sum + d.c, 0)).toBe(logged);
  });

  it("dispatches the change and keeps fields it does not name", () => {
    put({ read: 0, volOverrides: { "01": true }, extra: 7 });
    const seen = vi.fn();
    window.addEventListener("kavrel:progress-changed", seen);
    recordReaderPage(S, 0, 1, 20);
    window.removeEventListener("kavrel:progress-changed", seen);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(entry()).toMatchObject({ volOverrides: { "01": true }, extra: 7 });
  });
});

describe("series keys", () => {
  it.each([
    [{ title: "Blue Harbor 2" }, "t:blue-harbor-2"],
    [{ title: "Café  Noir!" }, "t:cafe-noir"],
    [{ title: " -Blue--Harbor-\t" }, "t:blue-harbor"],
    [{ title: "ﬁre Ⅻ" }, "t:fire-xii"],
    [{ title: "!!!", path: "/lib/!!!", id: "x" }, "/lib/!!!"],
    [{ title: "", id: "only-id" }, "only-id"],
    [{ title: "" }, ""],
  ])("%o → %s", (series, key) => expect(seriesKey(series)).toBe(key));

  it("a title that slugs to nothing is keyed by path and never synchronised", () => {
    const bang = { title: "!!!", path: "/lib/!!!" };
    recordReaderPage(bang, 0, 0, 10);
    recordReaderPage(S, 0, 0, 10);
    expect(Object.keys(readProgress()).sort()).toEqual(["/lib/!!!", K]);
    expect(Object.keys(syncableProgress())).toEqual([K]);
  });
});

it("setting the read count to 0 clears the position and per-chapter pages", () => {
  put({ read: 4, chapterIndex: 4, pageIndex: 9, chapterPages: { 4: 9 }, volOverrides: { "01": true } });
  setReadCount(S, 0);
  expect(entry()).toMatchObject({ read: 0, chapterIndex: 0, pageIndex: 0, chapterPages: {} });
  expect(entry().volOverrides).toBeUndefined();
});

it("volume overrides keep only booleans and vanish when empty", () => {
  setVolumeOverrides(S, { "01": true, "02": "yes", "03": false });
  expect(entry().volOverrides).toEqual({ "01": true, "03": false });
  setVolumeOverrides(S, {});
  expect(entry().volOverrides).toBeUndefined();
});

it("remapping after deleting the first chapter's pages moves chapter 2 to 1 and read 2 to 1", () => {
  put({ read: 2, chapterIndex: 2, pageIndex: 5, chapterPages: { 0: 3, 1: 8, 2: 5 } });
  expect(
    remapProgress(
      S,
      [],
      [
        [1, 0],
        [2, 1],
      ],
    ),
  ).toBe(true);
  expect(entry()).toMatchObject({ read: 1, chapterIndex: 1, pageIndex: 5, chapterPages: { 0: 8, 1: 5 } });
  expect(remapProgress(S, [], [])).toBe(false);
});

it("remapping a moved page follows it; an unmoved page of a touched chapter is dropped", () => {
  put({ read: 0, chapterIndex: 0, pageIndex: 4, chapterPages: { 0: 4, 1: 2 } });
  remapProgress(S, [[0, 4, 0, 2]], []);
  expect(entry()).toMatchObject({ chapterIndex: 0, pageIndex: 2, chapterPages: { 0: 2, 1: 2 } });
  remapProgress(S, [[1, 0, 1, 1]], []);
  expect(entry().chapterPages).toEqual({ 0: 2 });
});

it("the 61st day after a log write drops that day at the next write", () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 1, 12));
  put({});
  recordReaderPage(S, 0, 19, 20);
  expect(Object.keys(readingLog())).toEqual(["2026-01-01"]);
  vi.setSystemTime(new Date(2026, 1, 29, 12)); // 59 days on: still kept
  recordReaderPage(S, 1, 19, 20);
  expect(Object.keys(readingLog())).toHaveLength(2);
  vi.setSystemTime(new Date(2026, 2, 3, 12)); // 61 days on
  recordReaderPage(S, 2, 19, 20);
  expect(Object.keys(readingLog())).not.toContain("2026-01-01");
});

describe("applyProgress", () => {
  it("takes read from the entry, so a lowered count reaches a card merged before", () => {
    put({ read: 0, chapterIndex: 0, pageIndex: 0 });
    const [card] = applyProgress([{ ...S, read: 7 }]);
    expect(card).toMatchObject({ read: 0, lastChapterIndex: 0, lastPageIndex: 0, volOverrides: null });
    const [fresh] = applyProgress([{ id: "n", title: "New", read: 3 }]);
    expect(fresh!.read).toBe(0);
  });

  it("moves an entry kept under the old path key to the title key", () => {
    put({ read: 2, chapterIndex: 1 }, S.path);
    const [card] = applyProgress<ProgressSeries>([S]);
    expect(card!.read).toBe(2);
    expect(Object.keys(readProgress())).toEqual([K]);
    expect(entry().title).toBe(S.title);
  });
});

it.each([
  [
    { lastChapterIndex: 2, lastPageIndex: 7, read: 5, chapters: 9 },
    { chapter: 5, page: 0 },
  ],
  [
    { lastChapterIndex: 4, lastPageIndex: 7, read: 5, chapters: 9 },
    { chapter: 4, page: 7 },
  ],
  [
    { lastChapterIndex: 2, lastPageIndex: 7, read: 9, chapters: 9 },
    { chapter: 2, page: 7 },
  ],
])("resume point of %o is %o", (card, point) => expect(resumePoint({ ...S, ...card })).toEqual(point));
