import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { readProgress } from "../app/model/progress";
import { setPendingReaderOpen } from "../app/model/readerOpen";
import { installFakeBridge, removeFakeBridge } from "../app/testing/fakeBridge";
import { ReaderController } from "./controller";
import { pageAddress, spreadStart, spreadStep } from "./spreads";
import { readPrefs } from "./prefs";
import { readerKeyAction } from "./keys";
import { SwipeTracker } from "./swipe";
import { panBy, wheelLevel, zoomAt } from "./zoom";

const SERIES = { id: "s", title: "Harbor", path: "/lib/Harbor", chapters: 3 };

/** A fake back end over chapters with the given page counts (and landscape flags). */
function backEnd(
  pages: number[],
  flags: boolean[][] = [],
  delay: (c: number, p: number) => number = () => 0,
  broken: number[] = [],
) {
  const clampC = (c: number) => Math.min(pages.length - 1, Math.max(0, c));
  return installFakeBridge({
    reader_page: async ({ chapterIndex, pageIndex }) => {
      const c = clampC(Number(chapterIndex));
      // The real bridge rejects with the message as a plain string.
      if (broken.includes(c)) throw `No readable pages found in Chapter ${c + 1}`;
      const p = Math.min(pages[c]! - 1, Number(pageIndex));
      const ms = delay(c, p);
      if (ms) await new Promise((r) => setTimeout(r, ms));
      return {
        chapter_index: c,
        chapter_label: `Chapter ${c + 1}`,
        page_index: p,
        total_pages: pages[c],
        total_chapters: pages.length,
        src: `http://127.0.0.1:1/scheme/reader/?p=x&c=${c}&pg=${p}`,
      };
    },
    reader_chapters: () => pages.map((n, i) => ({ index: i, label: `Chapter ${i + 1}`, page_count: n })),
    chapter_page_landscape: ({ chapterIndex }) => flags[Number(chapterIndex)] ?? [],
  });
}

const shown = (r: ReaderController) => {
  const { page, second } = r.getState();
  return [page?.chapter_index, page?.page_index, second?.page_index ?? null];
};

let fetched: string[];
const reader = () => new ReaderController({ prefetch: (src) => void fetched.push(src) });

beforeEach(() => {
  localStorage.clear();
  fetched = [];
});
afterEach(() => removeFakeBridge());

describe("turning", () => {
  it("takes every turn asked for while a page is opening, in order; leaving drops those waiting", async () => {
    backEnd([10, 10, 10], [], () => 15);
    const r = reader();
    await r.open(SERIES);
    const seen: number[] = [];
    r.subscribe(() => {
      const { loading, page } = r.getState();
      if (!loading && page && seen.at(-1) !== page.page_index) seen.push(page.page_index);
    });
    await Promise.all([r.next(), r.next(), r.next(), r.prev(), r.next(), r.next()]);
    expect(seen).toEqual([1, 2, 3, 2, 3, 4]);

    const waiting = [r.next(), r.next(), r.next()];
    r.leave();
    await Promise.all(waiting);
    expect(shown(r)).toEqual([0, 4, null]);
  });

  it("goes on past a chapter whose pages cannot be read, both ways", async () => {
    backEnd([3, 0, 3], [], undefined, [1]);
    const r = reader();
    await r.open(SERIES);
    await r.openPage(0, 2);
    await r.next();
    expect([r.getState().page, r.getState().error, r.getState().errorChapter]).toEqual([
      null,
      "No readable pages found in Chapter 2",
      1,
    ]);
    await r.next();
    expect(shown(r)).toEqual([2, 0, null]);
    await r.prev();
    expect(r.getState().errorChapter).toBe(1);
    await r.prev();
    expect(shown(r)).toEqual([0, 2, null]);
    await r.openPage(1, 0);
    await r.nextChapter();
    expect(shown(r)).toEqual([2, 0, null]);
  });

  it("double mode: 5 shows 5 and 6, next opens 7, previous from chapter 2's start opens chapter 1's last", async () => {
    backEnd([10, 10]);
    localStorage.setItem("kavrel.reader.mode", "double");
    const r = reader();
    await r.open(SERIES);
    await r.openPage(0, 5);
    expect(shown(r)).toEqual([0, 5, 6]);
    await r.next();
    expect(shown(r)).toEqual([0, 7, 8]);
    await r.openPage(1, 0);
    await r.prev();
    expect(shown(r)).toEqual([0, 9, null]);
  });

  it("spreads solo with [portrait, landscape, portrait, portrait]: page 3 shows 2 and 3, page 1 is alone", async () => {
    backEnd([4], [[false, true, false, false]]);
    localStorage.setItem("kavrel.reader.mode", "double");
    localStorage.setItem("kavrel.reader.spreadsSolo", "1");
    const r = reader();
    await r.open(SERIES);
    await r.openPage(0, 3);
    expect(shown(r)).toEqual([0, 2, 3]);
    await r.openPage(0, 1);
    expect(shown(r)).toEqual([0, 1, null]);
    await r.next();
    expect(shown(r)).toEqual([0, 2, 3]);
    await r.prev();
    expect(shown(r)).toEqual([0, 1, null]);
  });

  it("next on the last page of the last chapter does nothing; single steps cross chapters", async () => {
    backEnd([2, 2]);
    const r = reader();
    await r.open(SERIES);
    await r.next();
    await r.next();
    expect(shown(r)).toEqual([1, 0, null]);
    await r.next();
    await r.next();
    expect(shown(r)).toEqual([1, 1, null]);
  });

  it("of two fast opens only the second one's answer is shown", async () => {
    backEnd([10], [], (_c, p) => (p === 3 ? 40 : 0));
    const r = reader();
    await r.open(SERIES);
    const first = r.openPage(0, 3);
    const second = r.openPage(0, 4);
    await Promise.all([first, second]);
    expect(shown(r)).toEqual([0, 4, null]);
    expect(r.getState().loading).toBe(false);
  });

  it("asks for the next three pages, the previous one and the next chapter's start ahead", async () => {
    const { calls } = backEnd([5, 5]);
    const r = reader();
    await r.open(SERIES);
    await r.openPage(0, 2);
    await new Promise((res) => setTimeout(res, 0));
    const asked = calls
      .filter((c) => c.cmd === "reader_page")
      .map((c) => `${c.args.chapterIndex}:${c.args.pageIndex}`);
    expect(asked).toEqual(expect.arrayContaining(["0:3", "0:4", "0:1", "1:0"]));
    expect(fetched).toContain(pageAddress(fetched[0]!, 0, 4));
  });

  it("a failing page shows the back end's message", async () => {
    installFakeBridge({
      reader_page: () => {
        throw "No chapters found in this folder";
      },
      reader_chapters: () => [],
    });
    const r = reader();
    await r.open(SERIES);
    expect(r.getState()).toMatchObject({
      page: null,
      error: "No chapters found in this folder",
      loading: false,
    });
  });
});

describe("opening and progress", () => {
  it("opens at a pending open for this series, else at the resume point, and writes progress", async () => {
    backEnd([20, 20, 20]);
    const r = reader();
    setPendingReaderOpen({ path: "/elsewhere", chapter: 2, page: 0 });
    localStorage.setItem(
      "kavrel.progress",
      JSON.stringify({ "t:harbor": { read: 1, chapterIndex: 1, pageIndex: 6 } }),
    );
    await r.open(SERIES);
    expect(shown(r)).toEqual([1, 6, null]);
    setPendingReaderOpen({ path: SERIES.path, chapter: 2, page: 3 });
    await r.open(SERIES);
    expect(shown(r)).toEqual([2, 3, null]);
    expect(readProgress()["t:harbor"]).toMatchObject({ chapterIndex: 2, pageIndex: 3 });
  });

  it.each([
    ["its volume's first chapter", 2, [3, 0]],
    ["the first volume when the series has no such volume", 9, [1, 0]],
  ])("a pending open of a volume opens at %s", async (_case, volume, at) => {
    backEnd([5, 5, 5, 5, 5]);
    const r = reader();
    setPendingReaderOpen({ path: SERIES.path, chapter: 0, page: 4, volume });
    await r.open({ ...SERIES, chapters: 5 }, [
      { n: 1, startIndex: 1 },
      { n: 2, startIndex: 3 },
    ]);
    expect(shown(r)).toEqual([...at, null]);
  });

  it("strip reports are throttled to one write per 300 ms, the latest winning", async () => {
    backEnd([20]);
    let now = 1000;
    const timers: (() => void)[] = [];
    const r = new ReaderController({ now: () => now, prefetch: () => {}, setTimer: (fn) => timers.push(fn) });
    await r.open(SERIES);
    now += 100;
    r.reportWebtoonPage(4);
    r.reportWebtoonPage(5);
    expect(readProgress()["t:harbor"]!.pageIndex).toBe(0);
    expect(timers).toHaveLength(1);
    now += 300;
    timers[0]!();
    expect(readProgress()["t:harbor"]!.pageIndex).toBe(5);
    now += 400;
    r.reportWebtoonPage(9);
    expect(readProgress()["t:harbor"]!.pageIndex).toBe(9);
  });
});

describe("volumes", () => {
  it("seeking the whole volume to 1 lands on its last chapter's last page; volume pages count across chapters", async () => {
    backEnd([4, 6, 5, 3]);
    const r = reader();
    await r.open({ ...SERIES, chapters: 4 }, [
      { n: 1, startIndex: 0 },
      { n: 2, startIndex: 2 },
    ]);
    await r.openPage(1, 2);
    const paging = r.volumePaging()!;
    expect(paging).toMatchObject({ start: 0, end: 2, pages: 10, current: 7, starts: [0, 4] });
    expect(paging.bookPages[5]).toMatch(/c=1&pg=1$/);
    await r.seekVolumeFraction(1);
    expect(shown(r)).toEqual([1, 5, null]);
    await r.seekVolumeFraction(0.45);
    expect(shown(r)).toEqual([1, 0, null]);
    await r.chooseVolume(2);
    expect(shown(r)).toEqual([2, 0, null]);
    expect(r.volumePaging()).toMatchObject({ start: 2, end: 4, pages: 8 });
  });

  it("without every page count the seek stays in the chapter", async () => {
    installFakeBridge({
      reader_page: ({ pageIndex }) => ({
        chapter_index: 0,
        chapter_label: "c",
        page_index: Math.min(9, Number(pageIndex)),
        total_pages: 10,
        total_chapters: 2,
        src: "x?c=0&pg=0",
      }),
      reader_chapters: () => {
        throw "broken";
      },
    });
    const r = reader();
    await r.open(SERIES, [{ n: 1, startIndex: 0 }]);
    expect(r.volumePaging()).toBeNull();
    await r.seekVolumeFraction(1);
    expect(r.getState().page!.page_index).toBe(9);
  });
});

describe("preferences", () => {
  it("the series' own field wins over the global key; a zoom out of range reads as 1", () => {
    localStorage.setItem("kavrel.reader.mode", "double");
    localStorage.setItem("kavrel.reader.zoom", "7");
    localStorage.setItem("kavrel.reader.series.t:harbor", JSON.stringify({ mode: "webtoon", bg: "#12ab34" }));
    expect(readPrefs(SERIES)).toMatchObject({ mode: "webtoon", zoom: 1, bg: "#12ab34", direction: "ltr" });
    expect(readPrefs({ title: "Other" })).toMatchObject({ mode: "double", bg: "default" });
  });

  it("writing a layout stores both keys; the bubble order only the series; seconds are clamped", async () => {
    backEnd([3]);
    const r = reader();
    await r.open(SERIES);
    r.setMode("double");
    r.setBubbleOrder("ltr");
    r.setAutoTurnSecs("abc");
    expect(localStorage.getItem("kavrel.reader.mode")).toBe("double");
    expect(JSON.parse(localStorage.getItem("kavrel.reader.series.t:harbor")!)).toEqual({
      mode: "double",
      bubbleOrder: "ltr",
    });
    expect(r.getState().autoTurnSecs).toBe(10);
    r.setAutoTurnSecs(999.4);
    expect(localStorage.getItem("kavrel.reader.autoTurnSecs")).toBe("300");
  });
});

it("auto-turn scrolls first, turns, and stops on the last page", async () => {
  backEnd([2]);
  const r = reader();
  await r.open(SERIES);
  r.setAutoTurn(true);
  let scrolled = 0;
  r.autoTurnElapsed({ canScrollDown: true, scrollDown: () => scrolled++ }, false);
  expect(scrolled).toBe(1);
  r.autoTurnElapsed({ canScrollDown: false, scrollDown: () => {} }, false);
  await new Promise((res) => setTimeout(res, 0));
  expect(shown(r)).toEqual([0, 1, null]);
  r.autoTurnElapsed({ canScrollDown: false, scrollDown: () => {} }, false);
  expect(r.getState().autoTurn).toBe(false);
});

it.each([
  [{ key: "ArrowRight" }, "next"],
  [{ key: "ArrowLeft" }, "prev"],
  [{ key: " " }, "down"],
  [{ key: "PageDown" }, "down"],
  [{ key: "ArrowDown" }, "down"],
  [{ key: "PageUp" }, "up"],
  [{ key: "ArrowUp" }, "up"],
  [{ key: "Home" }, "home"],
  [{ key: "End" }, "end"],
  [{ key: "f" }, "fullscreen"],
  [{ key: "P" }, "autoTurn"],
  [{ key: "Escape" }, "escape"],
  [{ key: "ArrowRight", ctrlKey: true }, null],
  [{ key: "ArrowRight", altKey: true }, null],
  [{ key: "f", metaKey: true }, null],
  [{ key: "t" }, null],
])("key %o → %s", (press, action) => expect(readerKeyAction(press)).toBe(action));

it("keys typed into a field are not the reader's; a focused checkbox keeps them", () => {
  const input = document.createElement("input");
  expect(readerKeyAction({ key: "ArrowRight", target: input })).toBeNull();
  input.type = "checkbox";
  expect(readerKeyAction({ key: "Escape", target: input })).toBe("escape");
});

describe("zoom and swipe", () => {
  it("zooms at the pointer and keeps the page inside its box", () => {
    expect(zoomAt({ z: 1, x: 0, y: 0 }, 2.5, 100, 50, 400, 600)).toEqual({ z: 2.5, x: -150, y: -75 });
    expect(zoomAt({ z: 2, x: -10, y: 0 }, 4, 0, 0, 100, 100)).toEqual({ z: 4, x: -20, y: 0 });
    expect(zoomAt({ z: 1, x: 0, y: 0 }, 3, 400, 600, 400, 600)).toEqual({ z: 3, x: -800, y: -1200 });
    expect(zoomAt({ z: 2, x: -50, y: -50 }, 1, 10, 10, 100, 100)).toEqual({ z: 1, x: 0, y: 0 });
    expect(panBy({ z: 2, x: -50, y: -50 }, 80, -80, 100, 100)).toEqual({ z: 2, x: 0, y: -100 });
    expect([wheelLevel(1, -1), wheelLevel(1, 1), wheelLevel(3.9, -1)]).toEqual([1.25, 1, 4]);
  });

  it("one fast swipe with a long tail turns once; a swipe back during the tail turns back", () => {
    const t = new SwipeTracker();
    const results: string[] = [];
    let at = 0;
    for (const dx of [10, 30, 40, 40, 30, 25, 20, 15, 10, 8, 6, 5, 4, 3, 2, 1])
      results.push(t.feed(dx, 0, (at += 16), false, true));
    expect(results.filter((r) => r === "next")).toHaveLength(1);
    const back: string[] = [];
    for (const dx of [-20, -30, -40, -40]) back.push(t.feed(dx, 0, (at += 16), false, true));
    expect(back).toContain("prev");
  });

  it("vertical scrolling passes through and never turns", () => {
    const t = new SwipeTracker();
    const results = [1, 2, 3, 4, 5, 6].map((i) => t.feed(2, 30, i * 16, false, true));
    expect(results.every((r) => r === "pass")).toBe(true);
  });
});

it("spread helpers without flags pair pages two by two", () => {
  expect(spreadStep(null, 3)).toBe(2);
  expect(spreadStart([true, false, false, true, false], 4)).toBe(4);
  expect(spreadStart([true, false, false, true, false], 2)).toBe(1);
});
