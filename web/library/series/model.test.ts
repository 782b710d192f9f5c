import { describe, expect, it } from "vitest";

import { buildVolumeCards } from "../../app/model/volumeCards";
import { chapterGroups, entryState, groupRange, markActions, pathUnderHome, readingLabel } from "./model";

const volumes = buildVolumeCards({ chapters: 5 }, [
  {
    n: 1,
    chapters: [
      { num: 1, index: 0 },
      { num: 2, index: 1 },
    ],
    bytes: 0,
  },
  {
    n: 2,
    chapters: [
      { num: 3, index: 2 },
      { num: 3.5, index: 3 },
      { num: 4, index: 4 },
    ],
    bytes: 0,
  },
]);
const units = buildVolumeCards({ chapters: 2, volumesEstimated: true }, null, [7, 8]);
const whole = buildVolumeCards({ chapters: 2, volumeArchives: true }, null);

it.each([
  [volumes, 3, "Vol. 02 · Ch. 3.5"],
  [volumes, 0, "Vol. 01 · Ch. 1"],
  [units, 1, "Ch. 8"],
  [whole, 1, "Vol. 02 · Ch. 2"],
])("reading label %#", (cards, c, label) => expect(readingLabel(cards, c)).toBe(label));

describe("chapter groups", () => {
  it("group the chapters by volume with their ranges", () => {
    const groups = chapterGroups(volumes);
    expect(groups.map((g) => [g.volume, groupRange(g), g.entries.map((e) => e.num)])).toEqual([
      ["01", "Ch. 1–2", ["1", "2"]],
      ["02", "Ch. 3–4", ["3", "3.5", "4"]],
    ]);
  });

  it("whole volumes are one entry each, without a range", () => {
    const groups = chapterGroups(whole);
    expect(groups.map((g) => [g.entries.map((e) => [e.num, e.whole]), groupRange(g)])).toEqual([
      [[["01", true]], ""],
      [[["02", true]], ""],
    ]);
  });

  it.each([
    [{ read: 2, chapters: 5, lastChapterIndex: 2 }, 2, undefined, 10, "continue here"],
    [{ read: 2, chapters: 5, lastChapterIndex: 2 }, 1, undefined, 10, "read"],
    [{ read: 0, chapters: 5, lastChapterIndex: 0 }, 3, 4, 10, "page 5 of 10"],
    [{ read: 0, chapters: 5, lastChapterIndex: 0 }, 3, 4, undefined, "started"],
    [{ read: 0, chapters: 5, lastChapterIndex: 0 }, 0, undefined, 10, "unread"],
  ])("entry state %#", (facts, index, lastPage, pages, state) =>
    expect(entryState({ num: "1", index, volume: "01", whole: false }, facts, lastPage, pages)).toBe(state),
  );
});

it.each([
  ["/home/ana/Manga/X", "Manga/X"],
  ["/Users/bo/Comics/Y", "Comics/Y"],
  ["C:\\Users\\cy\\Manga\\Z", "Manga\\Z"],
  ["/srv/manga/W", "/srv/manga/W"],
])("open folder shows %s as %s", (path, shown) => expect(pathUnderHome(path)).toBe(shown));

it("a single read card offers only Mark unread; two cards, one read, offer both", () => {
  expect(markActions([true])).toEqual({ read: false, unread: true });
  expect(markActions([false])).toEqual({ read: true, unread: false });
  expect(markActions([true, false])).toEqual({ read: true, unread: true });
});
