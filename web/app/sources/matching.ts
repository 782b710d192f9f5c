// What matching a catalogue series to the installed sources rests on: the title and author rules,
// the source list and its order, the stored answers (kept for 30 days), the user's pins of a source
// for a whole series or for single volumes, and what a source offers against the series' volume
// plan, so the views can say how well it fits. The search itself is in sourceSearch.ts.
import { dispatchAppEvent } from "../bridge/appEvents";
import { titleKey } from "../catalog/match";
import type { PlanVolume } from "../bridge/toolCommands";
import { type PlanSeries } from "../plan/plan";
import { readJson, writeJson } from "../bridge/storage";
import { type ChapterPages, type SearchHit, type SuwayomiSource } from "./suwayomi";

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

export type Hit = SearchHit;

export interface SourceMatch {
  mangaId: number;
  matchTitle: string;
  url: string;
  strictOk: boolean;
}

export type MatchFound = Omit<SourceMatch, "strictOk">;

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
export const text = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const present = (v: unknown): boolean => v !== undefined && v !== null && v !== "";

export function sourceLabel(source: Partial<Source> | null | undefined): string {
  return source?.linkLabel || source?.display_name || source?.name || "Source";
}

export const titlesOf = (series: MatchSeries, title: string = text(series.title)): string[] => [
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

export const bestSimilarity = (title: string, against: readonly string[]) =>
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
