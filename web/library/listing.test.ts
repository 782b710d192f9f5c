import { describe, expect, it } from "vitest";

import {
  cardLabels,
  continueList,
  filterOptions,
  listSeries,
  pickHash,
  spotlightSlides,
  readingCounts,
  shownSeries,
  titleKey,
  titlesDetail,
  type Filters,
  type LibraryCard,
} from "./listing";

const card = (
  id: string,
  title: string,
  chapters: number,
  read = 0,
  extra: Partial<LibraryCard> = {},
): LibraryCard => ({
  id,
  title,
  chapters,
  read,
  path: `/lib/${id}`,
  rootPath: "/lib",
  genre: "Local",
  status: "Local",
  ...extra,
});
const filters = (f: Partial<Filters> = {}): Filters => ({
  reading: "all",
  status: "all",
  genre: "all",
  search: "",
  sort: "title",
  reversed: false,
  ...f,
});
const none = new Set<string>();

describe("shown series", () => {
  it("folds one title across roots into the 40-chapter card until a root is selected", () => {
    const a = card("a", "Blue Period", 12, 0, { rootPath: "/one" });
    const b = card("b", "Blue  Périod!", 40, 0, { rootPath: "/two" });
    expect(shownSeries([a, b], null)).toEqual([b]);
    expect(shownSeries([a, b], "/one")).toEqual([a]);
    expect(titleKey("Ｂｌｕｅ Période")).toBe("blueperiode");
  });

  it.each([
    ["Blue-Period: Vol. 2!", "blueperiodvol2"],
    ["Tab\tand\nline", "tabandline"],
    ["ﬁre Ⅻ", "firexii"],
    ["Ça va", "cava"],
  ])("keys %j as %j, plain ASCII and not", (title, key) => {
    expect(titleKey(title)).toBe(key);
  });

  it("keeps series with an empty title key apart by id", () => {
    expect(shownSeries([card("x", "進撃", 1), card("y", "進撃", 2)], null)).toHaveLength(2);
  });
});

describe("listSeries", () => {
  const list = [
    card("a", "Alpha", 10, 10),
    card("b", "Beta", 0),
    card("c", "Gamma", 30, 5),
    card("d", "Delta", 0),
  ];

  it("reverses Most chapters with chapterless series kept last", () => {
    const order = (f: Partial<Filters>) => listSeries(list, none, filters(f)).map((s) => s.id);
    expect(order({ sort: "chapters" })).toEqual(["c", "a", "b", "d"]);
    expect(order({ sort: "chapters", reversed: true })).toEqual(["a", "c", "b", "d"]);
    expect(order({ sort: "title", reversed: true })).toEqual(["c", "d", "b", "a"]);
    expect(order({ sort: "progress" })).toEqual(["a", "c", "b", "d"]);
  });

  it("filters by reading state and searches alternative titles", () => {
    const ids = (f: Partial<Filters>, ex = none) => listSeries(list, ex, filters(f)).map((s) => s.id);
    expect(ids({ reading: "progress" })).toEqual(["c"]);
    expect(ids({ reading: "completed" })).toEqual(["a", "b", "d"]);
    expect(ids({ reading: "unread" })).toEqual(["b", "d"]);
    expect(ids({ reading: "excluded" }, new Set(["/lib/b"]))).toEqual(["b"]);
    expect(ids({}, new Set(["/lib/b"]))).toEqual(["a", "d", "c"]);
    const alt = [card("e", "Shingeki", 3, 0, { altTitles: ["Attack on Titan"] })];
    expect(listSeries(alt, none, filters({ search: "  titan " })).map((s) => s.id)).toEqual(["e"]);
  });

  it("counts chips, offers groups of two or more, and lists the continue row", () => {
    const withStatus = [...list, card("f", "Zeta", 4, 2, { status: "Ongoing", genres: ["Drama", "Local"] })];
    expect(readingCounts(withStatus, new Set(["/lib/a"]))).toEqual({
      all: 4,
      progress: 2,
      unread: 2,
      completed: 2,
      excluded: 1,
    });
    const opts = filterOptions(withStatus, none);
    expect(opts.statuses).toEqual([
      { value: "Local", count: 4 },
      { value: "Ongoing", count: 1 },
    ]);
    expect(opts.genres.map((g) => g.value)).toEqual(["Drama", "Local"]);
    expect(continueList(withStatus, none).map((s) => s.id)).toEqual(["c", "f"]);
  });
});

describe("card labels", () => {
  it.each([
    [card("a", "A", 10, 4, { vols: 2 }), "2 vols", "10 ch", "40%", "Continue · Ch.5"],
    [card("a", "A", 10, 12, { volumesEstimated: true }), "", "10 ch", "100%", "Re-read · Ch.1"],
    [card("a", "A", 0, 0, { chaptersPending: true, vols: 1 }), "1 vol", "ch pending", "0%", "Re-read · Ch.1"],
    [card("a", "A", 5, 0, { volumeArchives: true, vols: 5 }), "5 vols", "", "0%", "Continue · Ch.1"],
  ])("%#", (s, vols, ch, w, cont) => {
    const l = cardLabels(s);
    expect([l.volsLabel, l.chLabel, l.progressW, l.continueLabel]).toEqual([vols, ch, w, cont]);
  });

  it("names the first eight titles and counts the rest", () => {
    const titles = Array.from({ length: 10 }, (_, i) => `T${i}`);
    expect(titlesDetail(titles)).toBe("T0 · T1 · T2 · T3 · T4 · T5 · T6 · T7 …and 2 more");
  });
});

describe("spotlight", () => {
  const covered = (s: LibraryCard) => s.id !== "bare";

  it("leads with the continue list, then picks covered series it does not hold yet", () => {
    const reading = card("r", "Reading", 10, 4);
    const listed = [
      reading,
      card("bare", "Bare", 3),
      ...Array.from({ length: 20 }, (_, i) => card(`s${i}`, `S ${i}`, 2)),
    ];
    const slides = spotlightSlides([reading], listed, covered, 7);
    expect(slides).toHaveLength(10);
    expect(slides[0]).toBe(reading);
    expect(new Set(slides.map((s) => s.id)).size).toBe(10);
    expect(slides.some((s) => s.id === "bare")).toBe(false);
    // Stable for a seed; the pick is drawn from the best scored max(3 × 9, 12) = 27 series.
    expect(spotlightSlides([reading], listed, covered, 7)).toEqual(slides);
  });

  it("draws from the best scored series only, in the order of the seeded hash", () => {
    const listed = Array.from({ length: 20 }, (_, i) => card(`s${i}`, `S ${i}`, 2, 0, { score: i }));
    const cont = Array.from({ length: 8 }, (_, i) => card(`c${i}`, `C ${i}`, 9, 1));
    const slides = spotlightSlides(cont, listed, covered, 99).slice(8);
    // Two wanted: among the 12 best (scores 8 to 19), the two with the smallest hashes.
    const best = listed.slice(8).sort((a, b) => pickHash(a.id!, 99) - pickHash(b.id!, 99));
    expect(slides.map((s) => s.id)).toEqual([best[0]!.id, best[1]!.id]);
  });

  it("hashes as (hash XOR code) × 2654435761 modulo 2^32", () => {
    const exact = (id: string, seed: number) => {
      let h = BigInt(seed);
      for (const ch of id) h = ((h ^ BigInt(ch.charCodeAt(0))) * 2654435761n) % 2n ** 32n;
      return Number(h);
    };
    expect(pickHash("", 5)).toBe(5);
    for (const [id, seed] of [
      ["a", 0],
      ["harbor-lights", 2 ** 31 - 1],
      ["進撃", 12345],
    ] as const)
      expect(pickHash(id, seed)).toBe(exact(id, seed));
  });
});
