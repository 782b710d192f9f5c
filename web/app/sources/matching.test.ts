import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { titleKey } from "../catalog/match";
import {
  authorSearchVariants,
  authorsAgree,
  compareWithPlan,
  dedupeSources,
  entriesOf,
  MATCH_TTL_MS,
  MATCHES_KEY,
  numberingMismatch,
  orderSources,
  pinnedSource,
  preferredSources,
  sameWork,
  searchTerms,
  seriesPin,
  setPreferredSources,
  setSeriesPin,
  setVolumeSources,
  titleSimilarity,
  volumeSources,
  type Source,
} from "./matching";
import {
  bestSourceMatch,
  cachedSourceMatch,
  matchOnSource,
  moreChaptersHint,
  openOnSource,
  pickSource,
  rankedSourceHits,
  searchWithTitles,
  showMoreChaptersHint,
} from "./sourceSearch";
import { openUrl } from "../plugins/opener";
import { currentToasts } from "../pieces/toasts";
import * as gateway from "./suwayomi";

// The gateway's commands are faked; its address rules are its own.
vi.mock("./suwayomi", async (real) => ({
  ...(await real<typeof import("./suwayomi")>()),
  listSources: vi.fn(),
  searchSource: vi.fn(),
  searchSourceByAuthor: vi.fn(),
  fetchChapterPages: vi.fn(),
  fetchMangaMeta: vi.fn(),
}));
vi.mock("../plugins/opener", () => ({ openUrl: vi.fn(async () => {}) }));

const gw = vi.mocked(gateway);

// A small server: each source holds manga; a search finds those whose title key holds the
// query's, an author search those whose author does.
interface Manga {
  id: number;
  title: string;
  author?: string;
  chapters?: number;
  url?: string;
}
let server: Record<string, Manga[]>;
let sources: Source[];

const source = (id: string, name: string, lang = "en", extra: Partial<Source> = {}): Source => ({
  id,
  name,
  lang,
  display_name: `${name} (${lang.toUpperCase()})`,
  icon_url: "",
  base_url: `https://${name.toLowerCase().replace(/\s+/g, "")}.example`,
  ...extra,
});
const hit = (m: Manga) => ({
  id: m.id,
  title: m.title,
  url: m.url ?? `/series/${m.id}`,
  thumbnail_url: "",
  in_library: false,
});
const everyManga = () => Object.values(server).flat();

beforeEach(() => {
  localStorage.clear();
  // inside the desktop shell, so pages go to the system opener
  window.__kavrel = {} as NonNullable<typeof window.__kavrel>;
  server = {};
  sources = [];
  gw.listSources.mockImplementation(async () => sources);
  gw.searchSource.mockImplementation(async (sourceId, query) =>
    (server[sourceId] ?? []).filter((m) => titleKey(m.title).includes(titleKey(query))).map(hit),
  );
  gw.searchSourceByAuthor.mockImplementation(async (sourceId, author) =>
    (server[sourceId] ?? []).filter((m) => m.author && authorsAgree(author, m.author)).map(hit),
  );
  gw.fetchMangaMeta.mockImplementation(async (id) => {
    const m = everyManga().find((x) => x.id === id);
    return m ? { title: m.title, author: m.author ?? "", artist: "", real_url: "" } : null;
  });
  gw.fetchChapterPages.mockImplementation(async (id) => {
    const m = everyManga().find((x) => x.id === id);
    return Array.from({ length: m?.chapters ?? 0 }, (_, i) => ({
      number: i + 1,
      page_count: 20,
      name: `Ch. ${i + 1}`,
    }));
  });
});
afterEach(() => {
  delete window.__kavrel;
  vi.clearAllMocks();
});

const queries = () => gw.searchSource.mock.calls.map((c) => c[1]);

describe("titles", () => {
  it.each([
    ["Harbor Lights", "harbor lights!", 1],
    ["Harbor Lights", "Harbor Lights: The Long Tide", 0.85],
    ["", "Harbor Lights", 0],
    ["!!", "Harbor Lights", 0],
    // "abcdef" → {abc, def}; "abcxyz" → {abc, xyz}: one of two pieces shared
    ["abcdef", "abcxyz", 0.5],
    ["Lantern", "Moth", 0],
  ])("titleSimilarity(%j, %j) = %d", (a, b, expected) => expect(titleSimilarity(a, b)).toBeCloseTo(expected));

  it("searches the whole title first, then the subtitle, then the main title", () => {
    expect(searchTerms("Harbor Lights: The Long Tide", {})).toEqual([
      "Harbor Lights: The Long Tide",
      "The Long Tide",
      "Harbor Lights",
    ]);
  });

  it("adds the other titles and a spelling without apostrophes, each once", () => {
    expect(
      searchTerms("Kaito’s Garden", { titleRomaji: "kaito’s garden", altTitles: ["Niwa — Kaito", "Niwa"] }),
    ).toEqual(["Kaito’s Garden", "Niwa — Kaito", "Niwa", "Kaitos Garden", "Kaito"]);
  });

  it.each([
    "Harbor Lights: Part 2",
    "Harbor Lights - Vol 3",
    "Harbor Lights – Season 2",
    "Harbor Lights: 02",
    "Harbor Lights: II",
  ])("never searches a weak part of %j alone", (title) =>
    expect(searchTerms(title, {})).toEqual([title, "Harbor Lights"]),
  );

  it.each([
    ["Harbor Lights", "harbor  lights", true],
    ["Harbor Lights", "Harbor Lights: The Long Tide", true],
    ["Harbor Lights", "Harbor Lights (Official)", true],
    ["Harbor Lights", "Harbor Lightship", false],
    ["Harbor", "Harbor Lights", false],
  ])("sameWork(%j, %j) = %s", (a, b, expected) => expect(sameWork(a, b)).toBe(expected));
});

describe("authors", () => {
  it.each([
    ["Satou Ren", "Ren SATO", true],
    ["Ooshima Kei", "Oshima, Kei", true],
    ["Jo Li", "Jo Li", false], // pieces under three letters never decide
    ["Mori Aki", "Hana Ito", false],
    ["Émile Zoé", "Emile Other", true],
  ])("authorsAgree(%j, %j) = %s", (a, b, expected) => expect(authorsAgree(a, b)).toBe(expected));

  it.each([
    ["Ren Satou", ["SATOU Ren", "SATOH Ren", "SATO Ren", "Ren Satou"]],
    ["kei Ooshima & Mika Ito", ["OOSHIMA Kei", "OHSHIMA Kei", "OSHIMA Kei", "kei Ooshima"]],
    ["Aki Kohno", ["KOHNO Aki", "KOONO Aki", "Aki Kohno", "AKI Kohno"]],
    ["Studio Orbit Works", ["Studio Orbit Works"]],
    ["", []],
  ])("authorSearchVariants(%j)", (author, expected) =>
    expect(authorSearchVariants(author)).toEqual(expected),
  );
});

describe("searching a source", () => {
  it("stops at the first term with a good hit and never searches a weak part", async () => {
    server.s1 = [{ id: 1, title: "Harbor Lights" }];
    const hits = await searchWithTitles("s1", { title: "Harbor Lights: Part 2" });
    expect(hits.map((h) => h.id)).toEqual([1]);
    expect(queries()).toEqual(["Harbor Lights: Part 2", "Harbor Lights"]);
  });

  it("falls back to the author's works, keeping only close titles", async () => {
    server.s1 = [
      { id: 11, title: "Harbor Lights", author: "Ren Sato" },
      { id: 12, title: "Night Market", author: "Ren Sato" },
    ];
    // this source's search does not know the title in any spelling given
    gw.searchSource.mockImplementation(async () => []);
    const hits = await searchWithTitles("s1", { title: "Harbor Lights", author: "Ren Satou" });
    expect(hits.map((h) => h.id)).toEqual([11]);
    expect(gw.searchSourceByAuthor.mock.calls.map((c) => c[1])).toEqual(["SATOU Ren"]);
  });

  it("does not take a short title inside a longer one as a good hit, and survives failed searches", async () => {
    server.s1 = [{ id: 1, title: "Moth Garden" }];
    gw.searchSource.mockRejectedValueOnce(new Error("Could not reach Suwayomi: refused"));
    expect(await searchWithTitles("s1", { title: "Moth" })).toEqual([]);
    expect(await searchWithTitles("s1", { title: "" })).toEqual([]);
  });
});

describe("best match", () => {
  // manga facts are read once per id for the whole run, so each case has ids of its own
  const twoByDifferentAuthors = (base: number) => {
    server.s1 = [
      { id: base + 1, title: "Harbor Lights", author: "Mika Ito", chapters: 40 },
      { id: base + 2, title: "Harbor Lights", author: "Ren Sato", chapters: 40 },
    ];
  };

  it("breaks a tie of equal titles by the author", async () => {
    twoByDifferentAuthors(20);
    expect(await bestSourceMatch({ id: "s1" }, { title: "Harbor Lights", author: "Satou Ren" })).toEqual({
      mangaId: 22,
      matchTitle: "Harbor Lights",
      url: "/series/22",
      strictOk: true,
    });
  });

  it("lets a far-off chapter count outweigh the agreeing author", async () => {
    twoByDifferentAuthors(30);
    server.s1![1]!.chapters = 5;
    // 5 of 40 chapters: 1 + 0.125 + 0.5 for the author's, 1 + 1 for the other
    const m = await bestSourceMatch({ id: "s1" }, { title: "Harbor Lights", author: "Ren Sato", chaps: 40 });
    expect(m).toMatchObject({ mangaId: 31, strictOk: true });
  });

  it("is strict with a single close hit, whatever its author", async () => {
    server.s1 = [
      { id: 41, title: "Harbor Lights", author: "Somebody Else" },
      { id: 42, title: "Harbor Nights Reprise" },
    ];
    expect(await bestSourceMatch({ id: "s1" }, { title: "Harbor Lights", author: "Ren Sato" })).toMatchObject(
      {
        mangaId: 41,
        strictOk: true,
      },
    );
  });

  it("is not strict when no author agrees and the best total is another name", async () => {
    server.s1 = [
      { id: 51, title: "Harbor Lights: Tides", author: "Mika Ito", chapters: 10 },
      { id: 52, title: "Harbor Lights Again", author: "Jun Mori", chapters: 40 },
    ];
    const series = { id: 7, title: "Harbor Lights", author: "Ren Sato", chaps: 40 };
    expect(await bestSourceMatch({ id: "s1" }, series)).toMatchObject({ mangaId: 52, strictOk: false });
    expect(await matchOnSource({ id: "s1" }, series, true)).toBeNull();
    expect(await matchOnSource({ id: "s1" }, series)).toMatchObject({ mangaId: 52 });
  });

  it("gives nothing when the top hit is not close enough", async () => {
    server.s1 = [{ id: 1, title: "Harbor Lights Collection" }];
    gw.searchSource.mockImplementation(async () => [hit({ id: 1, title: "Harbo Lite" })]);
    expect(await bestSourceMatch({ id: "s1" }, { title: "Harbor Lights" })).toBeNull();
  });
});

describe("stored matches", () => {
  const series = { id: 42, title: "Harbor Lights", author: "Ren Sato" };
  const stored = () => JSON.parse(localStorage.getItem(MATCHES_KEY) ?? "{}");

  it("stores a match with its signature and reuses it after one metadata check", async () => {
    server.s1 = [{ id: 5, title: "Harbor Lights" }];
    const first = await cachedSourceMatch(series, { id: "s1" });
    expect(first).toMatchObject({ mangaId: 5, strictOk: true });
    expect(stored()["42:s1"]).toMatchObject({
      mangaId: 5,
      matchTitle: "Harbor Lights",
      sig: "harborlights|rensato",
    });
    // same run: the promise in memory, no new call
    expect(await cachedSourceMatch(series, { id: "s1" })).toBe(first);
    expect(gw.searchSource).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the manga's title on the server changed", 43, { title: "Harbor Lights (Old)" }, {}],
    ["the series' author changed", 143, {}, { author: "Mika Ito" }],
    ["the stored match is older than 30 days", 243, {}, {}, MATCH_TTL_MS + 1],
  ])("searches again when %s", async (_why, id, onServer, seriesChange, age = 0) => {
    server.s1 = [{ id: 6, title: "Harbor Lights" }];
    const at = Date.now() - age;
    localStorage.setItem(
      MATCHES_KEY,
      JSON.stringify({
        [`${id}:s1`]: {
          mangaId: 6,
          matchTitle: "Harbor Lights",
          url: "/series/6",
          strictOk: true,
          sig: "harborlights|rensato",
          at,
        },
        "old:s1": {
          mangaId: 1,
          matchTitle: "x",
          url: "",
          strictOk: true,
          sig: "",
          at: Date.now() - MATCH_TTL_MS - 5,
        },
      }),
    );
    Object.assign(server.s1[0]!, onServer);
    if (!("title" in onServer)) server.s1.push({ id: 9, title: "Harbor Lights Deluxe" });
    await cachedSourceMatch({ ...series, id, ...seriesChange }, { id: "s1" });
    expect(gw.searchSource).toHaveBeenCalled();
    expect(stored()["old:s1"]).toBeUndefined();
  });

  it("keeps a fresh match that still checks out, without searching", async () => {
    server.s1 = [{ id: 6, title: "Harbor Lights" }];
    localStorage.setItem(
      MATCHES_KEY,
      JSON.stringify({
        "44:s1": {
          mangaId: 6,
          matchTitle: "Harbor Lights",
          url: "/m/6",
          strictOk: false,
          sig: "harborlights|rensato",
          at: Date.now(),
        },
      }),
    );
    expect(await cachedSourceMatch({ ...series, id: 44 }, { id: "s1" })).toEqual({
      mangaId: 6,
      matchTitle: "Harbor Lights",
      url: "/m/6",
      strictOk: false,
    });
    expect(gw.searchSource).not.toHaveBeenCalled();
  });

  it("forgets a match that is no longer found, and does not keep nothing in memory", async () => {
    localStorage.setItem(
      MATCHES_KEY,
      JSON.stringify({ "45:s1": { mangaId: 6, matchTitle: "Gone", sig: "x", at: Date.now() } }),
    );
    expect(await cachedSourceMatch({ ...series, id: 45 }, { id: "s1" })).toBeNull();
    expect(stored()["45:s1"]).toBeUndefined();
    server.s1 = [{ id: 8, title: "Harbor Lights" }];
    expect(await cachedSourceMatch({ ...series, id: 45 }, { id: "s1" })).toMatchObject({ mangaId: 8 });
  });
});

describe("pins", () => {
  const pin = {
    sourceId: "s2",
    sourceName: "Other",
    mangaId: 77,
    matchTitle: "Harbour Lights",
    url: "/m/77",
  };

  it("uses the series' pin for its source without searching, and announces every change", async () => {
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener("kavrel:sourcepin", listener);
    setSeriesPin(12, pin);
    expect(seriesPin("12")).toMatchObject({ ...pin, at: expect.any(Number) });
    expect(await matchOnSource({ id: "s2" }, { catalogId: "12", title: "Harbor Lights" })).toEqual({
      mangaId: 77,
      matchTitle: "Harbour Lights",
      url: "/m/77",
    });
    expect(gw.searchSource).not.toHaveBeenCalled();
    expect(pinnedSource(12, [source("s1", "One")])).toBeNull();
    expect(pinnedSource(12, [source("s2", "Other")])?.mangaId).toBe(77);
    setSeriesPin(12, null);
    expect(seriesPin(12)).toBeNull();
    window.removeEventListener("kavrel:sourcepin", listener);
    expect(events).toEqual([{ id: "12" }, { id: "12" }]);
  });

  it("does not count a pin without a source or a manga", () => {
    localStorage.setItem(
      "kavrel.downloads.seriesSource",
      JSON.stringify({ 3: { sourceId: "s1" }, 4: { mangaId: 1 } }),
    );
    expect([seriesPin(3), seriesPin(4)]).toEqual([null, null]);
  });

  it("keeps volume sources per volume and drops a series left without any", () => {
    const pick = { sourceId: "s2", sourceName: "Other", mangaId: 77, matchTitle: "Harbour Lights" };
    setVolumeSources(12, [3, "4"], pick);
    expect(Object.keys(volumeSources(12))).toEqual(["3", "4"]);
    setVolumeSources(12, [3], null);
    expect(volumeSources(12)).toEqual({ 4: pick });
    setVolumeSources(12, [4], null);
    expect(JSON.parse(localStorage.getItem("kavrel.downloads.volumeSources")!)).toEqual({});
  });

  it("stores the preferred sources without empty entries", () => {
    setPreferredSources(["s2", "", null, false, 7]);
    expect(preferredSources()).toEqual(["s2", "7"]);
  });
});

describe("sources", () => {
  it("puts Weeb Central right after the preferred sources", () => {
    const list = [source("1", "MangaDex"), source("2", "Weeb  Central"), source("3", "Comick")];
    expect(orderSources(list, []).map((s) => s.name)).toEqual(["Weeb  Central", "MangaDex", "Comick"]);
    expect(orderSources(list, ["3", "9", "3"]).map((s) => s.name)).toEqual([
      "Comick",
      "Weeb  Central",
      "MangaDex",
    ]);
    expect(orderSources([source("4", "Weebcentral"), ...list], []).map((s) => s.id)).toEqual([
      "4",
      "1",
      "2",
      "3",
    ]);
  });

  it("keeps one source per name, by language rank", () => {
    const list = [
      source("1", "Comick", "fr"),
      source("2", "MangaDex", "all"),
      source("3", "comick ", "multi"),
      source("4", "MangaDex", "en"),
      source("5", "Comick", "en"),
      source("6", "", "es", { display_name: "" }),
    ];
    expect(dedupeSources(list).map((s) => [s.id, s.linkLabel])).toEqual([
      ["5", "Comick"],
      ["4", "MangaDex"],
      ["6", "Source"],
    ]);
  });
});

describe("against the plan", () => {
  const vols = (n: number) => Array.from({ length: n }, (_, i) => ({ number: i + 1, name: `Vol. ${i + 1}` }));

  it.each([
    ["Vol. 1 … Vol. 12", vols(12), true],
    ["with one Chapter 1 among them", [...vols(12), { number: 1, name: "Chapter 1" }], false],
    ["one in five not a volume", [...vols(4), { number: 5, name: "Extra" }], true],
    [
      "two in five not a volume",
      [...vols(3), { number: 4, name: "Extra" }, { number: 5, name: "Omake" }],
      false,
    ],
    ["nothing", [], false],
  ])("by-volume detection: %s", (_name, list, byVolume) => expect(entriesOf(list).byVolume).toBe(byVolume));

  const plan = [
    { n: 1, chapters: [1, 2, 3, 4, 5, 6, 7, 8, 9] },
    { n: 2, chapters: ["10.1", "10.2", "11.1", "11.2", "12.1"] },
  ];

  it("counts no chapter Suwayomi left unnumbered (−1), neither as an extra nor in the range", () => {
    const c = compareWithPlan(
      entriesOf([
        { number: -1, name: "Oneshot" },
        ...Array.from({ length: 9 }, (_, i) => ({ number: i + 1 })),
      ]),
      plan.slice(0, 1),
    );
    expect(c).toMatchObject({ count: 9, min: 1, max: 9, extra: [], missing: [] });
  });

  it("finds the plan splitting chapters the source keeps whole", () => {
    const entries = entriesOf([...Array.from({ length: 12 }, (_, i) => ({ number: i + 1 })), { number: 12 }]);
    const c = compareWithPlan(entries, plan);
    expect(c).toEqual({
      byVolume: false,
      count: 12,
      min: 1,
      max: 12,
      extra: [10, 11, 12],
      missing: [10.1, 10.2, 11.1, 11.2, 12.1],
    });
    expect(numberingMismatch(c)).toEqual({
      kind: "plan-split",
      count: 5,
      planExample: "10.1, 10.2",
      sourceExample: "10",
    });
  });

  it("finds the source splitting chapters the plan keeps whole", () => {
    const c = compareWithPlan({ nums: [1, 2, 3.1, 3.2, 4.1, 4.5, 5.333], byVolume: false }, [
      { n: 1, chapters: [1, 2, 3, 4, 5] },
    ]);
    expect(numberingMismatch(c)).toEqual({
      kind: "source-split",
      count: 3,
      planExample: "3",
      sourceExample: "3.1, 3.2",
    });
  });

  it("sees no mismatch under three hits or under 30 % of what is missing", () => {
    expect(numberingMismatch({ extra: [10, 11], missing: [10.1, 11.1] })).toBeNull();
    const missing = [10.1, 11.1, 12.1, ...Array.from({ length: 8 }, (_, i) => 20 + i)];
    expect(numberingMismatch({ extra: [10, 11, 12], missing })).toBeNull();
  });

  it("counts whole volumes missing from a by-volume source", () => {
    const c = compareWithPlan({ nums: [1, 3], byVolume: true }, [
      { n: 1, chapters: [1, 2] },
      { n: 2, chapters: [3, 4] },
      { n: 3, chapters: [5] },
      { n: 4, chapters: [7, 6] },
    ]);
    expect(c).toMatchObject({ count: 2, extra: [], missing: [3, 4, 6, 7], missingVols: 2 });
  });

  it("lists no extras against a plan without chapters", () => {
    expect(compareWithPlan({ nums: [1, 2], byVolume: false }, [])).toMatchObject({ extra: [], missing: [] });
    expect(compareWithPlan({ nums: [], byVolume: false }, plan)).toMatchObject({
      min: null,
      max: null,
      count: 0,
    });
  });
});

describe("the frame's pick", () => {
  beforeEach(() => {
    sources = [source("md", "MangaDex"), source("wc", "Weeb Central"), source("ck", "Comick")];
    server = {
      md: [{ id: 1, title: "Harbor Lights", chapters: 60 }],
      wc: [
        { id: 2, title: "Harbor Lights Side Stories", chapters: 3 },
        { id: 3, title: "Harbor Lights", chapters: 40 },
      ],
      ck: [{ id: 4, title: "Harbor Lights", chapters: 41 }],
    };
  });

  it("takes the best-titled hit on the first source that has one", async () => {
    const pick = await pickSource("Harbor Lights");
    expect(pick).toEqual({
      src: sources[1],
      manga: { id: 3, title: "Harbor Lights" },
      chapters: null,
      moreChaptersAt: null,
    });
    expect(gw.fetchChapterPages).not.toHaveBeenCalled();
  });

  it("compares up to as many sources as are preferred and names the one with clearly more chapters", async () => {
    setPreferredSources(["wc", "ck", "md"]);
    const pick = await pickSource({ title: "Harbor Lights" }, { compare: true });
    expect(pick?.src.id).toBe("wc");
    expect(pick?.chapters).toBe(40);
    // Comick's 41 is within two; MangaDex's 60 was the third preferred source
    expect(pick?.moreChaptersAt).toMatchObject({ chapters: 60, chosenChapters: 40 });
    expect(pick?.moreChaptersAt?.src.id).toBe("md");
    expect(moreChaptersHint(pick, "Harbor Lights")).toBe(
      "“MangaDex (EN)” has 60 chapters for Harbor Lights — 20 more than “Weeb Central (EN)”. " +
        "You can set it as a preferred source in Settings → Downloads.",
    );
    showMoreChaptersHint(pick, "Harbor Lights");
    expect(currentToasts().at(-1)).toMatchObject({ kind: "info", duration: 7000 });
    setPreferredSources(["wc", "ck"]);
    const two = await pickSource("Harbor Lights", { compare: true });
    expect(two?.moreChaptersAt).toBeNull();
    showMoreChaptersHint(two, "Harbor Lights");
    expect(currentToasts()).toHaveLength(1);
  });

  it("answers a pin at once, and nothing without a title or sources", async () => {
    setSeriesPin("9", {
      sourceId: "ck",
      sourceName: "Comick",
      mangaId: 4,
      matchTitle: "Harbor Lights",
      url: "",
    });
    expect(await pickSource({ id: 9, title: "Harbor Lights" })).toMatchObject({
      src: { id: "ck" },
      manga: { id: 4 },
    });
    expect(gw.searchSource).not.toHaveBeenCalled();
    expect(await pickSource("  ")).toBeNull();
    gw.listSources.mockRejectedValueOnce(new Error("Could not reach Suwayomi: refused"));
    expect(await pickSource("Harbor Lights")).toBeNull();
  });

  it("ranks hits for the user by similarity", async () => {
    const ranked = await rankedSourceHits(sources[1]!, { title: "Harbor Lights" });
    expect(ranked.map((h) => [h.id, h.score])).toEqual([
      [3, 1],
      [2, 0.85],
    ]);
  });
});

describe("opening a series on its source", () => {
  it.each([
    [
      "a relative address",
      "https://weebcentral.example",
      "/series/5",
      "https://weebcentral.example/series/5",
    ],
    [
      "a web address",
      "https://weebcentral.example",
      "https://elsewhere.example/m/5",
      "https://elsewhere.example/m/5",
    ],
    ["a source of another scheme", "smb://files.example/share", "/series/5", "http://127.0.0.1:4567/manga/5"],
    ["no address", "", "", "http://127.0.0.1:4567/manga/5"],
  ])("opens %s on the web only", async (_name, base, url, opened) => {
    const src = source("wc", "Weeb Central", "en", { base_url: base });
    server.wc = [{ id: 5, title: "Harbor Lights", url }];
    expect(await openOnSource({ id: `o${base}${url}`, title: "Harbor Lights" }, src)).toBe(true);
    expect(vi.mocked(openUrl)).toHaveBeenCalledWith(opened);
  });

  it("opens nothing without a match", async () => {
    expect(await openOnSource({ id: "none", title: "Harbor Lights" }, source("wc", "Weeb Central"))).toBe(
      false,
    );
    expect(vi.mocked(openUrl)).not.toHaveBeenCalled();
  });
});
