// What the Discover page computes from the catalogue: adult marks, the include/hide rules with hide
// words, the filter chain, addition groups, freshness and the six sorts. Pure, so the page's
// deferred values feed them and the tables test them.
import { compareText } from "../../app/pieces/format";
import { readJson, readText, writeJson, writeText } from "../../app/bridge/storage";
import { titleKey, type CatalogRecord } from "../../app/catalog/match";
import type { UpdatesFeed } from "../../app/catalog/catalog";

export const FAVORITES_KEY = "kavrel.favorites";
export const VIEW_KEY = "kavrel.discover.view";
export const HIDDEN_KEY = "kavrel.discover.hidden";
export const NSFW_KEY = "kavrel.discover.nsfw";
export const OLD_BLUR_KEY = "kavrel.discover.blurNsfw";
export const PAGE_SIZE = 120;
const DAY = 24 * 3600 * 1000;
export const RECENT_MS = 14 * DAY;

export type NsfwMode = "show" | "blur" | "hide";
export type SortId = "popularity" | "title" | "score" | "added" | "updated";
export type Ownership = "all" | "owned" | "missing";

export interface HiddenRules {
  include: string[];
  match: "all" | "any";
  genres: string[];
  words: string[];
}

export const SORTS: Record<SortId, [string, string]> = {
  popularity: ["Most popular", "Least popular"],
  title: ["A–Z", "Z–A"],
  score: ["Top rated", "Lowest rated"],
  added: ["Recently added", "Oldest added"],
  updated: ["Recently updated", "Least recently updated"],
};

const ADULT_LABELS = new Set(
  [
    "Hentai",
    "Nudity",
    "Masturbation",
    "Sex Toys",
    "Anal Sex",
    "Group Sex",
    "Exhibitionism",
    "Bondage",
    "Prostitution",
    "Sexual Violence",
    "Rape",
  ].map((l) => l.toLowerCase()),
);

export const isAdultLabel = (label: string) => ADULT_LABELS.has(label.toLowerCase());

// ---- stored settings ----------------------------------------------------------------------------

const texts = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "") : [];

export function readHidden(): HiddenRules {
  const v = readJson<Record<string, unknown>>(HIDDEN_KEY, {}, "object");
  return {
    include: texts(v.include),
    match: v.match === "any" ? "any" : "all",
    genres: texts(v.genres),
    words: texts(v.words),
  };
}

export const storeHidden = (rules: HiddenRules) => writeJson(HIDDEN_KEY, rules);

export function readNsfwMode(): NsfwMode {
  const v = readText(NSFW_KEY);
  if (v === "show" || v === "blur" || v === "hide") return v;
  const old = readText(OLD_BLUR_KEY);
  return old === null ? "show" : old === "0" ? "show" : "blur";
}

/** Stores the mode and marks the document at once, so adult covers blur wherever they show. */
export function applyNsfwMode(mode: NsfwMode, store = true): void {
  if (store) writeText(NSFW_KEY, mode);
  if (typeof document === "undefined") return;
  if (mode === "blur") document.documentElement.dataset.nsfwBlur = "1";
  else delete document.documentElement.dataset.nsfwBlur;
}

export const readFavorites = (): string[] => texts(readJson<unknown>(FAVORITES_KEY, [], "array"));

// ---- labels -------------------------------------------------------------------------------------

interface Labels {
  all: string[];
  lower: Set<string>;
  adult: boolean;
}
const labelCache = new WeakMap<CatalogRecord, Labels>();

/** The series' genres (or its one genre) then its tags, computed once per record. */
export function labelsOf(r: CatalogRecord): Labels {
  let l = labelCache.get(r);
  if (l) return l;
  const genres = Array.isArray(r.genres) && r.genres.length > 0 ? r.genres : r.genre ? [r.genre] : [];
  const tags = Array.isArray(r.tags) ? (r.tags as unknown[]) : [];
  const all = [...genres, ...tags].filter((x): x is string => typeof x === "string" && x.trim() !== "");
  const lower = new Set(all.map((x) => x.toLowerCase()));
  l = { all, lower, adult: r.isAdult === true || [...lower].some((x) => ADULT_LABELS.has(x)) };
  labelCache.set(r, l);
  return l;
}

export const isAdult = (r: CatalogRecord) => labelsOf(r).adult;

/** Not set → include → hide → not set. */
export function cycleLabel(rules: HiddenRules, label: string): HiddenRules {
  const same = (x: string) => x.toLowerCase() === label.toLowerCase();
  if (rules.include.some(same))
    return { ...rules, include: rules.include.filter((x) => !same(x)), genres: [...rules.genres, label] };
  if (rules.genres.some(same)) return { ...rules, genres: rules.genres.filter((x) => !same(x)) };
  return { ...rules, include: [...rules.include, label] };
}

export function addWord(rules: HiddenRules, word: string): HiddenRules {
  const w = word.trim();
  if (!w || rules.words.some((x) => x.toLowerCase() === w.toLowerCase())) return rules;
  return { ...rules, words: [...rules.words, w] };
}

export function passesInclude(r: CatalogRecord, rules: HiddenRules): boolean {
  if (rules.include.length === 0) return true;
  const { lower } = labelsOf(r);
  const has = (x: string) => lower.has(x.toLowerCase());
  return rules.match === "any" ? rules.include.some(has) : rules.include.every(has);
}

const escape = (w: string) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** One expression for all hide words: each on Unicode word edges, without case. */
export function wordsPattern(words: readonly string[]): RegExp | null {
  const parts = words
    .map((w) => w.trim())
    .filter(Boolean)
    .map(escape);
  if (parts.length === 0) return null;
  return new RegExp(`(?:^|[^\\p{L}\\p{N}])(?:${parts.join("|")})(?=$|[^\\p{L}\\p{N}])`, "iu");
}

export function isHidden(
  r: CatalogRecord,
  rules: HiddenRules,
  words: RegExp | null,
  mode: NsfwMode,
): boolean {
  const l = labelsOf(r);
  if (mode === "hide" && l.adult) return true;
  if (rules.genres.some((g) => l.lower.has(g.toLowerCase()))) return true;
  if (!words) return false;
  const texts = [
    r.title,
    r.titleRomaji,
    ...(Array.isArray(r.altTitles) ? r.altTitles : []),
    r.description,
    ...l.all,
  ];
  return texts.some((t) => typeof t === "string" && words.test(t));
}

// ---- addition groups and freshness --------------------------------------------------------------

const MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

export const timeOf = (v: unknown): number => {
  const t = typeof v === "number" ? v : Date.parse(String(v ?? ""));
  return Number.isFinite(t) && t > 0 ? t : 0;
};

export function additionGroup(addedAt: unknown, now = Date.now()): string {
  const t = timeOf(addedAt);
  if (!t) return "Earlier";
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const T = today.getTime();
  if (t >= T) return "Today";
  if (t >= T - DAY) return "Yesterday";
  if (t >= T - 6 * DAY) return "This week";
  if (t >= T - 13 * DAY) return "Last week";
  if (t >= T - 29 * DAY) return "2–4 weeks ago";
  const d = new Date(t);
  return d.getFullYear() === today.getFullYear()
    ? MONTHS[d.getMonth()]!
    : `${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

export interface Freshness {
  at: number;
  note: string;
}

/** Announced volumes, new chapters and the feed's plan and chapter changes of the last 14 days. */
export function freshness(r: CatalogRecord, feed: UpdatesFeed["updates"], now = Date.now()): Freshness {
  const recent = (t: number) => t > 0 && now - t <= RECENT_MS;
  const pending = (
    Array.isArray(r.pendingVolumes) ? (r.pendingVolumes as { n?: unknown; at?: unknown }[]) : []
  )
    .filter((v) => v && recent(timeOf(v.at)))
    .map((v) => ({ n: Number(v.n), at: timeOf(v.at) }))
    .filter((v) => Number.isFinite(v.n))
    .sort((a, b) => a.n - b.n);
  const chaptersAt = timeOf(r.newChaptersAt);
  const newChapters =
    recent(chaptersAt) && Array.isArray(r.newChapters) ? (r.newChapters as unknown[]).map(Number) : [];
  const entry = feed[String(r.id ?? "")] ?? {};
  const planAt = timeOf(entry.volumePlanUpdatedAt);
  const chAt = timeOf(entry.chaptersUpdatedAt);
  const times = [planAt, chAt, newChapters.length > 0 ? chaptersAt : 0, ...pending.map((v) => v.at)].filter(
    recent,
  );
  const at = times.length > 0 ? Math.max(...times) : 0;
  const parts: string[] = [];
  if (pending.length === 1) parts.push(`Vol. ${pending[0]!.n}`);
  else if (pending.length > 1) {
    const ns = pending.map((v) => v.n);
    const consecutive = ns.every((n, i) => i === 0 || n === ns[i - 1]! + 1);
    parts.push(consecutive ? `Vols. ${ns[0]}–${ns[ns.length - 1]}` : `Vols. ${ns.join(", ")}`);
  } else if (recent(planAt)) parts.push("New volume");
  const lastNew = newChapters.filter(Number.isFinite);
  if (lastNew.length > 0) parts.push(`Ch. ${Math.max(...lastNew)}`);
  else if (recent(chAt)) parts.push("New chapters");
  return { at, note: parts.join(" · ") };
}

// ---- filter chain -------------------------------------------------------------------------------

export interface Filters {
  query: string;
  genre: string;
  status: string;
  ownership: Ownership;
  followingOnly: boolean;
  favoritesOnly: boolean;
  verifiedOnly: boolean;
}

export interface FilterContext {
  rules: HiddenRules;
  mode: NsfwMode;
  owned: ReadonlySet<string>;
  followed: ReadonlySet<string>;
  favorites: ReadonlySet<string>;
}

export function filterCatalog(
  list: readonly CatalogRecord[],
  f: Filters,
  ctx: FilterContext,
): CatalogRecord[] {
  const words = wordsPattern(ctx.rules.words);
  const q = f.query.trim().toLowerCase();
  return list.filter((r) => {
    if (!passesInclude(r, ctx.rules) || isHidden(r, ctx.rules, words, ctx.mode)) return false;
    if (f.genre !== "all" && !labelsOf(r).lower.has(f.genre.toLowerCase())) return false;
    if (f.status !== "all" && r.status !== f.status) return false;
    if (f.ownership !== "all" && ctx.owned.has(titleKey(r.title)) !== (f.ownership === "owned")) return false;
    const id = String(r.id ?? "");
    if (f.followingOnly && !ctx.followed.has(id)) return false;
    if (f.favoritesOnly && !ctx.favorites.has(id)) return false;
    if (f.verifiedOnly && r.unverified) return false;
    if (!q) return true;
    return [
      r.title,
      r.titleRomaji,
      r.author,
      r.genre,
      ...(Array.isArray(r.altTitles) ? r.altTitles : []),
    ].some((t) => typeof t === "string" && t.toLowerCase().includes(q));
  });
}

/** Shown: passing the include test; hidden: of those, the ones the hide rules take out. */
export function ruleCounts(
  list: readonly CatalogRecord[],
  ctx: FilterContext,
): { shown: number; hidden: number } {
  const words = wordsPattern(ctx.rules.words);
  let shown = 0;
  let hidden = 0;
  for (const r of list) {
    if (!passesInclude(r, ctx.rules)) continue;
    shown += 1;
    if (isHidden(r, ctx.rules, words, ctx.mode)) hidden += 1;
  }
  return { shown, hidden };
}

export interface LabelOption {
  label: string;
  count: number;
  genre: boolean;
  adult: boolean;
}

/** Every label of the catalogue with its count, genres apart from tags, in locale order. */
export function labelOptions(list: readonly CatalogRecord[]): { genres: LabelOption[]; tags: LabelOption[] } {
  const counts = new Map<string, { label: string; count: number; genre: boolean }>();
  for (const r of list) {
    const genres = new Set(
      (Array.isArray(r.genres) && r.genres.length > 0 ? r.genres : r.genre ? [r.genre] : []).map((g) =>
        String(g).toLowerCase(),
      ),
    );
    for (const label of new Set(labelsOf(r).all)) {
      const key = label.toLowerCase();
      const e = counts.get(key) ?? { label, count: 0, genre: false };
      e.count += 1;
      if (genres.has(key)) e.genre = true;
      counts.set(key, e);
    }
  }
  const all = [...counts.values()]
    .map((e) => ({ ...e, adult: isAdultLabel(e.label) }))
    .sort((a, b) => a.label.localeCompare(b.label));
  return { genres: all.filter((e) => e.genre), tags: all.filter((e) => !e.genre) };
}

// ---- sorting ------------------------------------------------------------------------------------

const bareTitle = (r: CatalogRecord) => String(r.title ?? "").replace(/^[^\p{L}\p{N}]+/u, "");
const byTitle = (a: CatalogRecord, b: CatalogRecord) => compareText(bareTitle(a), bareTitle(b));
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

/** The sort key of a series, 0 when it has none. */
function sortKey(r: CatalogRecord, sort: SortId, fresh: (r: CatalogRecord) => number): number {
  switch (sort) {
    case "popularity":
      return num(r.popularity);
    case "score":
      return num(r.score);
    case "added":
      return timeOf(r.addedAt);
    case "updated":
      return fresh(r);
    default:
      return 0;
  }
}

/**
 * Sorted with ties by title. Reversed: the series with a key in reverse order, then those without
 * one in forward order (an unrated series never tops "Lowest rated").
 */
export function sortCatalog(
  list: readonly CatalogRecord[],
  sort: SortId,
  reversed: boolean,
  fresh: (r: CatalogRecord) => number,
): CatalogRecord[] {
  if (sort === "title") {
    const out = [...list].sort(byTitle);
    return reversed ? out.reverse() : out;
  }
  const keyed = list.map((r) => ({ r, k: sortKey(r, sort, fresh) }));
  const forward = (a: { r: CatalogRecord; k: number }, b: { r: CatalogRecord; k: number }) =>
    b.k - a.k || byTitle(a.r, b.r);
  keyed.sort(forward);
  if (!reversed) return keyed.map((x) => x.r);
  const withKey = keyed.filter((x) => x.k > 0).reverse();
  const without = keyed.filter((x) => !(x.k > 0));
  return [...withKey, ...without].map((x) => x.r);
}

/** Discover's spotlight: up to 10 of the 30 most popular series with a cover, not adult, in popularity order. */
export function discoverSpotlight(
  list: readonly CatalogRecord[],
  seed: number,
  hash: (id: string, seed: number) => number,
) {
  const top = list
    .filter((r) => !!r.coverImage && num(r.popularity) > 0 && !isAdult(r))
    .sort((a, b) => num(b.popularity) - num(a.popularity) || byTitle(a, b))
    .slice(0, 30);
  const rank = new Map(top.map((r, i) => [r, i + 1]));
  const picked = [...top]
    .sort((a, b) => hash(String(a.id ?? ""), seed) - hash(String(b.id ?? ""), seed))
    .slice(0, 10);
  return picked.sort((a, b) => rank.get(a)! - rank.get(b)!).map((r) => ({ record: r, rank: rank.get(r)! }));
}
