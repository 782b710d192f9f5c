import { describe, expect, it } from "vitest";

import { buildVolumeCards, cardChapterIndices, cardIsRead, cardLabel, cardReadFraction } from "./volumeCards";

const ch = (...nums: number[]) => nums.map((num, i) => ({ num, index: i }));

it.each([
  [1, "01"],
  [12, "12"],
  [115, "115"],
  [7.5, "7.5"],
  [5.0, "05"],
])("label of %s is %s", (n, label) => expect(cardLabel(n)).toBe(label));

describe("buildVolumeCards", () => {
  it("chapter units when there is no breakdown and the count is a guess; repeats get a count", () => {
    const cards = buildVolumeCards({ chapters: 3, vols: 1, volumesEstimated: true }, null, [5, 5, 7.5]);
    expect(cards.map((c) => c.n)).toEqual(["05", "5 (2)", "7.5"]);
    expect(cards.every((c) => c.chapterUnit && !c.knownChapters && c.pill === null)).toBe(true);
  });

  it("chapter units ignore a numbers list of the wrong length", () => {
    const cards = buildVolumeCards({ chapters: 2, volumesEstimated: true }, null, [9]);
    expect(cards.map((c) => c.n)).toEqual(["01", "02"]);
  });

  it("a breakdown gives one card per volume with its size, range and label", () => {
    const cards = buildVolumeCards({ chapters: 5, read: 2 }, [
      { n: 1, chapters: ch(1, 2), bytes: 10 },
      {
        n: 2,
        chapters: [
          { num: 3, index: 2 },
          { num: 4, index: 3 },
          { num: 12, index: 4 },
        ],
        bytes: 20,
      },
      { n: 3, chapters: [], bytes: 0 },
    ]);
    expect(
      cards.map((c) => [c.n, c.startIndex, c.endIndex, c.range, c.chLabel, c.pill?.text, c.done]),
    ).toEqual([
      ["01", 0, 1, "Ch. 1–2", "2 chapters", "✓ Read", true],
      ["02", 2, 4, "Ch. 3–12", "3 chapters", "3 ch", false],
    ]);
    expect(cards[1]!.bytes).toBe(20);
  });

  it("a started volume's pill counts the read chapters in it", () => {
    const [card] = buildVolumeCards({ chapters: 4, read: 1 }, [{ n: 1, chapters: ch(1, 2, 3), bytes: 0 }]);
    expect(card!.pill).toEqual({ text: "1/3", kind: "started" });
  });

  it("plan numbers replace breakdown positions only when none of them matches", () => {
    const positions = [1, 2, 3].map((num, i) => ({ num, index: i }));
    const plan = [{ n: 3, chapters: [17, 18, 19] }];
    const [renumbered] = buildVolumeCards({ chapters: 3, volumePlan: plan }, [
      { n: 3, chapters: positions, bytes: 0 },
    ]);
    expect(renumbered!.range).toBe("Ch. 17–19");
    const overlapping = [{ n: 3, chapters: [3, 18, 19] }];
    const [kept] = buildVolumeCards({ chapters: 3, volumePlan: overlapping }, [
      { n: 3, chapters: positions, bytes: 0 },
    ]);
    expect(kept!.range).toBe("Ch. 1–3");
  });

  it("volume archives give whole-volume cards", () => {
    const cards = buildVolumeCards({ chapters: 2, volumeArchives: true, read: 1 }, null);
    expect(cards.map((c) => [c.n, c.wholeVolume, c.knownChapters, c.range, c.chLabel, c.startIndex])).toEqual(
      [
        ["01", true, false, "", "", 0],
        ["02", true, false, "", "", 1],
      ],
    );
    expect(cards[0]!.done).toBe(true);
  });

  it("the estimated split spreads the chapters evenly and drops cards past the listing", () => {
    const cards = buildVolumeCards({ chapters: 5, vols: 4 }, null, [1, 2, 3, 4, 5.5]);
    expect(cards.map((c) => c.chapters.map((x) => x.num))).toEqual([[1, 2], [3, 4], [5.5]]);
  });
});

describe("read fraction", () => {
  const [card] = buildVolumeCards({ chapters: 3 }, [{ n: 1, chapters: ch(1, 2), bytes: 0 }]);
  const counts = [10, 10, 10];

  it.each([
    ["no page counts", { read: 0, chapterPages: { 0: 4 } }, null],
    ["no positions", { read: 0, pageCounts: counts }, null],
    ["half of the first chapter", { read: 0, pageCounts: counts, chapterPages: { 0: 4 } }, 0.25],
    [
      "one page short of the end counts as read",
      { read: 0, pageCounts: counts, chapterPages: { 0: 8 } },
      0.5,
    ],
    ["read chapters count in full", { read: 2, pageCounts: counts, chapterPages: { 0: 0 } }, 1],
    ["an override wins", { read: 2, pageCounts: counts, overrides: { "01": false } }, 0],
  ])("%s", (_n, inputs, f) => expect(cardReadFraction(card!, inputs)).toBe(f));

  it("read state: override, else done without a fraction, else a full fraction", () => {
    const [done] = buildVolumeCards({ chapters: 3, read: 2 }, [{ n: 1, chapters: ch(1, 2), bytes: 0 }]);
    expect(cardIsRead(done!, { read: 2 })).toBe(true);
    expect(cardIsRead(done!, { read: 2, overrides: { "01": false } })).toBe(false);
    expect(cardIsRead(card!, { read: 0, overrides: { "01": true } })).toBe(true);
    expect(cardIsRead(card!, { read: 0, pageCounts: counts, chapterPages: { 0: 4 } })).toBe(false);
  });
});

it("a card without chapters spans up to the next card", () => {
  const cards = buildVolumeCards({ chapters: 6 }, [
    { n: 1, chapters: ch(1, 2), bytes: 0 },
    { n: 2, chapters: [{ num: 5, index: 4 }], bytes: 0 },
  ]);
  const empty = { ...cards[0]!, chapters: [], startIndex: 2 };
  expect(cardChapterIndices(empty, [...cards, empty])).toEqual([2, 3]);
  expect(cardChapterIndices(cards[1]!, cards)).toEqual([4]);
});
