// Reading progress per series and the daily reading log. Both live in local storage and are the
// program's only record of reading: the reader writes every page shown, the series view marks
// counts by hand, page edits remap positions.
import { dispatchAppEvent } from "../bridge/appEvents";
import { readJson, writeJson } from "../bridge/storage";

export interface ProgressEntry {
  read?: number;
  chapterIndex?: number;
  pageIndex?: number;
  chapterPages?: Record<string, number>;
  title?: string;
  updatedAt?: number;
  volOverrides?: Record<string, boolean>;
  [field: string]: unknown;
}

export type ProgressMap = Record<string, ProgressEntry>;

export interface LogDay {
  c: number;
  t: string[];
}

/** The fields of a series record that progress reads. */
export interface ProgressSeries {
  id?: string | null;
  title?: string | null;
  path?: string | null;
  read?: unknown;
  chapters?: unknown;
  lastChapterIndex?: unknown;
  lastPageIndex?: unknown;
  [field: string]: unknown;
}

const PROGRESS_KEY = "kavrel.progress";
const LOG_KEY = "kavrel.readingLog";
const LOG_DAYS = 60;
const DAY_MS = 86_400_000;

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** Lower case, accents dropped, runs of anything but a-z and 0-9 become one "-". */
export function slugTitle(title: string): string {
  // Printable ASCII has no accents to drop; the decomposition is the costly part over a large library.
  const plain = /^[ -~]*$/.test(title) ? title.toLowerCase() : title.toLowerCase().normalize("NFKD");
  return plain
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, " ")
    .trim()
    .replace(/\s+/g, "-");
}

/** "t:" and the title's slug, else the path, else the id, else "". */
export function seriesKey(series: ProgressSeries | null | undefined): string {
  if (!series) return "";
  const slug = slugTitle(String(series.title ?? ""));
  if (slug) return "t:" + slug;
  if (series.path) return String(series.path);
  if (series.id) return String(series.id);
  return "";
}

export function readProgress(): ProgressMap {
  return readJson<ProgressMap>(PROGRESS_KEY, {}, "object");
}

function saveProgress(map: ProgressMap, announce: boolean): void {
  writeJson(PROGRESS_KEY, map);
  if (announce) dispatchAppEvent("kavrel:progress-changed");
}

function entryOf(map: ProgressMap, key: string): ProgressEntry {
  const e = map[key];
  return e && typeof e === "object" && !Array.isArray(e) ? e : {};
}

/** Changes one entry (read, changed, stored with the time and the event); nothing without a key. */
function change(
  series: ProgressSeries,
  edit: (e: ProgressEntry) => ProgressEntry | null,
): ProgressEntry | null {
  const key = seriesKey(series);
  if (!key) return null;
  const map = readProgress();
  const next = edit({ ...entryOf(map, key) });
  if (!next) return null;
  next.updatedAt = Date.now();
  map[key] = next;
  saveProgress(map, true);
  return next;
}

function localDay(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function readingLog(): Record<string, LogDay> {
  return readJson<Record<string, LogDay>>(LOG_KEY, {}, "object");
}

/** Adds finished chapters to today's count; days older than 60 days leave the log. */
export function logChapters(count: number, title: string, now = Date.now()): void {
  if (!(count > 0)) return;
  const log = readingLog();
  const today = localDay(now);
  const day = log[today] ?? { c: 0, t: [] };
  const titles = Array.isArray(day.t) ? day.t.filter((t) => typeof t === "string") : [];
  const next: LogDay = { c: num(day.c) + count, t: titles };
  if (title && !titles.includes(title)) next.t = [title, ...titles].slice(0, 8);
  log[today] = next;
  const oldest = localDay(now - LOG_DAYS * DAY_MS);
  for (const d of Object.keys(log)) if (d < oldest) delete log[d];
  writeJson(LOG_KEY, log);
  dispatchAppEvent("kavrel:reading-logged");
}

/** The reader's write for a page shown; the last two pages of a chapter count as finishing it. */
export function recordReaderPage(
  series: ProgressSeries,
  chapter: number,
  page: number,
  pageCount: number,
): ProgressEntry | null {
  let gained = 0;
  let title = "";
  const entry = change(series, (e) => {
    const chapterPages = { ...(e.chapterPages ?? {}), [String(chapter)]: page };
    const r = num(e.read);
    const finished = pageCount <= 0 || page + 2 >= pageCount;
    let m = r;
    if (chapter === r) m = finished ? r + 1 : r;
    else if (chapter === r + 1 && num(e.chapterIndex) === r) m = finished ? chapter + 1 : chapter;
    gained = m - r;
    title = String(series.title || e.title || "");
    return { ...e, read: m, chapterIndex: chapter, pageIndex: page, chapterPages, title };
  });
  if (entry && gained > 0) logChapters(gained, title);
  return entry;
}

export function chapterPagesOf(series: ProgressSeries): Record<string, number> {
  const key = seriesKey(series);
  if (!key) return {};
  const pages = entryOf(readProgress(), key).chapterPages;
  return pages && typeof pages === "object" ? pages : {};
}

export function rememberedPage(series: ProgressSeries, chapter: number): number | null {
  const v = chapterPagesOf(series)[String(chapter)];
  return typeof v === "number" ? v : null;
}

/** Where "continue" opens: past a finished chapter, the first unread one at its remembered page. */
export function resumePoint(series: ProgressSeries): { chapter: number; page: number } {
  const c = num(series.lastChapterIndex);
  const p = num(series.lastPageIndex);
  const r = num(series.read);
  const n = num(series.chapters);
  if (c + 1 < r && r < n) return { chapter: r, page: rememberedPage(series, r) ?? 0 };
  return { chapter: c, page: p };
}

export function setReadCount(series: ProgressSeries, n: number): void {
  change(series, (e) => {
    const next: ProgressEntry = { ...e, read: Math.max(0, n), title: String(series.title || e.title || "") };
    delete next.volOverrides;
    if (n <= 0) Object.assign(next, { chapterIndex: 0, pageIndex: 0, chapterPages: {} });
    return next;
  });
}

export function raiseReadCount(series: ProgressSeries, n: number): boolean {
  const k = Math.max(0, Math.floor(num(n)));
  return (
    change(series, (e) => {
      if (!(k > num(e.read) && k > num(series.read))) return null;
      return { ...e, read: Math.max(k, num(e.read)), title: String(series.title || e.title || "") };
    }) !== null
  );
}

export function setVolumeOverrides(series: ProgressSeries, overrides: Record<string, unknown>): void {
  const kept: Record<string, boolean> = {};
  for (const [k, v] of Object.entries(overrides ?? {})) if (typeof v === "boolean") kept[k] = v;
  change(series, (e) => {
    const next = { ...e };
    if (Object.keys(kept).length > 0) next.volOverrides = kept;
    else delete next.volOverrides;
    return next;
  });
}

/**
 * After page edits: `remap` is [old chapter, old page, new chapter, new page], `chapterMap`
 * [old chapter, new chapter]. Yields whether the entry changed.
 */
export function remapProgress(
  series: ProgressSeries,
  remap: readonly (readonly number[])[],
  chapterMap: readonly (readonly number[])[],
): boolean {
  if (remap.length === 0 && chapterMap.length === 0) return false;
  const key = seriesKey(series);
  if (!key) return false;
  const map = readProgress();
  if (!map[key]) return false;
  const e = entryOf(map, key);
  const cm = new Map<number, number>(chapterMap.map(([o, n]) => [num(o), num(n)]));
  const M = (c: number): number | undefined => (cm.size > 0 ? cm.get(c) : c);
  const moved = new Map<string, [number, number]>();
  const touched = new Set<number>();
  for (const [oc, op, nc, np] of remap) {
    moved.set(`${num(oc)}:${num(op)}`, [num(nc), num(np)]);
    touched.add(num(oc));
  }
  const next: ProgressEntry = { ...e };
  const c = num(e.chapterIndex);
  const p = num(e.pageIndex);
  const hit = moved.get(`${c}:${p}`);
  if (hit) [next.chapterIndex, next.pageIndex] = hit;
  else if (M(c) !== undefined) [next.chapterIndex, next.pageIndex] = [M(c)!, p];
  else [next.chapterIndex, next.pageIndex] = [0, 0];
  const pages: Record<string, number> = {};
  for (const [x, y] of Object.entries(e.chapterPages ?? {})) {
    const ox = Number(x);
    const to = M(ox);
    if (touched.has(ox)) {
      const m = moved.get(`${ox}:${num(y)}`);
      if (m && to !== undefined && m[0] === to) pages[String(to)] = m[1];
    } else if (to !== undefined) pages[String(to)] = num(y);
  }
  next.chapterPages = pages;
  if (cm.size > 0) {
    let best = -1;
    for (const [o, n] of cm) if (o < num(e.read)) best = Math.max(best, n);
    next.read = best + 1;
  }
  if (JSON.stringify(next) === JSON.stringify(e)) return false;
  next.updatedAt = Date.now();
  map[key] = next;
  saveProgress(map, true);
  return true;
}

/**
 * Merges the map into the cards. A card's `read` is the entry's (0 without one): the cards come
 * from a cache that was merged before, so taking the larger of the two would keep a count that
 * "Mark unread" or a reset lowered.
 */
export function applyProgress<T extends ProgressSeries>(list: readonly T[]): T[] {
  const map = readProgress();
  let moved = false;
  const out = list.map((card) => {
    const key = seriesKey(card);
    if (!key) return card;
    if (!map[key]) {
      for (const old of [card.path, card.id]) {
        if (!old || old === key || !map[String(old)]) continue;
        const entry = { ...entryOf(map, String(old)) };
        if (!entry.title) entry.title = String(card.title ?? "");
        map[key] = entry;
        delete map[String(old)];
        moved = true;
        break;
      }
    }
    const e = map[key];
    if (!e) return { ...card, read: 0 };
    return {
      ...card,
      read: num(e.read),
      lastChapterIndex: num(e.chapterIndex),
      lastPageIndex: num(e.pageIndex),
      volOverrides: e.volOverrides ?? null,
    };
  });
  if (moved) saveProgress(map, false);
  return out;
}

export function syncableProgress(): ProgressMap {
  const out: ProgressMap = {};
  for (const [k, v] of Object.entries(readProgress())) if (k.startsWith("t:")) out[k] = v;
  return out;
}

export interface RecentEntry {
  key: string;
  title: string;
  read: number;
  chapterIndex: number;
  updatedAt: number;
}

export function recentlyRead(): RecentEntry[] {
  return Object.entries(readProgress())
    .filter(([k, e]) => k.startsWith("t:") && e && typeof e.title === "string" && e.title && num(e.read) > 0)
    .map(([key, e]) => ({
      key,
      title: String(e.title),
      read: num(e.read),
      chapterIndex: num(e.chapterIndex),
      updatedAt: num(e.updatedAt),
    }))
    .sort((a, b) => b.updatedAt - a.updatedAt);
}
