import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../roots/roots", () => ({ rescanOneSeries: vi.fn(async () => {}) }));

import { resetJobsForTests } from "../bridge/jobs";
import {
  addCoversToVolumes,
  bindPageEditFrame,
  coversSummary,
  onPagesEdited,
  pageEditState,
  pageEditsSaved,
  resetPageEditsForTests,
  type EditAnswer,
} from "./pageEdits";
import { readProgress } from "./progress";
import { rescanOneSeries } from "../roots/roots";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { currentToasts, dismiss } from "../pieces/toasts";

const SERIES = { id: "s", title: "Iron Tide", path: "/lib/Iron Tide" };
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  resetJobsForTests();
  resetPageEditsForTests();
});
afterEach(() => {
  removeFakeBridge();
  currentToasts().forEach((t) => dismiss(t.id));
  vi.clearAllMocks();
});

function bind(confirm = true) {
  const resort = vi.fn();
  bindPageEditFrame({ library: () => [SERIES], resortLibrary: resort, askConfirm: async () => confirm });
  return resort;
}

describe("the summary of several covers", () => {
  it.each([
    [
      { added: 2, already: 2, notFound: 1, failed: 0 },
      "Added 2 covers · 2 already had one or can't take one · 1 not found on MangaDex.",
    ],
    [{ added: 1, already: 0, notFound: 0, failed: 0 }, "Added 1 cover."],
    [
      { added: 0, already: 0, notFound: 3, failed: 1 },
      "No covers added · 3 not found on MangaDex · 1 failed.",
    ],
  ])("%j reads %s", (run, text) => expect(coversSummary(run)).toBe(text));
});

describe("after a page edit", () => {
  it("remaps progress, re-sorts, raises the revision, tells the reader and offers Undo", async () => {
    localStorage.setItem(
      "kavrel.progress",
      JSON.stringify({ "t:iron-tide": { read: 2, chapterIndex: 2, pageIndex: 3, chapterPages: { "2": 3 } } }),
    );
    const { calls } = installFakeBridge({
      undo_page_edit: () => ({
        seriesPath: SERIES.path,
        remap: [],
        chapterMap: [
          [0, 1],
          [1, 2],
        ],
      }),
    });
    const resort = bind();
    const edited: string[] = [];
    onPagesEdited((p) => edited.push(p));
    const answer: EditAnswer = {
      undoId: "17",
      kept: 5,
      deleted: 2,
      changedFiles: [],
      remap: [],
      chapterMap: [
        [1, 0],
        [2, 1],
      ],
      warnings: ["Careful"],
    };
    pageEditsSaved(
      { path: SERIES.path, indices: [0, 1, 2], title: "Iron Tide · VOL.01", series: SERIES },
      answer,
    );
    expect(readProgress()["t:iron-tide"]).toMatchObject({
      read: 1,
      chapterIndex: 1,
      pageIndex: 3,
      chapterPages: { "1": 3 },
    });
    expect(resort).toHaveBeenCalled();
    expect(pageEditState().revision).toBe(1);
    expect(edited).toEqual([SERIES.path]);
    await flush();
    expect(rescanOneSeries).toHaveBeenCalledWith(SERIES, true);
    const toasts = currentToasts();
    expect(toasts.map((t) => [t.message, t.kind, t.duration])).toEqual([
      ["Careful", "error", 15000],
      ["5 pages saved · 2 deleted.", "success", 12000],
    ]);
    toasts[1]!.action!.onClick();
    await flush();
    await flush();
    expect(calls.filter((c) => c.cmd === "undo_page_edit").map((c) => c.args)).toEqual([{ undoId: "17" }]);
    expect(readProgress()["t:iron-tide"]).toMatchObject({ chapterIndex: 2, read: 2 });
    expect(pageEditState().revision).toBe(2);
    expect(currentToasts().at(-1)!.message).toBe("Page edits undone.");
  });
});

describe("covers for several volumes", () => {
  it("adds the missing ones, counts the rest and undoes both in reverse order", async () => {
    const vols = ["1", "2", "3", "4", "5"].map((n) => ({
      n,
      indices: [Number(n) - 1],
      title: `Iron Tide · VOL.0${n}`,
    }));
    const { calls } = installFakeBridge({
      resolve_volume_covers: () => [
        [1, "https://up/1.jpg"],
        [2, "https://up/2.jpg"],
        [4, "https://up/4.jpg"],
        [5, "https://up/5.jpg"],
      ],
      // Volume 2 has a cover already; volume 5 is a folder.
      volume_cover_info: ({ indices }) => {
        const i = (indices as number[])[0]!;
        return { editable: i !== 4, hasCover: i === 1, reason: "", current: "" };
      },
      set_volume_cover: ({ url }) => ({
        undoId: String(url).includes("1.jpg") ? "1" : "2",
        kept: 1,
        deleted: 0,
        changedFiles: [],
        remap: [],
        chapterMap: [],
        warnings: [],
      }),
      undo_page_edit: () => ({ seriesPath: SERIES.path, remap: [], chapterMap: [] }),
    });
    bind();
    await addCoversToVolumes(SERIES, vols, 5);
    const resolve = calls.find((c) => c.cmd === "resolve_volume_covers")!;
    expect(resolve.args).toEqual({ seriesName: "Iron Tide", volCount: 5, vols: [1, 2, 3, 4, 5] });
    expect(calls.filter((c) => c.cmd === "set_volume_cover").map((c) => c.args.url)).toEqual([
      "https://up/1.jpg",
      "https://up/4.jpg",
    ]);
    const toast = currentToasts().at(-1)!;
    expect(toast.message).toBe(
      "Added 2 covers · 2 already had one or can't take one · 1 not found on MangaDex.",
    );
    expect(pageEditState().revision).toBe(1);
    toast.action!.onClick();
    for (let i = 0; i < 6; i++) await flush();
    expect(calls.filter((c) => c.cmd === "undo_page_edit").map((c) => c.args.undoId)).toEqual(["2", "1"]);
    expect(currentToasts().at(-1)!.message).toBe("Covers removed again.");
  });

  it("stops when the confirmation is cancelled", async () => {
    const { calls } = installFakeBridge({});
    bind(false);
    await addCoversToVolumes(SERIES, [{ n: "1", indices: [0], title: "t" }], 1);
    expect(calls).toEqual([]);
  });
});
