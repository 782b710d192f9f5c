import { describe, expect, it } from "vitest";

import type { ConfirmRequest } from "../../../app/pieces/dialogs";
import type { QueueItem } from "../../../app/downloads/queue";
import {
  allChaptersRequest,
  chapterList,
  chapterQueueState,
  chapterRequest,
  confirmCopies,
  selectedChaptersRequest,
  selectedVolumesRequest,
  volumeQueueState,
  volumeRequest,
  type CopiesDeps,
} from "./rules";

const item = (over: Partial<QueueItem>): QueueItem =>
  ({ id: "x", series: { id: "7" }, plan: null, status: "queued", chapterPull: false, ...over }) as QueueItem;

describe("queue states", () => {
  const vol = (n: number, chapters: number[]) => ({ n, chapters, count: chapters.length });
  it.each([
    ["no items", [], 2, null],
    ["another series", [item({ series: { id: "8" }, status: "active" })], 2, null],
    ["a whole-series item covers every volume", [item({ status: "done" })], 2, "done"],
    [
      "active wins over queued and done",
      [item({ status: "done" }), item({ status: "active", plan: [vol(2, [5])] }), item({})],
      2,
      "active",
    ],
    ["queued over done", [item({ status: "done" }), item({ plan: [vol(2, [5])] })], 2, "queued"],
    ["a plan without the volume", [item({ plan: [vol(1, [1])] })], 2, null],
    ["chapter downloads do not count", [item({ chapterPull: true, plan: [vol(2, [5])] })], 2, null],
    ["errors and cancels do not count", [item({ status: "error" }), item({ status: "cancelled" })], 2, null],
  ] as const)("volume: %s", (_, items, n, want) =>
    expect(volumeQueueState(items as QueueItem[], "7", n)).toBe(want),
  );

  it.each([
    [
      "a chapter download holding it",
      [item({ chapterPull: true, plan: [vol(0, [12.5])] })],
      12.5,
      [],
      "queued",
    ],
    ["owned when no download applies", [], 12, [12], "owned"],
    [
      "the queue state over owned",
      [item({ chapterPull: true, status: "done", plan: [vol(3, [12])] })],
      12,
      [12],
      "done",
    ],
    ["volume downloads do not count", [item({ plan: [vol(3, [12])] })], 12, [], null],
    [
      "numbers compared within a millionth",
      [item({ chapterPull: true, plan: [vol(0, [7.1000001])] })],
      7.1,
      [],
      "queued",
    ],
  ] as const)("chapter: %s", (_, items, n, owned, want) =>
    expect(chapterQueueState(items as QueueItem[], "7", n, owned)).toBe(want),
  );
});

it("the chapter list has the plan's chapters with their volumes and new ones under 0, by number", () => {
  const list = chapterList(
    [
      { n: 2, chapters: [4, 3] },
      { n: 1, chapters: [1, 2, 2.5] },
    ],
    [6, 5, 4],
  );
  expect(list).toEqual([
    { n: 1, vol: 1 },
    { n: 2, vol: 1 },
    { n: 2.5, vol: 1 },
    { n: 3, vol: 2 },
    { n: 4, vol: 2 },
    { n: 5, vol: 0 },
    { n: 6, vol: 0 },
  ]);
});

/** Answers each confirmation with the next answer and keeps what was asked. */
function deps(...answers: unknown[]): CopiesDeps & { asked: ConfirmRequest[]; previews: number[][] } {
  const asked: ConfirmRequest[] = [];
  const previews: number[][] = [];
  return {
    asked,
    previews,
    askConfirm: async (r) => {
      asked.push(r);
      return answers.shift() as never;
    },
    previewNames: async (_unit, nums) => {
      previews.push([...nums]);
      return nums.map((n) => `Series Ch. ${n} (2).cbz`);
    },
  };
}

describe("confirmCopies", () => {
  it("asks nothing when nothing is owned", async () => {
    const d = deps();
    expect(
      await confirmCopies({ owned: 0, total: 3, unit: "volume", what: "Vol. 01", ownedNums: [] }, d),
    ).toBe("all");
    expect(d.asked).toEqual([]);
  });

  it("one owned item: its own title, and the copy names in the detail", async () => {
    const d = deps(true);
    const answer = await confirmCopies(
      { owned: 1, total: 1, unit: "chapter", what: "Ch. 12", ownedNums: [12] },
      d,
    );
    expect(answer).toBe("all");
    expect(d.asked[0]).toMatchObject({
      eyebrow: "Already downloaded",
      title: "You already have Ch. 12",
      body: "It's already in your library. Download it again as a separate copy?",
      detail: "Saved as a copy — the one you have is kept:\nSeries Ch. 12 (2).cbz",
      okLabel: "Download copy",
    });
    expect(
      await confirmCopies(
        { owned: 1, total: 1, unit: "chapter", what: "Ch. 12", ownedNums: [12] },
        deps(false),
      ),
    ).toBe(null);
  });

  it("everything owned of several: plural texts, four names and the rest counted", async () => {
    const d = deps(true);
    await confirmCopies(
      { owned: 6, total: 6, unit: "volume", what: "Vol. 01", ownedNums: [1, 2, 3, 4, 5, 6] },
      d,
    );
    expect(d.asked[0]!.title).toBe("You already have all 6 volumes");
    expect(d.asked[0]!.body).toBe("They're already in your library. Download them again as a separate copy?");
    expect(d.asked[0]!.detail!.split("\n")).toHaveLength(6);
    expect(d.asked[0]!.detail!.split("\n").at(-1)).toBe("…and 2 more");
  });

  it.each([
    [{ confirmed: true, checked: false }, "missing"],
    [{ confirmed: true, checked: true }, "all"],
    [{ confirmed: false, checked: false }, null],
  ])("some owned, answered %o: %s", async (answer, want) => {
    const d = deps(answer);
    expect(
      await confirmCopies({ owned: 30, total: 50, unit: "chapter", what: "Ch. 1", ownedNums: [] }, d),
    ).toBe(want);
    expect(d.asked[0]).toMatchObject({
      title: "You already have 30 of these 50 chapters",
      body: "Only the 20 chapters you're missing will be downloaded, unless you tick the box below.",
      checkbox: { label: "Also download the 30 chapters I already have, as copies", defaultChecked: false },
      okLabel: "Download",
    });
  });
});

describe("requests", () => {
  const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
  // 50 chapters over 5 volumes of 10; the first 30 are owned.
  const entries = range(1, 50).map((n) => ({ n, vol: Math.ceil(n / 10) }));
  const owned = (n: number) => n <= 30;

  it("one chapter: its volume or 0, forced when owned after the question", async () => {
    expect(await chapterRequest({ n: 51, vol: 0 }, false, deps())).toEqual({
      plan: [{ n: 0, chapters: [51], count: 1 }],
      label: "Ch. 51",
      raw: true,
      force: false,
    });
    const d = deps(true);
    expect(await chapterRequest({ n: 12, vol: 2 }, true, d)).toMatchObject({
      plan: [{ n: 2, chapters: [12] }],
      force: true,
    });
    expect(d.asked[0]!.title).toBe("You already have Ch. 12");
    expect(await chapterRequest({ n: 12, vol: 2 }, true, deps(false))).toBe(null);
  });

  it("download all with 30 of 50 owned: the 20 missing grouped by volume, asked once", async () => {
    const d = deps({ confirmed: true, checked: false });
    const ask = await allChaptersRequest(entries, owned, d);
    expect(d.asked).toHaveLength(1);
    expect(ask).toEqual({
      plan: [
        { n: 4, chapters: range(31, 40), count: 10 },
        { n: 5, chapters: range(41, 50), count: 10 },
      ],
      label: "20 chapters",
      raw: true,
      force: false,
    });
    expect(await allChaptersRequest(entries, owned, deps({ confirmed: true, checked: true }))).toEqual({
      plan: null,
      label: "all chapters",
      raw: true,
      force: true,
    });
    expect(await allChaptersRequest(entries, () => false, deps())).toMatchObject({
      plan: null,
      force: false,
    });
  });

  it("selected chapters: ascending within their volumes, one label, none left is no request", async () => {
    const chosen = [
      { n: 52, vol: 0 },
      { n: 9, vol: 1 },
      { n: 3, vol: 1 },
      { n: 51, vol: 0 },
    ];
    expect(await selectedChaptersRequest(chosen, () => false, deps())).toEqual({
      plan: [
        { n: 0, chapters: [51, 52], count: 2 },
        { n: 1, chapters: [3, 9], count: 2 },
      ],
      label: "4 chapters",
      raw: true,
      force: false,
    });
    const d = deps({ confirmed: true, checked: false });
    expect(
      await selectedChaptersRequest(
        [
          { n: 3, vol: 1 },
          { n: 31, vol: 4 },
        ],
        owned,
        d,
      ),
    ).toMatchObject({
      plan: [{ n: 4, chapters: [31], count: 1 }],
      label: "1 chapter",
      force: false,
    });
    expect(await selectedChaptersRequest([{ n: 3, vol: 1 }], owned, deps(true))).toMatchObject({
      force: true,
    });
  });

  it("volumes: one forced copy, a selection by number without the owned ones", async () => {
    const v = (n: number) => ({ n, chapters: [n], count: 1 });
    expect(await volumeRequest(v(3), false, deps())).toEqual({
      plan: [v(3)],
      label: "Vol. 03",
      force: false,
    });
    const d = deps(true);
    expect(await volumeRequest(v(3), true, d)).toEqual({ plan: [v(3)], label: "Vol. 03", force: true });
    expect(d.asked[0]!.title).toBe("You already have Vol. 03");
    const many = deps({ confirmed: true, checked: false });
    expect(await selectedVolumesRequest([v(5), v(1), v(4)], (n) => n === 1, many)).toEqual({
      plan: [v(4), v(5)],
      label: "2 volumes",
      force: false,
    });
    expect(many.asked[0]!.title).toBe("You already have 1 of these 3 volumes");
    expect(await selectedVolumesRequest([v(1)], (n) => n === 1, deps(false))).toBe(null);
  });
});
