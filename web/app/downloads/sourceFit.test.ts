import { describe, expect, it } from "vitest";

import type { PlanVolume } from "../bridge/toolCommands";
import type { SourceEntries } from "../sources/matching";
import {
  alternativesFor,
  chapterList,
  countText,
  coversAllAbsent,
  extrasOf,
  fitText,
  incompleteSummary,
  incompleteVolumes,
  pickerFitLine,
  presetVolume,
  type OtherSource,
  type SourceCheck,
} from "./sourceFit";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
// Vol. n holds chapters 10n-9 … 10n.
const plan = (count: number): PlanVolume[] =>
  range(1, count).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10) }));
const matched = (nums: number[], byVolume = false): SourceCheck => ({
  state: "matched",
  match: { mangaId: 1, matchTitle: "T", url: "/t" },
  entries: { nums, byVolume },
});

describe("fit badge", () => {
  it.each<[string, SourceCheck, PlanVolume[], string | null, string, string]>([
    ["checking", { state: "checking" }, plan(3), "Checking…", "checking…", "plain"],
    ["no match", { state: "none" }, plan(3), "Not found", "not found", "plain"],
    ["failed", { state: "failed", message: "x" }, plan(3), "Unreachable", "unreachable", "red"],
    ["exact", matched(range(1, 30)), plan(3), "Matches the plan", "30 ch · matches plan", "green"],
    [
      "missing and extra",
      matched([...range(1, 28), 31, 32, 33]),
      plan(3),
      "2 missing · +3",
      "31 ch · 2 missing · +3",
      "plain",
    ],
    ["only extras", matched(range(1, 35)), plan(3), "+5 extra", "35 ch · +5 extra", "plain"],
    [
      "volumes missing",
      matched([1, 2], true),
      plan(4),
      "2 volumes missing",
      "2 vols · 2 vol missing",
      "plain",
    ],
    [
      "one volume missing",
      matched([1, 2], true),
      plan(3),
      "1 volume missing",
      "2 vols · 1 vol missing",
      "plain",
    ],
    // the plan splits 1..3 into halves the source keeps whole
    [
      "numbered differently",
      matched([1, 2, 3, 4]),
      [{ n: 1, chapters: [1.1, 1.2, 2.1, 2.2, 3.1, 3.2, 4] }],
      "Numbered differently",
      "4 ch · numbered differently",
      "amber",
    ],
    ["plan without chapters", matched([1, 2]), [{ n: 1, chapters: [] }], null, "2 ch", ""],
  ])("%s", (_name, check, p, long, short, tone) => {
    const fit = fitText(check, p);
    expect(fit?.text ?? null).toBe(long);
    if (fit) expect(fit.tone).toBe(tone);
    expect(pickerFitLine(check, p)).toBe(short);
  });

  it("counts chapters or volumes with their range", () => {
    expect(countText({ nums: [1, 2, 7.5, 12], byVolume: false })).toBe("4 chapters · ch. 1–12");
    expect(countText({ nums: [3], byVolume: true })).toBe("1 volume · Vol. 3–3");
    expect(countText({ nums: [], byVolume: false })).toBe("0 chapters");
  });
});

describe("comparison details", () => {
  const p = plan(6);
  const picks = { "6": { sourceId: "b", sourceName: "Beta", mangaId: 9, matchTitle: "T" } };
  const other = (nums: number[], byVolume = false): OtherSource => ({
    source: { id: "o", name: "Other", lang: "en", display_name: "Other", icon_url: "", base_url: "" },
    match: { mangaId: 5, matchTitle: "T", url: "" },
    entries: { nums, byVolume },
  });

  it("sorts the incomplete volumes into incomplete, not here and elsewhere", () => {
    // Vol. 2 lacks 19-20, Vol. 4 is absent, Vol. 5 has one chapter, Vol. 6 is picked elsewhere.
    const here2: SourceEntries = { nums: [...range(1, 18), ...range(21, 30), 45], byVolume: false };
    const list = incompleteVolumes(p, here2, picks);
    expect(list.map((v) => [v.n, v.kind, v.missing.length])).toEqual([
      [2, "incomplete", 2],
      [4, "absent", 10],
      [5, "incomplete", 9],
      [6, "other", 10],
    ]);
    expect(incompleteSummary(6, list)).toBe(
      "2 of 6 volumes complete here · 2 incomplete · 1 not here at all · 1 from another source",
    );
    expect(incompleteSummary(6, [])).toBe("Every volume in the plan is complete here.");
    // a source of whole volumes lacks a volume or has it
    expect(
      incompleteVolumes(plan(3), { nums: [1, 3], byVolume: true }, {}).map((v) => [v.n, v.kind]),
    ).toEqual([[2, "absent"]]);
  });

  it("offers a source that has every chapter, and one for all the absent volumes", () => {
    const list = incompleteVolumes(plan(5), { nums: range(1, 20), byVolume: false }, {});
    const full = other(range(1, 50));
    const partial = other(range(1, 35));
    expect(alternativesFor(list[2]!, plan(5), [partial, full])).toEqual([full]);
    expect(coversAllAbsent(list, plan(5), [partial, full])).toEqual({ source: full, volumes: [3, 4, 5] });
    expect(coversAllAbsent(list, plan(5), [partial])).toBeNull();
    expect(alternativesFor({ n: 4 }, plan(5), [other([4], true)])).toHaveLength(1);
  });

  it("splits the extras around the plan's last chapter and presets their volume", () => {
    const extras = extrasOf({ extra: [12.5, 70, 61] }, p);
    expect(extras).toEqual({ inside: [12.5], newer: [61, 70] });
    expect(chapterList(range(1, 15).map((n) => n * 2))).toBe(
      "ch. 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24 and 3 more",
    );
    expect(presetVolume(12.5, p)).toBe(2);
    expect(presetVolume(0.5, p)).toBe(1);
    expect(presetVolume(3, [])).toBe(1);
  });
});
