import { describe, expect, it } from "vitest";

import {
  applyTrim,
  cropFromDrag,
  dropGap,
  emptiedChapters,
  initialWork,
  isDirty,
  isSpread,
  joinHalves,
  keepList,
  move,
  moveToSlot,
  reverse,
  rotate,
  splitIntoVolume,
  splitSelected,
  splitSpreads,
  suggestVolumeName,
  tileCaption,
  newNumbers,
  toggleDelete,
  type EditPage,
  type UnitInfo,
} from "./workingCopy";

// Two chapters (reader indices 4 and 5): pages 0-2 in the first, 3-4 in the second; page 1 is a spread.
const page = (id: number, chapter: number, width = 600): EditPage => ({
  id,
  chapter,
  chapterIndex: 4 + chapter,
  pageIndex: chapter === 0 ? id : id - 3,
  width,
  height: 900,
  name: `${id}.png`,
  thumb: "",
  src: "",
});
const INFO: UnitInfo = {
  sig: "s",
  pages: [page(0, 0), page(1, 0, 1200), page(2, 0), page(3, 1), page(4, 1)],
  chapters: ["Vol 01 · Ch. 1", "Vol 01 · Ch. 2"],
  chapterFiles: ["Vol 01", "Vol 01b"],
  editable: true,
  reason: "",
  note: "",
};
const P = INFO.pages;
const fresh = () => initialWork(INFO, [4, 5]);
const ids = (w: { tiles: { id: number }[] }) => w.tiles.map((t) => t.id);
const S = (...n: number[]) => new Set(n);

describe("working copy", () => {
  it("starts clean with one slot per chapter and its reader index", () => {
    const w = fresh();
    expect(ids(w)).toEqual([0, 1, 2, 3, 4]);
    expect(w.slots.map((s) => [s.file, s.readerIndex, s.orig])).toEqual([
      ["Vol 01", 4, 0],
      ["Vol 01b", 5, 1],
    ]);
    expect(isDirty(w, P)).toBe(false);
  });

  it("gives a chapter without pages the unit's own index, so pages moved there stay in the unit", () => {
    const info = { ...INFO, chapters: [...INFO.chapters, "Vol 01 · Ch. 3"], chapterFiles: [] };
    expect(initialWork(info, [4, 5, 9]).slots.map((s) => s.readerIndex)).toEqual([4, 5, 9]);
  });

  it.each([
    ["a rotation", (w: ReturnType<typeof fresh>) => rotate(w, S(2), -90)],
    ["a deletion", (w: ReturnType<typeof fresh>) => toggleDelete(w, S(0))],
    ["a reorder", (w: ReturnType<typeof fresh>) => move(w, S(2), 0)],
    ["a half", (w: ReturnType<typeof fresh>) => splitSelected(w, S(1), 5, true).work],
    [
      "a page in another chapter",
      (w: ReturnType<typeof fresh>) => ({
        ...w,
        tiles: w.tiles.map((t) => (t.id === 4 ? { ...t, ch: 0 } : t)),
      }),
    ],
    ["a new volume", (w: ReturnType<typeof fresh>) => splitIntoVolume(w, 2, "Vol 01a")],
  ])("is dirty after %s", (_what, edit) => {
    expect(isDirty(edit(fresh()), P)).toBe(true);
  });

  it("rotates modulo 360 and toggles deletion as a group", () => {
    expect(rotate(fresh(), S(0), -90).tiles[0]!.rotate).toBe(270);
    expect(rotate(rotate(fresh(), S(0), 270), S(0), 90).tiles[0]!.rotate).toBe(0);
    const one = toggleDelete(fresh(), S(0));
    // Not all chosen are deleted yet: all become deleted; then all are restored.
    const both = toggleDelete(one, S(0, 1));
    expect(both.tiles.slice(0, 2).map((t) => t.deleted)).toEqual([true, true]);
    expect(
      toggleDelete(both, S(0, 1))
        .tiles.slice(0, 2)
        .map((t) => t.deleted),
    ).toEqual([false, false]);
  });

  it("splits with ids pages + 2·src (left) and + 1 (right), right first, and joins back to one plain tile", () => {
    const rotated = rotate(fresh(), S(1), 90);
    const { work, made } = splitSelected(rotated, S(1), 5, true);
    expect(made).toEqual([8, 7]);
    expect(work.tiles.slice(1, 3).map((t) => [t.id, t.src, t.half, t.rotate])).toEqual([
      [8, 1, "right", 90],
      [7, 1, "left", 90],
    ]);
    const joined = joinHalves(
      { ...work, tiles: work.tiles.map((t) => (t.id === 7 ? { ...t, crop: [0.1, 0, 0, 0] } : t)) },
      S(7),
    );
    expect(joined.joined).toEqual([1]);
    expect(joined.work.tiles[1]).toEqual({ id: 1, src: 1, rotate: 0, deleted: false, ch: 0 });
    expect(ids(joined.work)).toEqual([0, 1, 2, 3, 4]);
    expect(isDirty(joined.work, P)).toBe(false);
  });

  it("splits only the whole, kept spreads above 1.15 × height, left first when asked", () => {
    expect([isSpread({ width: 1035, height: 900 }), isSpread({ width: 1036, height: 900 })]).toEqual([
      false,
      true,
    ]);
    const w = splitSpreads(fresh(), P, false);
    expect(ids(w)).toEqual([0, 7, 8, 2, 3, 4]);
    expect(ids(splitSpreads(toggleDelete(fresh(), S(1)), P, false))).toEqual([0, 1, 2, 3, 4]);
  });

  it("moves a page of chapter 2 between pages of chapter 1, carrying chapter 1's reader index", () => {
    const w = move(fresh(), S(3), 1, 0);
    expect(ids(w)).toEqual([0, 3, 1, 2, 4]);
    const keep = keepList(w);
    expect(keep[1]).toEqual({ id: 3, rotate: 0, chapter: 4 });
    expect(tileCaption(w, w.tiles[1]!, P, newNumbers(w))).toBe("2 · from Ch. 2");
    // "Move to" lands after the last unselected tile of the target slot or earlier slots.
    expect(ids(moveToSlot(fresh(), S(0), 1))).toEqual([1, 2, 3, 4, 0]);
    expect(moveToSlot(fresh(), S(4), 0).tiles.map((t) => [t.id, t.ch])).toEqual([
      [0, 0],
      [1, 0],
      [2, 0],
      [4, 0],
      [3, 1],
    ]);
  });

  it("reverses the selected tiles among their positions, each taking the slot it lands in", () => {
    const w = reverse(fresh(), S(0, 2, 4));
    expect(w.tiles.map((t) => [t.id, t.ch])).toEqual([
      [4, 0],
      [1, 0],
      [2, 0],
      [3, 1],
      [0, 1],
    ]);
  });

  it.each([
    ["Vol 01", [], "Vol 01a"],
    ["Vol 01", ["Vol 01a"], "Vol 01aa"],
    ["v02 (2019)", [], "v02 (2019a)"],
    ["Extras", [], "Extras - part 2"],
    ["Extras", ["Extras - part 2"], "Extras - part 2a"],
  ])("suggests a name after %s (taken: %j)", (file, taken, name) => {
    expect(suggestVolumeName(file, taken)).toBe(name);
  });

  it("a new volume takes the chosen tile and the rest of its slot; the keep list names it", () => {
    const w = splitIntoVolume(fresh(), 1, "Vol 01a");
    expect(w.slots.map((s) => s.label)).toEqual(["Vol 01 · Ch. 1", "Vol 01a", "Vol 01 · Ch. 2"]);
    expect(w.tiles.map((t) => t.ch)).toEqual([0, 1, 1, 2, 2]);
    expect(keepList(w).map((k) => k.newVolume ?? k.chapter)).toEqual([4, "Vol 01a", "Vol 01a", 5, 5]);
  });

  it("keeps deleted tiles out, groups by slot and adds half and crop only when set", () => {
    let w = toggleDelete(fresh(), S(2));
    w = splitSelected(w, S(1), 5, true).work;
    w = applyTrim(
      w,
      [0, 3],
      [
        [0.1, 0.0005, 0, 0],
        [0.0005, 0, 0, 0],
      ],
    ).work;
    // A tile of chapter 2 shown first is still saved after chapter 1's pages.
    w = move(w, S(4), 0);
    expect(keepList(w)).toEqual([
      { id: 0, rotate: 0, chapter: 4, crop: [0.1, 0.0005, 0, 0] },
      { id: 1, rotate: 0, chapter: 4, half: "right" },
      { id: 1, rotate: 0, chapter: 4, half: "left" },
      { id: 4, rotate: 0, chapter: 5 },
      { id: 3, rotate: 0, chapter: 5 },
    ]);
  });

  it("names the chapters left without pages when the unit has several", () => {
    expect(emptiedChapters(toggleDelete(fresh(), S(3, 4)))).toEqual(["Vol 01 · Ch. 2"]);
    expect(emptiedChapters(fresh())).toEqual([]);
  });

  it.each([
    ["a plain drag", [0.2, 0.1], [0.8, 0.9], 0, [0.2, 0.1, 0.2, 0.1]],
    ["dragged backwards", [0.8, 0.9], [0.2, 0.1], 0, [0.2, 0.1, 0.2, 0.1]],
    ["turned 90°", [0.1, 0.2], [0.5, 0.6], 90, [0.2, 0.5, 0.4, 0.1]],
    ["a sliver under 3 %", [0.5, 0.1], [0.52, 0.9], 0, undefined],
    ["clamped to the page", [-1, -1], [2, 0.5], 0, [0, 0, 0, 0.5]],
  ])("crops from %s", (_w, a, b, rot, crop) => {
    const got = cropFromDrag(a as [number, number], b as [number, number], rot as number);
    if (crop === undefined) expect(got).toBeUndefined();
    else got!.forEach((v, i) => expect(v).toBeCloseTo((crop as number[])[i]!, 6));
  });

  it("drops before or after the nearest tile level with the pointer", () => {
    const row = (i: number, top: number, ch: number) => ({
      left: i * 100,
      right: i * 100 + 90,
      top,
      bottom: top + 140,
      ch,
    });
    const boxes = [row(0, 0, 0), row(1, 0, 0), row(0, 160, 1), row(1, 160, 1)];
    expect(dropGap(boxes, 120, 50)).toEqual({ gap: 1, slot: 0 });
    expect(dropGap(boxes, 170, 50)).toEqual({ gap: 2, slot: 0 });
    expect(dropGap(boxes, 10, 155)).toEqual({ gap: 2, slot: 1 }); // within 6 px above the second row
    expect(dropGap(boxes, 10, 150)).toBeNull();
  });
});
