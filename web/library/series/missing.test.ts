import { describe, expect, it } from "vitest";

import type { VolumeCard } from "../../app/model/volumeCards";
import { chapterSpan, missingSummary, missingTitle, pickedLabel } from "./missing";

const plan = Array.from({ length: 10 }, (_, i) => ({ n: i + 1, chapters: [i * 2 + 1, i * 2 + 2] }));
const card = (n: number, chapterUnit = false) =>
  ({ n: String(n), chapterUnit, chapters: [{ num: n, index: n - 1 }] }) as unknown as VolumeCard;

describe("missing volumes and chapters", () => {
  it("without completeness: the plan volumes with no card", () => {
    const s = missingSummary(
      plan,
      [1, 2, 3, 4, 5, 6, 7].map((n) => card(n)),
      null,
    )!;
    expect(s.count).toBe(3);
    expect(s.volumes.map((v) => v.n)).toEqual([8, 9, 10]);
    expect(missingTitle(s)).toBe("Download missing volumes (3)");
  });

  it("with completeness: short volumes, the incomplete count and the chapters to fetch", () => {
    const s = missingSummary(
      plan,
      [card(1)],
      [
        { n: 4, expected: 8, present: 5, missing: [6, 7, 8] },
        { n: 9, expected: 2, present: 0, missing: [17, 18] },
        { n: 1, expected: 2, present: 2, missing: [] },
      ],
    )!;
    expect(s.count).toBe(2);
    expect(s.detail).toBe("incl. 1 incomplete · 5 chapters to fetch");
    expect(
      missingSummary(plan, [card(1)], [{ n: 4, expected: 8, present: 5, missing: [6, 7, 8] }])!.detail,
    ).toBe("incl. 1 incomplete · 3 chapters to fetch");
    expect(missingTitle(s)).toBe("Download missing volumes (2) — incl. 1 incomplete · 5 chapters to fetch");
  });

  it("nothing missing, or no plan, shows nothing", () => {
    expect(
      missingSummary(
        plan,
        plan.map((v) => card(v.n)),
        null,
      ),
    ).toBeNull();
    expect(missingSummary([], [card(1)], null)).toBeNull();
  });

  it("chapter mode counts the plan's chapters off disk, or the catalogue's count when larger", () => {
    const cards = [1, 2, 3].map((n) => card(n, true));
    expect(missingSummary(plan.slice(0, 2), cards, null)).toMatchObject({
      kind: "chapters",
      count: 1,
      detail: "per the catalog · kept as chapters",
      onDisk: [1, 2, 3],
    });
    expect(missingSummary(plan.slice(0, 2), cards, null, 12)!.count).toBe(9);
    expect(missingSummary(plan.slice(0, 1), cards, null)).toBeNull();
  });

  it("labels", () => {
    expect(chapterSpan([3, 1, 2])).toBe("Ch. 1–3");
    expect(chapterSpan([5])).toBe("Ch. 5");
    expect(pickedLabel(1, "volumes")).toBe("Download 1 volume");
    expect(pickedLabel(2, "chapters")).toBe("Download 2 chapters");
  });
});
