import { describe, expect, it } from "vitest";

import {
  chapterChips,
  exampleName,
  historyConfirm,
  missingRanges,
  organizedFormats,
  previewCards,
} from "./logic";

describe("example name", () => {
  it.each([
    ["{series} - Vol.{volume2}", "Blue Lantern", 3, "cbz", "Blue Lantern - Vol.03.cbz"],
    ["{series} v{volume}", "Blue Lantern", 12, "epub", "Blue Lantern v12.epub"],
    ["{slug}-v{volume2}", "Ça Va! Part 2", 1, "pdf", "a-va-part-2-v01.pdf"],
    ["{slug}", "", 1, "cbz", "series.cbz"],
    ["{series}", "", 1, "cbz", "Series title.cbz"],
    ["", "X", 1, "cbz", "X - Vol.01.cbz"],
    ['a<b>c:d/e\\f|g?h*i"j', "", 1, "cbz", "a b c d e f g h i j.cbz"],
    ["tab\there\u0001and  \n  lines", "", 1, "cbz", "tab here and lines.cbz"],
    ["{series}...", "Dots", 1, "cbz", "Dots.cbz"],
    ["{series} . . ", "Dots", 1, "cbz", "Dots.cbz"],
    ["???", "", 1, "cbz", "volume.cbz"],
    ["...", "", 1, "cbz", "volume.cbz"],
  ])("%j for %j, volume %i", (template, name, volume, format, expected) => {
    expect(exampleName(template, name, volume, format)).toBe(expected);
  });
});

describe("missing chapter ranges", () => {
  it.each([
    [[1, 2, 3, 5, 7, 8], "1–3, 5, 7–8"],
    [[4], "4"],
    [["9", "10", 10.5, 11], "9–10, 10.5, 11"],
    [[], ""],
  ])("%j", (list, text) => expect(missingRanges(list as (number | string)[])).toBe(text));
});

describe("preview", () => {
  it("counts eight chapters a volume without a plan", () => {
    expect(previewCards(17, [], null).map((c) => [c.label, c.range, c.count])).toEqual([
      ["01", "Ch. 1-8", "8 chapters"],
      ["02", "Ch. 9-16", "8 chapters"],
      ["03", "Ch. 17-17", "1 chapter"],
    ]);
    expect(chapterChips(3, [], null).map((c) => c.text)).toEqual(["01", "02", "03"]);
  });

  it("marks the missing chapters of a plan's partial volumes", () => {
    const plan = [
      { n: 1, chapters: [1, 2, 3] },
      { n: 2, chapters: [4, 5, 6, 7, 8, 9] },
      { n: 3, chapters: [10] },
    ];
    const completeness = [
      { n: 1, expected: 3, present: 3, missing: [] },
      { n: 2, expected: 6, present: 1, missing: [5, 6, 7, 8, 9] },
      { n: 3, expected: 1, present: 0, missing: [10] },
    ];
    const cards = previewCards(4, plan, completeness);
    expect(cards.map((c) => [c.label, c.range, c.count, c.missing ?? ""])).toEqual([
      ["01", "Ch. 1-3", "3 chapters", ""],
      ["02", "Ch. 4-9", "1 of 6 chapters", "missing Ch. 5, 6, 7, 8 +1"],
    ]);
    expect(cards[1]!.missingTitle).toBe("Missing: Ch. 5, 6, 7, 8, 9");
    const chips = chapterChips(4, plan, completeness);
    expect(chips.filter((c) => c.missing).map((c) => c.text)).toEqual(["05", "06", "07", "08", "09"]);
    expect(chips[4]!.missing).toBe("Missing — needed to complete Vol. 02");
  });
});

it("joins scanned and recorded formats, and names what an undo deletes", () => {
  const entry = {
    id: "1",
    at: 0,
    title: "A",
    path: "/l/A",
    files: ["/l/A/volumes epub/a.epub"],
    volumes: 1,
    format: "epub",
  };
  expect(organizedFormats({ path: "/l/A", organizedFormats: ["cbz"] }, [entry])).toEqual(["CBZ", "EPUB"]);
  expect(organizedFormats({ path: "/l/B" }, [entry])).toEqual([]);
  expect(historyConfirm(entry)).toBe(
    "Delete the 1 EPUB volume this run packed? Your chapters aren't touched.",
  );
  expect(historyConfirm({ ...entry, volumes: 3, format: "" })).toBe(
    "Delete the 3 CBZ volumes this run packed? Your chapters aren't touched.",
  );
});
