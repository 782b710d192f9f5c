import { beforeEach, describe, expect, it } from "vitest";

import type { CatalogRecord } from "../../app/catalog/match";
import {
  additionGroup,
  addWord,
  cycleLabel,
  discoverSpotlight,
  filterCatalog,
  freshness,
  labelOptions,
  readHidden,
  readNsfwMode,
  ruleCounts,
  sortCatalog,
  type Filters,
  type FilterContext,
  type HiddenRules,
} from "./discover";

const NO_FILTERS: Filters = {
  query: "",
  genre: "all",
  status: "all",
  ownership: "all",
  followingOnly: false,
  favoritesOnly: false,
  verifiedOnly: false,
};
const rules = (r: Partial<HiddenRules> = {}): HiddenRules => ({
  include: [],
  match: "all",
  genres: [],
  words: [],
  ...r,
});
const ctx = (c: Partial<FilterContext> = {}): FilterContext => ({
  rules: rules(),
  mode: "show",
  owned: new Set(),
  followed: new Set(),
  favorites: new Set(),
  ...c,
});
const titles = (list: CatalogRecord[]) => list.map((r) => r.title);

const LIST: CatalogRecord[] = [
  { id: 1, title: "Isekai Diner Tales", genres: ["Comedy"], status: "Ongoing" },
  { id: 2, title: "Another Isekai Story", genres: ["Fantasy"], status: "Completed", unverified: true },
  { id: 3, title: "Isekaiverse", genres: ["Sci-Fi"], tags: ["Space"], status: "Ongoing", author: "Rin Sato" },
  { id: 4, title: "Love & Laughs", genres: ["Romance", "Comedy"], altTitles: ["Koi to Warai"] },
  { id: 5, title: "Only Romance", genre: "Romance", tags: ["nudity"] },
  {
    id: 6,
    title: "Quiet Garden",
    genres: ["Drama"],
    description: "An ISEKAI-like trip, of sorts.",
    isAdult: true,
  },
];

describe("filter chain", () => {
  it.each<[string, Partial<Filters>, Partial<FilterContext>, string[]]>([
    ["all of two labels", {}, { rules: rules({ include: ["romance", "Comedy"] }) }, ["Love & Laughs"]],
    [
      "any of two labels",
      {},
      { rules: rules({ include: ["Romance", "Comedy"], match: "any" }) },
      ["Isekai Diner Tales", "Love & Laughs", "Only Romance"],
    ],
    [
      "a hidden label",
      {},
      { rules: rules({ genres: ["comedy"] }) },
      ["Another Isekai Story", "Isekaiverse", "Only Romance", "Quiet Garden"],
    ],
    // On word edges: "Isekaiverse" stays; the description's "ISEKAI-like" counts.
    [
      "hide word isekai",
      {},
      { rules: rules({ words: ["isekai"] }) },
      ["Isekaiverse", "Love & Laughs", "Only Romance"],
    ],
    [
      "a hide word with expression characters",
      {},
      { rules: rules({ words: ["love & laughs", "(x"] }) },
      ["Isekai Diner Tales", "Another Isekai Story", "Isekaiverse", "Only Romance", "Quiet Garden"],
    ],
    [
      "hide mode drops adult series",
      {},
      { mode: "hide" },
      ["Isekai Diner Tales", "Another Isekai Story", "Isekaiverse", "Love & Laughs"],
    ],
    ["blur mode keeps them", {}, { mode: "blur" }, titles(LIST) as string[]],
    ["genre", { genre: "Comedy" }, {}, ["Isekai Diner Tales", "Love & Laughs"]],
    ["status", { status: "Ongoing" }, {}, ["Isekai Diner Tales", "Isekaiverse"]],
    ["owned", { ownership: "owned" }, { owned: new Set(["isekaiverse"]) }, ["Isekaiverse"]],
    [
      "missing",
      { ownership: "missing" },
      { owned: new Set(["isekaiverse", "onlyromance", "quietgarden", "loveandlaughs"]) },
      ["Isekai Diner Tales", "Another Isekai Story", "Love & Laughs"],
    ],
    [
      "following and favourites",
      { followingOnly: true, favoritesOnly: true },
      { followed: new Set(["1", "4"]), favorites: new Set(["4"]) },
      ["Love & Laughs"],
    ],
    ["verified", { verifiedOnly: true, status: "Completed" }, {}, []],
    ["query by author", { query: " rin " }, {}, ["Isekaiverse"]],
    ["query by other title", { query: "warai" }, {}, ["Love & Laughs"]],
  ])("%s", (_name, f, c, want) => {
    expect(titles(filterCatalog(LIST, { ...NO_FILTERS, ...f }, ctx(c)))).toEqual(want);
  });

  it("counts the shown and the hidden among them", () => {
    expect(ruleCounts(LIST, ctx({ rules: rules({ include: ["Comedy"], words: ["diner"] }) }))).toEqual({
      shown: 2,
      hidden: 1,
    });
  });
});

describe("include and hide rules", () => {
  it("cycles a label through include, hide and off", () => {
    const a = cycleLabel(rules(), "Romance");
    expect(a).toMatchObject({ include: ["Romance"], genres: [] });
    const b = cycleLabel(a, "romance");
    expect(b).toMatchObject({ include: [], genres: ["romance"] });
    expect(cycleLabel(b, "Romance")).toMatchObject({ include: [], genres: [] });
  });

  it("adds a word once, without case, and never a blank one", () => {
    const r = addWord(addWord(rules(), " Isekai "), "ISEKAI");
    expect(r.words).toEqual(["Isekai"]);
    expect(addWord(r, "   ")).toBe(r);
  });

  it("offers genres and tags apart with counts, adult labels marked", () => {
    const { genres, tags } = labelOptions(LIST);
    expect(genres.map((g) => `${g.label}:${g.count}`)).toEqual([
      "Comedy:2",
      "Drama:1",
      "Fantasy:1",
      "Romance:2",
      "Sci-Fi:1",
    ]);
    expect(tags.map((t) => [t.label, t.adult])).toEqual([
      ["nudity", true],
      ["Space", false],
    ]);
  });
});

describe("stored settings", () => {
  beforeEach(() => localStorage.clear());

  it.each<[string | null, string | null, string]>([
    [null, null, "show"],
    [null, "0", "show"],
    [null, "1", "blur"],
    [null, "true", "blur"],
    ["hide", "0", "hide"],
    ["bogus", "0", "show"],
  ])("mode %s with the old key %s reads %s", (mode, old, want) => {
    if (mode !== null) localStorage.setItem("kavrel.discover.nsfw", mode);
    if (old !== null) localStorage.setItem("kavrel.discover.blurNsfw", old);
    expect(readNsfwMode()).toBe(want);
  });

  it("drops non-text and blank entries of the hide rules", () => {
    localStorage.setItem(
      "kavrel.discover.hidden",
      JSON.stringify({ include: ["A", 3, " "], match: "odd", genres: null, words: ["x", ""] }),
    );
    expect(readHidden()).toEqual({ include: ["A"], match: "all", genres: [], words: ["x"] });
  });
});

describe("addition groups", () => {
  // Noon on Wednesday 12 June 2024, local time.
  const now = new Date(2024, 5, 12, 12).getTime();
  const at = (y: number, m: number, d: number, h = 9) => new Date(y, m, d, h).getTime();
  it.each<[number | string | undefined, string]>([
    [at(2024, 5, 12, 0), "Today"],
    [at(2024, 5, 11, 23), "Yesterday"],
    [at(2024, 5, 11, 0), "Yesterday"],
    [at(2024, 5, 6), "This week"],
    [at(2024, 5, 5, 23), "Last week"],
    [at(2024, 4, 30), "Last week"],
    [at(2024, 4, 29), "2–4 weeks ago"],
    [at(2024, 4, 14), "2–4 weeks ago"],
    [at(2024, 4, 13), "May"],
    [at(2024, 2, 3), "March"],
    [at(2023, 2, 3), "March 2023"],
    [undefined, "Earlier"],
    ["not a date", "Earlier"],
  ])("%s is %s", (t, want) => {
    expect(additionGroup(typeof t === "number" ? new Date(t).toISOString() : t, now)).toBe(want);
  });
});

describe("freshness", () => {
  const now = Date.parse("2024-06-12T12:00:00Z");
  const days = (n: number) => new Date(now - n * 24 * 3600 * 1000).toISOString();
  it.each<
    [
      string,
      CatalogRecord,
      Record<string, { volumePlanUpdatedAt?: string; chaptersUpdatedAt?: string }>,
      number,
      string,
    ]
  >([
    ["nothing", { id: 1 }, {}, 0, ""],
    ["an old feed entry", { id: 1 }, { 1: { volumePlanUpdatedAt: days(20) } }, 0, ""],
    ["a plan change", { id: 1 }, { 1: { volumePlanUpdatedAt: days(3) } }, 3, "New volume"],
    ["chapters changed", { id: 1 }, { 1: { chaptersUpdatedAt: days(2) } }, 2, "New chapters"],
    [
      "one announced volume",
      {
        id: 1,
        pendingVolumes: [
          { n: 5, at: days(4) },
          { n: 4, at: days(30) },
        ],
      },
      {},
      4,
      "Vol. 5",
    ],
    [
      "consecutive volumes",
      {
        id: 1,
        pendingVolumes: [
          { n: 6, at: days(1) },
          { n: 5, at: days(4) },
        ],
      },
      { 1: { volumePlanUpdatedAt: days(6) } },
      1,
      "Vols. 5–6",
    ],
    [
      "scattered volumes",
      {
        id: 1,
        pendingVolumes: [
          { n: 2, at: days(1) },
          { n: 5, at: days(4) },
        ],
      },
      {},
      1,
      "Vols. 2, 5",
    ],
    [
      "new chapters",
      { id: 1, newChapters: [41, 43, 42], newChaptersAt: days(5) },
      { 1: { chaptersUpdatedAt: days(7) } },
      5,
      "Ch. 43",
    ],
    [
      "old new chapters",
      { id: 1, newChapters: [41], newChaptersAt: days(15) },
      { 1: { volumePlanUpdatedAt: days(1) } },
      1,
      "New volume",
    ],
  ])("%s", (_name, r, feed, ageDays, note) => {
    const f = freshness(r, feed, now);
    expect(f.note).toBe(note);
    expect(f.at).toBe(ageDays === 0 ? 0 : now - ageDays * 24 * 3600 * 1000);
  });
});

describe("sorting", () => {
  const list: CatalogRecord[] = [
    { id: 1, title: "Beta", score: 7.5, popularity: 10 },
    { id: 2, title: "…Alpha", score: 0, popularity: 30 },
    { id: 3, title: "Gamma", score: 9.1, popularity: 10 },
    { id: 4, title: "Delta", popularity: 0 },
    { id: 5, title: "Epsilon", score: 6, addedAt: "2024-01-01" },
  ];
  const none = () => 0;
  it.each<[Parameters<typeof sortCatalog>[1], boolean, string[]]>([
    ["score", false, ["Gamma", "Beta", "Epsilon", "…Alpha", "Delta"]],
    // Lowest rated first, the unrated last in title order.
    ["score", true, ["Epsilon", "Beta", "Gamma", "…Alpha", "Delta"]],
    ["popularity", false, ["…Alpha", "Beta", "Gamma", "Delta", "Epsilon"]],
    ["title", false, ["…Alpha", "Beta", "Delta", "Epsilon", "Gamma"]],
    ["title", true, ["Gamma", "Epsilon", "Delta", "Beta", "…Alpha"]],
    ["added", true, ["Epsilon", "…Alpha", "Beta", "Delta", "Gamma"]],
  ])("%s reversed %s", (sort, reversed, want) => {
    expect(titles(sortCatalog(list, sort, reversed, none))).toEqual(want);
  });
});

describe("Discover's spotlight", () => {
  const list: CatalogRecord[] = Array.from({ length: 40 }, (_, i) => ({
    id: i + 1,
    title: `S${i + 1}`,
    popularity: 100 - i,
    coverImage: i === 2 ? null : `c${i}`,
    ...(i === 0 ? { tags: ["Hentai"] } : {}),
  }));
  const hash = (id: string, seed: number) => (Number(id) * 7919 + seed) % 101;

  it("picks 10 of the 30 most popular with a cover and not adult, shown by rank, the same for one seed", () => {
    const picks = discoverSpotlight(list, 3, hash);
    expect(picks).toHaveLength(10);
    const ranks = picks.map((p) => p.rank);
    expect(ranks).toEqual([...ranks].sort((a, b) => a - b));
    const eligible = list.filter((r) => r.id !== 1 && r.id !== 3).slice(0, 30);
    for (const p of picks) expect(p.rank).toBe(eligible.indexOf(p.record) + 1);
    expect(discoverSpotlight(list, 3, hash)).toEqual(picks);
    expect(discoverSpotlight(list, 50, hash).map((p) => p.rank)).not.toEqual(ranks);
  });
});
