// Which entry of which installed source is a catalogue series: every known title is searched, the
// hits are scored, ties are broken by author and chapter count, and good answers are kept for 30
// days. The user can pin a source for a whole series or for single volumes; what a source offers is
// compared with the series' volume plan so the views can say how well it fits.
import { dispatchAppEvent } from "../bridge/appEvents";
import { titleKey } from "../catalog/match";
import type { PlanVolume } from "../bridge/toolCommands";
import { planSeriesId, type PlanSeries } from "../plan/plan";
import { readJson, writeJson } from "../bridge/storage";
import {
  fetchChapterPages,
  fetchMangaMeta,
  listSources,
  openWebPage,
  searchSource,
  searchSourceByAuthor,
  sourcePageAddress,
  type ChapterPages,
  type SearchHit,
  type SuwayomiSource,
} from "./suwayomi";
import { push } from "../pieces/toasts";

export const MATCHES_KEY = "kavrel.discover.sourceMatches";
export const PINS_KEY = "kavrel.downloads.seriesSource";
export const VOLUME_SOURCES_KEY = "kavrel.downloads.volumeSources";
export const PREFERRED_KEY = "kavrel.downloads.preferredSources";
export const MATCH_TTL_MS = 720 * 3600 * 1000;

/** A catalogue series, or a library series matched to one (`catalogId`). */
export interface MatchSeries extends PlanSeries {
  titleRomaji?: string;
  altTitles?: string[];
  author?: string;
  chaps?: number;
}

export interface Source extends SuwayomiSource {
  /** The name a deduplicated source is shown under. */
  linkLabel?: string;
}

type Hit = SearchHit;

export interface SourceMatch {
  mangaId: number;
  matchTitle: string;
  url: string;
  strictOk: boolean;
}

export type MatchFound = Omit<SourceMatch, "strictOk">;

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const present = (v: unknown): boolean => v !== undefined && v !== null && v !== "";

export function sourceLabel(source: Partial<Source> | null | undefined): string {
  return source?.linkLabel || source?.display_name || source?.name || "Source";
}

const titlesOf = (series: MatchSeries, title: string = text(series.title)): string[] => [
  title,
  text(series.titleRomaji),
  ...(Array.isArray(series.altTitles) ? series.altTitles.map(text) : []),
];

// ---------------------------------------------------------------------------------------------
// Titles

/** 0..1: equal keys 1, one inside the other 0.85, else the share of three-letter pieces. */
export function titleSimilarity(a: unknown, b: unknown): number {
  const ka = titleKey(a);
  const kb = titleKey(b);
  if (!ka || !kb) return 0;
  if (ka === kb) return 1;
  if (ka.includes(kb) || kb.includes(ka)) return 0.85;
  const pieces = (k: string) => {
    const set = new Set<string>();
    for (let i = 0; i < k.length; i += 3) set.add(k.slice(i, i + 3));
    return set;
  };
  const pa = pieces(ka);
  const pb = pieces(kb);
  let shared = 0;
  for (const p of pa) if (pb.has(p)) shared++;
  return shared / Math.max(pa.size, pb.size, 1);
}

const bestSimilarity = (title: string, against: readonly string[]) =>
  against.reduce((best, t) => Math.max(best, titleSimilarity(title, t)), 0);

/** Distinct texts, trimmed, compared without letter case; the first spelling stays. */
function distinct(list: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of list) {
    const t = raw.trim();
    const k = t.toLowerCase();
    if (!t || seen.has(k)) continue;
    seen.add(k);
    out.push(t);
  }
  return out;
}

const TITLE_SPLIT = /\s*[:\u2013\u2014]\s*|\s+-\s+/;
const WEAK_WORD = /^(?:part|vol|volume|season|arc|book|chapter)(?: ?\d+)?$/;

/** A title part that means nothing searched alone ("Part 2", "Vol 3", "II"). */
function weakPart(part: string): boolean {
  const p = part
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
  return p.length < 4 || /^\d+$/.test(p) || WEAK_WORD.test(p);
}

/** What to search for, best first: the titles themselves, then their subtitles, then main titles. */
export function searchTerms(title: string, series: MatchSeries): string[] {
  const candidates = distinct([
    text(title),
    text(series.titleRomaji),
    ...(Array.isArray(series.altTitles) ? series.altTitles.map(text) : []),
    text(title).replace(/['’]/g, ""),
  ]);
  const subtitles: string[] = [];
  const mains: string[] = [];
  for (const c of candidates) {
    const parts = c.split(TITLE_SPLIT).map((p) => p.trim());
    if (parts.length < 2) continue;
    const last = parts.pop()!;
    if (!weakPart(last)) subtitles.push(last);
    for (const p of parts) if (!weakPart(p)) mains.push(p);
  }
  return distinct([...candidates, ...subtitles, ...mains]);
}

/** Two titles name the same work: equal keys, or one is the other plus a subtitle or edition. */
export function sameWork(a: unknown, b: unknown): boolean {
  const x = text(a).trim().toLowerCase();
  const y = text(b).trim().toLowerCase();
  const kx = titleKey(x);
  if (kx && kx === titleKey(y)) return true;
  const [short, long] = x.length <= y.length ? [x, y] : [y, x];
  return short !== "" && long.startsWith(short) && /^\s*[:\-–—(~,.]/.test(long.slice(short.length));
}

// ---------------------------------------------------------------------------------------------
// Authors

/** Name pieces compared loosely, so "Satou" and "Sato" or "Ooshima" and "Oshima" meet. */
export function authorTokens(author: unknown): string[] {
  return text(author)
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .split(/[^a-z0-9]+/)
    .map((t) =>
      t
        .replaceAll("ou", "o")
        .replaceAll("uu", "u")
        .replaceAll("oo", "o")
        .replaceAll("aa", "a")
        .replaceAll("ee", "e")
        .replaceAll("ii", "i"),
    )
    .filter((t) => t.length >= 2);
}

export function authorsAgree(a: unknown, b: unknown): boolean {
  const theirs = new Set(authorTokens(b));
  return authorTokens(a).some((t) => t.length >= 3 && theirs.has(t));
}

const capitalised = (w: string) => w.charAt(0).toUpperCase() + w.slice(1);
const keepCase = (to: string) => (m: string) => (m[0] === m[0]!.toUpperCase() ? capitalised(to) : to);

/** Spellings sources use for an author: romanisations of the family name, family name first. */
export function authorSearchVariants(author: unknown): string[] {
  const name = text(author)
    .split(/[,;&/]| and /i)[0]!
    .trim();
  const words = name.split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  if (words.length !== 2) return [name];
  const [given, family] = words as [string, string];
  const families = [
    family,
    family.replace(/oo/gi, keepCase("oh")),
    family.replace(/ou/gi, keepCase("oh")),
    family.replace(/o[ou]/gi, (m) => m[0]!),
    family.replace(/oh/gi, keepCase("oo")),
  ];
  const out = [
    ...families.map((f) => `${f.toUpperCase()} ${capitalised(given)}`),
    name,
    `${given.toUpperCase()} ${capitalised(family)}`,
  ];
  return [...new Set(out)].slice(0, 4);
}

// ---------------------------------------------------------------------------------------------
// Sources

/** The user's sources first, then Weeb Central, then the rest in the server's order. */
export function orderSources<T extends Partial<Source>>(
  sources: readonly T[],
  preferredIds: readonly string[],
): T[] {
  const out: T[] = [];
  const used = new Set<T>();
  const take = (s: T | undefined) => {
    if (s && !used.has(s)) {
      used.add(s);
      out.push(s);
    }
  };
  for (const id of preferredIds) take(sources.find((s) => text(s.id) === text(id)));
  take(
    sources.find((s) => !used.has(s) && /weeb\s*central/i.test(`${text(s.name)} ${text(s.display_name)}`)),
  );
  for (const s of sources) take(s);
  return out;
}

const languageRank = (lang: unknown) => {
  const l = text(lang).trim().toLowerCase();
  return l === "en" ? 0 : l === "" || l === "all" || l === "multi" ? 1 : 2;
};

/** One source per name, English first, then multi-language, then any other. */
export function dedupeSources<T extends Partial<Source>>(
  sources: readonly T[],
): (T & { linkLabel: string })[] {
  const groups = new Map<string, T>();
  for (const s of sources) {
    const key = (text(s.name).trim() || text(s.display_name).trim() || text(s.id)).toLowerCase();
    const kept = groups.get(key);
    if (!kept || languageRank(s.lang) < languageRank(kept.lang)) groups.set(key, s);
  }
  return [...groups.values()].map((s) => ({
    ...s,
    linkLabel: text(s.name).trim() || text(s.display_name).trim() || "Source",
  }));
}

export function preferredSources(): string[] {
  return readJson<unknown[]>(PREFERRED_KEY, [], "array")
    .filter((v) => present(v) && v !== false)
    .map(text);
}

export function setPreferredSources(ids: readonly unknown[]): void {
  writeJson(PREFERRED_KEY, ids.filter((v) => present(v) && v !== false).map(text));
}

// ---------------------------------------------------------------------------------------------
// Stored automatic matches

export interface StoredMatch extends SourceMatch {
  sig: string;
  at: number;
}

/** Changes when the series' title or author does, so a stored match is searched again. */
export const matchSignature = (series: MatchSeries) => `${titleKey(series.title)}|${titleKey(series.author)}`;

export function storedMatch(catalogId: string, sourceId: string): StoredMatch | null {
  const e = readJson<Record<string, unknown>>(MATCHES_KEY, {}, "object")[`${catalogId}:${sourceId}`];
  return isObject(e) ? (e as unknown as StoredMatch) : null;
}

/** Stores (or, with null, forgets) a match; expired entries go with every write. */
export function storeMatch(
  catalogId: string,
  sourceId: string,
  entry: StoredMatch | null,
  now = Date.now(),
): void {
  const all = readJson<Record<string, unknown>>(MATCHES_KEY, {}, "object");
  for (const [k, e] of Object.entries(all))
    if (!isObject(e) || !(now - Number(e.at) <= MATCH_TTL_MS)) delete all[k];
  const key = `${catalogId}:${sourceId}`;
  if (entry) all[key] = entry;
  else delete all[key];
  writeJson(MATCHES_KEY, all);
}

// ---------------------------------------------------------------------------------------------
// Pins: the user's own choice of source for a series or for single volumes

export interface SeriesPin {
  sourceId: string;
  sourceName: string;
  mangaId: number;
  matchTitle: string;
  url: string;
  at?: number;
}

export interface VolumePick {
  sourceId: string;
  sourceName: string;
  mangaId: number;
  matchTitle: string;
}

const pinChanged = (id: unknown) => dispatchAppEvent("kavrel:sourcepin", { id: text(id) });

/** The series' pin; an entry without a source or a manga does not count. */
export function seriesPin(id: unknown): SeriesPin | null {
  const pin = readJson<Record<string, unknown>>(PINS_KEY, {}, "object")[text(id)];
  return isObject(pin) && present(pin.sourceId) && present(pin.mangaId)
    ? ({ ...pin } as unknown as SeriesPin)
    : null;
}

export function setSeriesPin(id: unknown, pin: Omit<SeriesPin, "at"> | null): void {
  const all = readJson<Record<string, unknown>>(PINS_KEY, {}, "object");
  if (pin) {
    const { sourceId, sourceName, mangaId, matchTitle, url } = pin;
    all[text(id)] = { sourceId, sourceName, mangaId, matchTitle, url, at: Date.now() };
  } else delete all[text(id)];
  writeJson(PINS_KEY, all);
  pinChanged(id);
}

export function pinnedSource<T extends Partial<Source>>(
  id: unknown,
  sources: readonly T[],
): { src: T; mangaId: number; matchTitle: string; url: string } | null {
  const pin = seriesPin(id);
  const src = pin && sources.find((s) => text(s.id) === text(pin.sourceId));
  return pin && src ? { src, mangaId: pin.mangaId, matchTitle: pin.matchTitle, url: pin.url } : null;
}

export function volumeSources(id: unknown): Record<string, VolumePick> {
  const v = readJson<Record<string, unknown>>(VOLUME_SOURCES_KEY, {}, "object")[text(id)];
  return isObject(v) ? ({ ...v } as Record<string, VolumePick>) : {};
}

/** Sets (or, with null, removes) the source of each of the volumes. */
export function setVolumeSources(
  id: unknown,
  volumeNumbers: readonly (number | string)[],
  pick: VolumePick | null,
): void {
  const all = readJson<Record<string, unknown>>(VOLUME_SOURCES_KEY, {}, "object");
  const key = text(id);
  const volumes: Record<string, unknown> = isObject(all[key]) ? { ...all[key] } : {};
  for (const n of volumeNumbers) {
    if (pick)
      volumes[text(n)] = {
        sourceId: pick.sourceId,
        sourceName: pick.sourceName,
        mangaId: pick.mangaId,
        matchTitle: pick.matchTitle,
      };
    else delete volumes[text(n)];
  }
  if (Object.keys(volumes).length > 0) all[key] = volumes;
  else delete all[key];
  writeJson(VOLUME_SOURCES_KEY, all);
  pinChanged(id);
}

// ---------------------------------------------------------------------------------------------
// What a source offers against the volume plan

export type ChapterEntry = Pick<ChapterPages, "number"> & Partial<ChapterPages>;

export interface SourceEntries {
  nums: number[];
  byVolume: boolean;
}

/** Suwayomi numbers a chapter it cannot number −1: such a chapter is no chapter of the count. */
export const numberedChapters = <T extends ChapterEntry>(list: readonly T[]): T[] =>
  list.filter((e) => Number.isFinite(Number(e.number)) && Number(e.number) >= 0);

/** The distinct chapter numbers, and whether the source lists whole volumes instead of chapters. */
export function entriesOf(list: readonly ChapterEntry[]): SourceEntries {
  const nums = [...new Set(numberedChapters(list).map((e) => Number(e.number)))].sort((a, b) => a - b);
  const names = list.map((e) => text(e.name).trim().toLowerCase());
  const volumes = names.filter((n) => /^vol(?:ume|\.|\s)/.test(n)).length;
  const byVolume =
    list.length > 0 && !names.some((n) => /^ch(?:apter|\.|\s)/.test(n)) && volumes >= (list.length * 4) / 5;
  return { nums, byVolume };
}

export interface PlanComparison {
  byVolume: boolean;
  count: number;
  min: number | null;
  max: number | null;
  extra: number[];
  missing: number[];
  missingVols?: number;
}

const planNumbers = (chapters: readonly unknown[]) =>
  chapters
    .filter((c) => String(c).trim() !== "")
    .map(Number)
    .filter(Number.isFinite);
const ascending = (list: number[]) => [...new Set(list)].sort((a, b) => a - b);

export function compareWithPlan(entries: SourceEntries, plan: readonly PlanVolume[]): PlanComparison {
  const nums = entries.nums;
  const have = new Set(nums);
  const base = { count: nums.length, min: nums[0] ?? null, max: nums.at(-1) ?? null };
  const volumes = Array.isArray(plan) ? plan : [];
  if (entries.byVolume) {
    const absent = volumes.filter((v) => !have.has(Number(v.n)));
    return {
      byVolume: true,
      ...base,
      extra: [],
      missing: ascending(absent.flatMap((v) => planNumbers(v.chapters ?? []))),
      missingVols: absent.length,
    };
  }
  const chapters = ascending(volumes.flatMap((v) => planNumbers(v.chapters ?? [])));
  const inPlan = new Set(chapters);
  return {
    byVolume: false,
    ...base,
    extra: chapters.length > 0 ? nums.filter((n) => !inPlan.has(n)) : [],
    missing: chapters.filter((c) => !have.has(c)),
  };
}

export interface NumberingMismatch {
  kind: "plan-split" | "source-split";
  count: number;
  planExample: string;
  sourceExample: string;
}

const shortNumber = (n: number) => (Number.isInteger(n) ? String(n) : String(Math.round(n * 100) / 100));

/**
 * Missing chapters that are really there under other numbers: the plan splits chapters the
 * source keeps whole (10.1 and 10.2 against 10), or the other way round.
 */
export function numberingMismatch(c: Pick<PlanComparison, "extra" | "missing">): NumberingMismatch | null {
  const extra = c.extra ?? [];
  const missing = c.missing ?? [];
  const extraSet = new Set(extra);
  const planSplit = missing.filter((m) => !Number.isInteger(m) && extraSet.has(Math.trunc(m)));
  const sourceSplit = missing.filter(
    (m) => Number.isInteger(m) && extra.some((e) => !Number.isInteger(e) && Math.trunc(e) === m),
  );
  const plan = planSplit.length >= sourceSplit.length;
  const hits = plan ? planSplit : sourceSplit;
  if (hits.length < 3 || hits.length < 0.3 * missing.length) return null;
  const whole = Math.trunc(hits[0]!);
  const examples = (list: number[]) =>
    list
      .filter((n) => Math.trunc(n) === whole && !Number.isInteger(n))
      .slice(0, 2)
      .map(shortNumber)
      .join(", ");
  return plan
    ? {
        kind: "plan-split",
        count: hits.length,
        planExample: examples(missing),
        sourceExample: shortNumber(whole),
      }
    : {
        kind: "source-split",
        count: hits.length,
        planExample: shortNumber(whole),
        sourceExample: examples(extra),
      };
}

// ---------------------------------------------------------------------------------------------
// Searching the sources

/** How well a hit's title answers one title: like `titleSimilarity`, but a short title found
 * inside a longer one ("Moth" in "Mothman") counts for nothing. */
function pairScore(hitTitle: unknown, title: unknown): number {
  const a = titleKey(hitTitle);
  const b = titleKey(title);
  if (!a || !b) return 0;
  if (a === b) return 1;
  if ((a.includes(b) || b.includes(a)) && Math.min(a.length, b.length) < 6) return 0;
  return titleSimilarity(a, b);
}

const hitScore = (hit: Hit, against: readonly string[]) =>
  against.reduce((best, t) => Math.max(best, pairScore(hit.title, t)), 0);

const nothing = (): Hit[] => [];

/** The first search answer that holds a good hit; the author's works when no title finds one. */
export async function searchWithTitles(
  sourceId: string,
  series: MatchSeries,
  title: string = text(series.title),
): Promise<Hit[]> {
  if (!text(title).trim()) return [];
  const against = titlesOf(series, title);
  for (const term of searchTerms(title, series)) {
    const hits: Hit[] = await searchSource(sourceId, term).catch(nothing);
    if (hits.some((h) => hitScore(h, against) >= 0.6)) return hits;
  }
  for (const variant of authorSearchVariants(series.author)) {
    const hits: Hit[] = await searchSourceByAuthor(sourceId, variant).catch(nothing);
    if (hits.length > 0) return hits.filter((h) => hitScore(h, against) >= 0.85);
  }
  return [];
}

const authors = new Map<number, Promise<string>>();
const chapterCounts = new Map<number, Promise<number>>();

/** A value read once per manga while the front end runs; a failure is read again next time. */
function once<T>(cache: Map<number, Promise<T>>, id: number, read: () => Promise<T>): Promise<T> {
  let p = cache.get(id);
  if (!p) {
    p = read();
    cache.set(id, p);
    p.catch(() => cache.delete(id));
  }
  return p;
}

const authorOf = (mangaId: number) =>
  once(authors, mangaId, async () => {
    const meta = await fetchMangaMeta(mangaId, { online: false });
    return text(meta?.author) || text(meta?.artist);
  }).catch(() => "");

const chapterCountOf = (mangaId: number) =>
  once(
    chapterCounts,
    mangaId,
    async () => numberedChapters(await fetchChapterPages(mangaId, { online: false })).length,
  ).catch(() => 0);

const matchOf = (hit: Hit, strictOk: boolean): SourceMatch => ({
  mangaId: hit.id,
  matchTitle: hit.title,
  url: hit.url,
  strictOk,
});

/** The hit that is the series on this source, searched afresh. */
export async function bestSourceMatch(
  source: Pick<Source, "id">,
  series: MatchSeries,
): Promise<SourceMatch | null> {
  const title = text(series.title).trim();
  const hits = await searchWithTitles(source.id, series, title);
  if (hits.length === 0) return null;
  const against = titlesOf(series, title);
  const scored = hits
    .map((hit) => ({ hit, score: bestSimilarity(hit.title, against) }))
    .sort((a, b) => b.score - a.score);
  if (scored[0]!.score < 0.6) return null;
  const close = scored.filter((s) => s.score >= 0.85).slice(0, 8);
  if (close.length <= 1) return matchOf(scored[0]!.hit, true);

  const wanted = Number(series.chaps) > 0 ? Number(series.chaps) : 0;
  const fit = (n: number) => (wanted > 0 && n > 0 ? Math.max(0, 1 - Math.abs(n - wanted) / wanted) : 0);
  const author = text(series.author).trim();

  if (author) {
    const same = close.filter((c) => sameWork(c.hit.title, title));
    if (same.length > 0) {
      const theirs = await Promise.all(same.map((c) => authorOf(c.hit.id)));
      const agreeing = same.filter((_, i) => authorsAgree(author, theirs[i]));
      if (agreeing.length === 1) {
        const only = agreeing[0]!.hit;
        if (wanted === 0 || fit(await chapterCountOf(only.id)) >= 0.7) return matchOf(only, true);
      }
    }
  }

  const facts = await Promise.all(
    close.map(async (c) => {
      // Only what can change the totals is asked of the server.
      const [by, chapters] = await Promise.all([
        author ? authorOf(c.hit.id) : "",
        wanted > 0 ? chapterCountOf(c.hit.id) : 0,
      ]);
      const agrees = author !== "" && authorsAgree(author, by);
      return { ...c, agrees, fit: fit(chapters), total: c.score + fit(chapters) + (agrees ? 0.5 : 0) };
    }),
  );
  let winner = facts[0]!;
  for (const f of facts) if (f.total > winner.total) winner = f;
  const vouched = facts.some((f) => f.agrees) || (sameWork(winner.hit.title, title) && winner.fit >= 0.7);
  return matchOf(winner.hit, !author || vouched);
}

const automatic = new Map<string, Promise<SourceMatch | null>>();

/** `bestSourceMatch`, kept in memory for the run and stored for 30 days. */
export function cachedSourceMatch(
  series: MatchSeries,
  source: Pick<Source, "id">,
): Promise<SourceMatch | null> {
  const id = planSeriesId(series);
  const sourceId = text(source.id);
  // A series without a catalogue id has nothing to key a stored answer by.
  const key = id ? `${sourceId}:${id}` : `${sourceId}:t:${titleKey(series.title)}`;
  const cached = automatic.get(key);
  if (cached) return cached;
  const p = (async () => {
    const sig = matchSignature(series);
    const stored = id ? storedMatch(id, sourceId) : null;
    if (stored && stored.sig === sig && Date.now() - Number(stored.at) <= MATCH_TTL_MS) {
      const meta = await fetchMangaMeta(stored.mangaId, { online: false }).catch(() => null);
      if (meta && meta.title === stored.matchTitle)
        return {
          mangaId: stored.mangaId,
          matchTitle: stored.matchTitle,
          url: stored.url,
          strictOk: stored.strictOk,
        };
    }
    const found = await bestSourceMatch(source, series);
    if (id) storeMatch(id, sourceId, found && { ...found, sig, at: Date.now() });
    return found;
  })();
  automatic.set(key, p);
  p.then(
    (m) => m || automatic.delete(key),
    () => automatic.delete(key),
  );
  return p;
}

/** The series on this source: the user's pin when it names the source, else the automatic match. */
export async function matchOnSource(
  source: Pick<Source, "id">,
  series: MatchSeries,
  strict = false,
): Promise<MatchFound | null> {
  const pin = seriesPin(planSeriesId(series));
  if (pin && text(pin.sourceId) === text(source.id))
    return { mangaId: pin.mangaId, matchTitle: pin.matchTitle, url: pin.url };
  const m = await cachedSourceMatch(series, source).catch(() => null);
  if (!m || (strict && !m.strictOk)) return null;
  return { mangaId: m.mangaId, matchTitle: m.matchTitle, url: m.url };
}

const pageAddresses = new Map<string, string>();

/** Opens the series' page on the source's own site (or, failing that, on the server). */
export async function openOnSource(series: MatchSeries, source: Source): Promise<boolean> {
  const id = planSeriesId(series);
  const pin = seriesPin(id);
  const key = `${id}:${source.id}${pin && text(pin.sourceId) === text(source.id) ? `:${pin.mangaId}` : ""}`;
  let address = pageAddresses.get(key);
  if (!address) {
    const m = await matchOnSource(source, series);
    if (!m) return false;
    address = sourcePageAddress(source.base_url, m.url, m.mangaId);
    if (!address) return false;
    pageAddresses.set(key, address);
  }
  return openWebPage(address).catch(() => false);
}

export type RankedHit = Hit & { score: number };

/** The likeliest entries for a series on a source, for the user to choose from. */
export async function rankedSourceHits(
  source: Pick<Source, "id">,
  series: MatchSeries,
): Promise<RankedHit[]> {
  const against = titlesOf(series);
  const hits = await searchWithTitles(source.id, series).catch(nothing);
  return hits
    .map((hit) => ({ ...hit, score: Math.max(0, bestSimilarity(hit.title, against)) }))
    .sort((a, b) => b.score - a.score)
    .slice(0, 8);
}

export async function searchSourceByName(source: Pick<Source, "id">, query: string): Promise<Hit[]> {
  const q = text(query).trim();
  if (!q) return [];
  const hits: Hit[] = await searchSource(source.id, q).catch(nothing);
  return hits.slice(0, 12);
}

/** What a source lists for a manga; a list that cannot be read is empty. */
export async function sourceEntries(mangaId: number): Promise<SourceEntries> {
  return entriesOf(await fetchChapterPages(mangaId).catch((): ChapterEntry[] => []));
}

// ---------------------------------------------------------------------------------------------
// The frame's pick: a source for a download nobody is asked about

export interface PickedSource {
  src: Source;
  manga: { id: number; title: string };
  chapters: number | null;
  moreChaptersAt: { src: Source; chapters: number; chosenChapters: number; chosenSrc: Source } | null;
}

export async function pickSource(
  seriesOrTitle: MatchSeries | string | null | undefined,
  { compare = false }: { compare?: boolean } = {},
): Promise<PickedSource | null> {
  const series: MatchSeries =
    typeof seriesOrTitle === "string" ? { title: seriesOrTitle } : (seriesOrTitle ?? {});
  const title = text(series.title).trim();
  if (!title) return null;
  const sources: Source[] = await listSources().catch((): Source[] => []);
  if (sources.length === 0) return null;
  const pinned = pinnedSource(planSeriesId(series), sources);
  if (pinned)
    return {
      src: pinned.src,
      manga: { id: pinned.mangaId, title: pinned.matchTitle },
      chapters: null,
      moreChaptersAt: null,
    };
  const preferred = preferredSources();
  const wanted = compare ? Math.min(3, Math.max(1, preferred.length)) : 1;
  const found: Omit<PickedSource, "moreChaptersAt">[] = [];
  for (const src of orderSources(sources, preferred)) {
    if (found.length >= wanted) break;
    const hits = await searchWithTitles(src.id, series, title).catch(nothing);
    if (hits.length === 0) continue;
    let best = hits[0]!;
    let bestScore = titleSimilarity(best.title, title);
    for (const h of hits) {
      const s = titleSimilarity(h.title, title);
      if (s > bestScore) [best, bestScore] = [h, s];
    }
    const chapters = compare
      ? await fetchChapterPages(best.id).then(
          (l) => numberedChapters(l).length,
          () => null,
        )
      : null;
    found.push({ src, manga: { id: best.id, title: best.title }, chapters });
  }
  if (found.length === 0) return null;
  const answer: PickedSource = { ...found[0]!, moreChaptersAt: null };
  if (compare && answer.chapters !== null) {
    let most: (typeof found)[number] | null = null;
    for (const f of found) if (f.chapters !== null && (!most || f.chapters > most.chapters!)) most = f;
    if (most && text(most.src.id) !== text(answer.src.id) && most.chapters! > answer.chapters + 2)
      answer.moreChaptersAt = {
        src: most.src,
        chapters: most.chapters!,
        chosenChapters: answer.chapters,
        chosenSrc: answer.src,
      };
  }
  return answer;
}

const hintName = (s: Partial<Source>) => s.display_name || s.name || "another source";

/** The hint that another source has clearly more chapters than the one picked. */
export function moreChaptersHint(pick: PickedSource | null, title: string): string | null {
  const more = pick?.moreChaptersAt;
  if (!more) return null;
  return (
    `“${hintName(more.src)}” has ${more.chapters} chapters for ${title} — ` +
    `${more.chapters - more.chosenChapters} more than “${hintName(more.chosenSrc)}”. ` +
    "You can set it as a preferred source in Settings → Downloads."
  );
}

export function showMoreChaptersHint(pick: PickedSource | null, title: string): void {
  const hint = moreChaptersHint(pick, title);
  if (hint) push(hint, { kind: "info", duration: 7000 });
}
