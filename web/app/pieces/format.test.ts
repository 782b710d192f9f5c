import { describe, expect, it } from "vitest";

import {
  baseName,
  compareText,
  countOf,
  formatDuration,
  formatSize,
  overlayTitleStyle,
  plural,
} from "./format";

describe("formatting", () => {
  it.each([
    [formatSize(0), ""],
    [formatSize(-5), ""],
    [formatSize(1536), "2 KB"],
    [formatSize(1024 * 1024 * 1.25), "1.3 MB"],
    [formatSize(1024 ** 3 * 2), "2.0 GB"],
    [formatDuration(400), "<1s"],
    [formatDuration(42_000), "42s"],
    [formatDuration(59_500), "1m 00s"],
    [formatDuration(65_000), "1m 05s"],
    [formatDuration(3_600_000 + 3 * 60_000 + 9_000), "1h 03m"],
    [plural(1, "volume"), "volume"],
    [plural(0, "volume"), "volumes"],
    [plural(2, "series", "series"), "series"],
    [countOf(1, "chapter"), "1 chapter"],
    [countOf(0, "chapter"), "0 chapters"],
    [countOf(3, "series", "series"), "3 series"],
    [baseName("/lib/Series/"), "Series"],
    [baseName("C:\\lib\\Berserk"), "Berserk"],
    [baseName("plain"), "plain"],
    [baseName("///"), "///"],
  ])("%s is %s", (got, expected) => expect(got).toBe(expected));

  it("sorts by the locale's collation and shrinks long overlay titles", () => {
    expect(["b", null, "a"].sort(compareText)).toEqual([null, "a", "b"]);
    expect(overlayTitleStyle("x".repeat(20)).fontSize).toBe(16);
    expect(overlayTitleStyle("x".repeat(30)).fontSize).toBe(14);
    expect(overlayTitleStyle("x".repeat(50), 20).fontSize).toBe(17);
  });
});
