import { describe, expect, it } from "vitest";

import { formatSizeRounded } from "../../app/pieces/format";
import { ageText, pickedTarget, shownUnits, unitKey, type EditUnit } from "./model";

const unit = (label: string, ...indices: number[]): EditUnit => ({
  label,
  indices,
  thumb: "",
  convert: false,
});
// In reading order, as the back end lists them.
const UNITS = [unit("Vol 2", 0, 1), unit("Vol 10", 2), unit("vol 1", 3), unit("Extras", 4)];
const labels = (list: EditUnit[]) => list.map((u) => u.label);

describe("units shown", () => {
  it("keep reading order, or sort by name with numbers by value, reversed when descending", () => {
    expect(labels(shownUnits(UNITS, "", "reading", false))).toEqual(["Vol 2", "Vol 10", "vol 1", "Extras"]);
    expect(labels(shownUnits(UNITS, "", "name", false))).toEqual(["Extras", "vol 1", "Vol 2", "Vol 10"]);
    expect(labels(shownUnits(UNITS, "", "name", true))).toEqual(["Vol 10", "Vol 2", "vol 1", "Extras"]);
    expect(labels(shownUnits(UNITS, " VOL 1", "reading", false))).toEqual(["Vol 10", "vol 1"]);
  });

  it("picked together give the union of their chapters, sorted, and the first label + k more", () => {
    const shown = [unit("Vol 01", 2, 3), unit("Vol 02", 0, 1, 3)];
    // Picked Vol 02 first, then Vol 01: the display order decides the label.
    const picks = new Set([unitKey(shown[1]!), unitKey(shown[0]!)]);
    expect(pickedTarget(shown, picks)).toEqual({ label: "Vol 01 + 1 more", indices: [0, 1, 2, 3] });
    expect(pickedTarget(shown, new Set([unitKey(shown[1]!)]))).toEqual({
      label: "Vol 02",
      indices: [0, 1, 3],
    });
    expect(pickedTarget(shown, new Set())).toBeNull();
  });
});

describe("history texts", () => {
  const now = new Date(2026, 4, 20, 12, 0, 0).getTime();
  it.each([
    [59_000, "just now"],
    [60_000, "1 min ago"],
    [3_599_000, "59 min ago"],
    [3_600_000, "1 h ago"],
    [86_399_000, "23 h ago"],
  ])("%i ms ago reads %s", (ago, text) => expect(ageText(now - ago, now)).toBe(text));

  it("a day or more gives the local date", () => {
    const t = now - 86_400_000;
    expect(ageText(t, now)).toBe(new Date(t).toLocaleDateString());
  });

  it.each([
    [10, "1 KB"],
    [1536, "2 KB"],
    [5.6 * 1024 * 1024, "6 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
  ])("a backup of %i bytes reads %s", (bytes, text) => expect(formatSizeRounded(bytes)).toBe(text));
});
