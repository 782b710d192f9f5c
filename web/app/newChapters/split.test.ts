import { describe, expect, it } from "vitest";

import { splitNewChapters } from "./split";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
// Five volumes of ten chapters: 1–10, 11–20, … 41–50.
const plan = range(1, 5).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10), count: 10 }));
const ownsFour = { ownedVols: [1, 2, 3, 4], ownedChs: range(1, 40), owned: true };

describe("splitNewChapters", () => {
  it.each([
    [
      "41–47 out: volume 5 comes loose",
      { ...ownsFour, avail: range(1, 47), completeOnly: false },
      [],
      [{ n: 5, chapters: range(41, 47) }],
    ],
    ["complete volumes only: nothing yet", { ...ownsFour, avail: range(1, 47), completeOnly: true }, [], []],
    ["1–50 out: volume 5 is complete", { ...ownsFour, avail: range(1, 50), completeOnly: false }, [5], []],
    [
      "51–53 beyond the plan come loose under volume 6",
      {
        ownedVols: [1, 2, 3, 4, 5],
        ownedChs: range(1, 50),
        owned: true,
        avail: range(1, 53),
        completeOnly: false,
      },
      [],
      [{ n: 6, chapters: [51, 52, 53] }],
    ],
    [
      "a gap in an owned volume is left alone",
      {
        ...ownsFour,
        ownedChs: range(1, 40).filter((c) => c !== 12),
        avail: range(1, 40),
        completeOnly: false,
      },
      [],
      [],
    ],
    [
      "a series not in the library: everything the source has",
      { ownedVols: [], ownedChs: [], owned: false, avail: range(1, 25), completeOnly: false },
      [1, 2],
      [{ n: 3, chapters: range(21, 25) }],
    ],
  ])("%s", (_, input, complete, loose) => {
    const got = splitNewChapters({ plan, ...input });
    expect(got.complete.map((v) => v.n)).toEqual(complete);
    expect(got.loose).toEqual(loose.map((v) => ({ ...v, count: v.chapters.length })));
  });

  it("without a plan the loose chapters go under volume 1", () => {
    const got = splitNewChapters({
      plan: [],
      avail: [3, 1, 2],
      ownedVols: [],
      ownedChs: [1],
      owned: true,
      completeOnly: false,
    });
    expect(got).toEqual({ complete: [], loose: [{ n: 1, chapters: [2, 3], count: 2 }] });
  });
});
