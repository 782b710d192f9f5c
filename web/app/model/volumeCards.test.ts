import { describe, expect, it } from "vitest";

import {
  buildVolumeCards,
  cardChapterIndices,
  cardIsRead,
  cardLabel,
  cardReadFraction,
  ownedChapterNumbers,
  ownedVolumes,
} from "./volumeCards";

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

  it("whole-volume archives take the volume numbers their names carry", () => {
    const plan = [
      { n: 1, chapters: [1, 2] },
      { n: 2, chapters: [3, 4] },
      { n: 3, chapters: [5, 6] },
    ];
    const labels = (numbers: (number | null)[] | null) =>
      buildVolumeCards({ chapters: 2, volumeArchives: true, volumePlan: plan }, null, numbers).map((c) => [
        c.n,
        c.range,
      ]);
    // v02 and v03 on disk: cards 02 and 03, with their plan chapters.
    expect(labels([2, 3])).toEqual([
      ["02", "Ch. 3–4"],
      ["03", "Ch. 5–6"],
    ]);
    // Unknown or repeated numbers: by position.
    expect(labels(null).map((l) => l[0])).toEqual(["01", "02"]);
    expect(labels([2, 2]).map((l) => l[0])).toEqual(["01", "02"]);
    expect(labels([2, null]).map((l) => l[0])).toEqual(["01", "02"]);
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

describe("builder P (a plan over the listing)", () => {
  const plan = (...vols: [number, number[]][]) => vols.map(([n, chapters]) => ({ n, chapters }));
  const view = (cards: ReturnType<typeof buildVolumeCards>) =>
    cards.map((c) => [c.n, c.chapters.map((x) => `${x.num}@${x.index}`).join(" "), c.ofTotal]);

  it.each([
    [
      "numbers that fit: each planned number takes the first unused index listed under it",
      { chapters: 5, volumePlan: plan([1, [1, 2]], [2, [2, 3, 9]]) },
      [1, 2, 2, 3, 4],
      [
        ["01", "1@0 2@1", 2],
        ["02", "2@2 3@3", 3],
      ],
    ],
    [
      "no fitting numbers: a number stands for its position, past the count dropped",
      { chapters: 4, volumePlan: plan([1, [1, 2]], [2, [3, 4.5, 5]]) },
      [1, 2],
      [
        ["01", "1@0 2@1", 2],
        ["02", "3@2 4.5@3", 3],
      ],
    ],
    [
      "a volume without chapters stands for its own number; an empty volume gives no card",
      {
        chapters: 3,
        volumePlan: [
          { n: 2, chapters: [] },
          { n: 9, chapters: [] },
        ],
      },
      null,
      [["02", "2@1", 1]],
    ],
  ] as const)("%s", (_, series, numbers, want) =>
    expect(view(buildVolumeCards(series as never, null, numbers as never))).toEqual(want),
  );

  it("a volume short of its plan is incomplete; whole-volume archives still win over the plan", () => {
    const cards = buildVolumeCards({ chapters: 4, volumePlan: plan([1, [1, 2, 3, 4, 5]]) }, null);
    expect(cards[0]).toMatchObject({ incomplete: true, chLabel: "4 of 5 chapters" });
    const archives = buildVolumeCards(
      { chapters: 1, volumeArchives: true, volumePlan: plan([1, [1, 2]]) },
      null,
    );
    expect(archives[0]).toMatchObject({
      wholeVolume: true,
      chapters: [
        { num: 1, index: 0 },
        { num: 2, index: 0 },
      ],
    });
  });
});

describe("owned volumes and chapters", () => {
  const library = [
    {
      title: "Harbor Lights",
      path: "/lib/Harbor Lights",
      chapters: 5,
      volumePlan: [
        { n: 1, chapters: [1, 2] },
        { n: 2, chapters: [3, 4, 5, 6] },
      ],
    },
    { title: "Other", path: "/lib/Other", chapters: 2 },
  ];
  const lookup = (breakdown: unknown = null, numbers: unknown = null) => ({
    library,
    breakdown: async () => breakdown as never,
    numbers: async () => numbers as never,
  });

  it("the library copy by title key: complete volumes, and every chapter number", async () => {
    expect(await ownedVolumes({ title: "harbor  lights!" }, lookup())).toEqual([1]);
    expect(await ownedChapterNumbers({ title: "Harbor Lights" }, lookup())).toEqual([1, 2, 3, 4, 5]);
  });

  it("with the back end's completeness, what it holds decides, beside chapters beyond the plan", async () => {
    // A packed Vol. 2 beside loose chapters: the listing numbers the volume's chapters 1 to 3 by
    // position, yet the back end knows they are plan volume 2's; chapter 7 is beyond the plan.
    const held = [
      { n: 1, expected: 2, present: 0, missing: [1, 2] },
      { n: 2, expected: 4, present: 4, missing: [] },
    ];
    const withHeld = {
      ...lookup([{ n: 2, chapters: [1, 2, 3, 7].map((num, index) => ({ num, index })), bytes: 1 }]),
      completeness: async () => held,
    };
    expect(await ownedVolumes({ title: "Harbor Lights" }, withHeld)).toEqual([2]);
    expect(await ownedChapterNumbers({ title: "Harbor Lights" }, withHeld)).toEqual([3, 4, 5, 6, 7]);
    // An empty answer (no back end) leaves the cards to decide.
    const without = { ...lookup(), completeness: async () => [] };
    expect(await ownedVolumes({ title: "Harbor Lights" }, without)).toEqual([1]);
  });

  it("a breakdown is used when the back end has one; a series not in the library owns nothing", async () => {
    const breakdown = [{ n: 3, chapters: [{ num: 10, index: 0 }], bytes: 1 }];
    expect(await ownedVolumes({ title: "Harbor Lights" }, lookup(breakdown))).toEqual([3]);
    expect(await ownedChapterNumbers({ title: "Harbor Lights" }, lookup(breakdown))).toEqual([10]);
    expect(await ownedVolumes({ title: "Missing" }, lookup())).toEqual([]);
    expect(await ownedChapterNumbers({ title: "" }, lookup())).toEqual([]);
  });
});
