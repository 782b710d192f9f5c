// The library's series list and how it is kept current: incremental scans over all roots (a cheap
// stat per series folder, unchanged series from the cache, a fast pass that opens no archive, a
// full pass only for series whose chapters could not be counted), one scan at a time with one
// coalesced follow-up, the watcher's re-scan and the re-scan of a single series.
import { inDesktop, listen } from "../bridge/bridge";
import {
  libraryScanBegin,
  libraryScanStop,
  scanLibraryStat,
  scanSeries,
  scanSeriesPaths,
  scanSeriesPathsShallow,
  type SeriesStat,
} from "../bridge/commands";
import { compareText } from "../pieces/format";
import { withProgress, type SeriesCard } from "./series";
import { hasJobs, whenJobsIdle, type Progress } from "../bridge/jobs";
import {
  currentRootInfo,
  includeOf,
  isWebdavRoot,
  refreshRootInfo,
  storedRoots,
  storeRoots,
} from "../roots/store";
import {
  loadLibraryCache,
  readJson,
  readLibraryCacheSync,
  saveLibraryCache,
  writeJson,
} from "../bridge/storage";

/** A series folder as the back end reports it. */
export interface ScannedSeries {
  id: string;
  title: string;
  path: string;
  chapters: number;
  vols: number;
  volume_archives?: boolean;
  volumeArchives?: boolean;
  volumes_estimated?: boolean;
  volumesEstimated?: boolean;
  chapters_pending?: boolean;
  chaptersPending?: boolean;
  organized_formats?: string[];
  organizedFormats?: string[];
  mtime?: number;
  entries?: number;
}

export interface SeriesRecord extends SeriesCard {
  title: string;
  author: string;
  genre: string;
  kanji: string;
  bg: string;
  vols: number;
  chapters: number;
  volumeArchives: boolean;
  volumesEstimated: boolean;
  chaptersPending: boolean;
  organizedFormats: string[];
  read: number;
  status: string;
  path: string;
  mtime: number;
  entries: number;
  rootPath: string;
  offline: boolean;
}

export type ScanProgress = Progress & { root?: string };
export type OnScanProgress = (p: ScanProgress) => void;

const PALETTE = [
  "#2b3340",
  "#3a2a2c",
  "#233028",
  "#2e2838",
  "#322a1e",
  "#33271f",
  "#34262e",
  "#25303a",
  "#322a22",
  "#243038",
  "#283324",
  "#322d22",
];

/** The card colour of an id: a 31-multiplier hash over its UTF-16 code units. */
export function cardColour(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return PALETTE[h % PALETTE.length]!;
}

/** The first CJK or half-width kana character of the title, else its first letter in upper case. */
export function kanjiOf(title: string): string {
  for (const ch of title) {
    const c = ch.codePointAt(0)!;
    if ((c >= 0x3000 && c <= 0x9fff) || (c >= 0xff66 && c <= 0xff9f)) return ch;
  }
  const first = [...title].find((ch) => ch.trim() !== "");
  return first ? first.toUpperCase() : "?";
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function toRecord(s: ScannedSeries, rootPath: string): SeriesRecord {
  const title = s.title ?? "";
  return {
    id: s.id,
    title,
    author: "Local files",
    genre: "Local",
    kanji: kanjiOf(title),
    bg: cardColour(s.id ?? ""),
    vols: num(s.vols),
    chapters: num(s.chapters),
    volumeArchives: !!(s.volume_archives ?? s.volumeArchives),
    volumesEstimated: !!(s.volumes_estimated ?? s.volumesEstimated),
    chaptersPending: !!(s.chapters_pending ?? s.chaptersPending),
    organizedFormats: s.organized_formats ?? s.organizedFormats ?? [],
    read: 0,
    status: "Local",
    path: s.path,
    mtime: num(s.mtime),
    entries: num(s.entries),
    rootPath,
    offline: false,
  };
}

/** The scan status line: empty when done, else the action, the count and the label. */
export function scanStatusText(p: ScanProgress | null | undefined): string {
  if (!p || p.done >= p.total) return "";
  const action =
    p.phase === "chapters"
      ? "Reading chapters"
      : p.phase === "find"
        ? "Finding series"
        : `Scanning ${p.root ? (p.root.split(/[/\\]/).filter(Boolean).pop() ?? p.root) : ""}`;
  return `${action} — ${p.done}/${p.total}${p.label ? ` · ${p.label}` : ""}`;
}

// ---------------------------------------------------------------------------------------------
// Empty-folder memory: folders that held no chapters, by their stat at the time.

const EMPTY_KEY = "kavrel.library.empty";
type Stat = { mtime: number; entries: number };
const readEmpty = (): Record<string, Stat> => readJson<Record<string, Stat>>(EMPTY_KEY, {}, "object");

// ---------------------------------------------------------------------------------------------
// Scan state

export interface ScanOptions {
  force?: boolean;
  onPartial?: (list: SeriesRecord[]) => void;
}

interface ScanArgs extends ScanOptions {
  roots?: string[];
  onProgress?: OnScanProgress;
}

interface FollowUp {
  args: ScanArgs;
  dropped: boolean;
  result: Promise<SeriesRecord[]>;
}

let running: Promise<SeriesRecord[]> | null = null;
let followUp: FollowUp | null = null;
let stopFlag = false;
let stoppedFlag = false;
let statusHandler: (text: string) => void = () => {};
let readErrorsHandler: (errors: Record<string, string>) => void = () => {};

export const isScanning = () => running !== null;
export const lastScanWasStopped = () => stoppedFlag;

/** Where "Stopping…" goes (the roots logic's status line). */
export function setScanStatusHandler(handler: (text: string) => void): void {
  statusHandler = handler;
}

/** Scans the roots and yields the ordered series list; requests during a scan are coalesced. */
export function runLibraryScan(
  roots?: string[],
  onProgress?: OnScanProgress,
  options: ScanOptions = {},
): Promise<SeriesRecord[]> {
  const args: ScanArgs = { ...options, ...(roots ? { roots } : {}), ...(onProgress ? { onProgress } : {}) };
  if (!running) return start(args);
  if (followUp) {
    followUp.args = { ...args, force: !!(args.force || followUp.args.force) };
    return followUp.result;
  }
  const settled = running.then(
    (r) => r,
    () => null,
  );
  const next: FollowUp = {
    args,
    dropped: false,
    result: settled.then(async (previous) => {
      followUp = null;
      if (next.dropped) return previous ?? (await loadLibraryCache<SeriesRecord>()) ?? [];
      return start(next.args);
    }),
  };
  followUp = next;
  return next.result;
}

function start(args: ScanArgs): Promise<SeriesRecord[]> {
  const scan = scanOnce(args);
  running = scan;
  const clear = () => {
    if (running === scan) running = null;
  };
  scan.then(clear, clear);
  return scan;
}

async function scanOnce(args: ScanArgs): Promise<SeriesRecord[]> {
  if (!inDesktop()) return [];
  stopFlag = false;
  stoppedFlag = false;
  await libraryScanBegin();
  try {
    return await scanBody(args);
  } finally {
    stoppedFlag = stopFlag;
    stopFlag = false;
  }
}

/** Where each scan reports the roots it could not read, with the reason (the roots logic's state). */
export function setReadErrorsHandler(handler: (errors: Record<string, string>) => void): void {
  readErrorsHandler = handler;
}

/** Stops the running scan; what it found so far is kept. */
export function stopScan(): void {
  if (!running) return;
  statusHandler("Stopping…");
  stopFlag = true;
  if (followUp) followUp.dropped = true;
  void libraryScanStop();
}

const underRoot = (s: SeriesRecord, root: string) =>
  s.rootPath === root || (!!s.path && (s.path.startsWith(root + "/") || s.path.startsWith(root + "\\")));

const folderName = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? path;

const passes = (s: SeriesRecord, include: string[] | null) =>
  include === null || include.includes(folderName(s.path));

async function scanBody({ roots, onProgress, force = false, onPartial }: ScanArgs): Promise<SeriesRecord[]> {
  const rootList = (roots ?? storedRoots()).filter((r) => r !== "");
  const cache = (await loadLibraryCache<SeriesRecord>()) ?? [];
  const cached = new Map(cache.filter((c) => c && c.path).map((c) => [c.path, c]));
  const empty = force ? {} : readEmpty();
  await refreshRootInfo(rootList);
  const info = currentRootInfo();

  const result = new Map<string, SeriesRecord>();
  const stats = new Map<string, SeriesStat>();
  const work = new Map<string, string[]>();

  const keepCached = (root: string, markOffline: boolean) => {
    const include = includeOf(root);
    for (const s of cache)
      if (s?.path && underRoot(s, root) && passes(s, include) && !result.has(s.path))
        result.set(s.path, markOffline ? { ...s, offline: true } : s);
  };

  const readErrors: Record<string, string> = {};
  for (const root of rootList) {
    if (stopFlag) break;
    const include = includeOf(root);
    let list: SeriesStat[] | null = null;
    if (info[root]?.online !== false)
      list = await scanLibraryStat(root, include).catch((e: unknown) => {
        readErrors[root] = e instanceof Error ? e.message : String(e);
        return null;
      });
    if (!list) {
      keepCached(root, true);
      continue;
    }
    for (const st of list) {
      stats.set(st.path, st);
      const present = result.get(st.path);
      if (present && !present.offline) continue;
      const old = cached.get(st.path);
      if (old) result.set(st.path, { ...old, rootPath: root, offline: false });
      const remembered = empty[st.path];
      const unchanged = old
        ? old.mtime === st.mtime && old.entries === st.entries
        : !!remembered && remembered.mtime === st.mtime && remembered.entries === st.entries;
      if (force || !unchanged) {
        work.set(root, [...(work.get(root) ?? []), st.path]);
        delete empty[st.path];
      }
    }
  }
  if (stopFlag) for (const root of rootList) keepCached(root, false);
  else readErrorsHandler(readErrors);

  const usedIds = () => new Set([...result.values()].map((s) => s.id));
  const merge = (items: readonly ScannedSeries[] | null | undefined, root: string) => {
    for (const item of items ?? []) {
      if (!item?.path) continue;
      // A fresh record's read count is no news: the old one (and the progress merge) stands.
      const fresh: Partial<SeriesRecord> & SeriesCard = toRecord(item, root);
      delete fresh.read;
      const old = result.get(item.path) ?? cached.get(item.path);
      if (old) {
        result.set(item.path, {
          ...old,
          ...fresh,
          id: old.id,
          bg: old.bg,
          rootPath: root,
          offline: false,
        } as SeriesRecord);
        continue;
      }
      const ids = usedIds();
      let id = fresh.id;
      for (let n = 2; ids.has(id); n++) id = `${fresh.id}-${n}`;
      result.set(item.path, { ...(fresh as SeriesRecord), id, read: 0 });
    }
  };

  const rootIndex = new Map(rootList.map((r, i) => [r, i]));
  const ordered = (): SeriesRecord[] =>
    withProgress(
      [...result.values()].sort(
        (a, b) =>
          (rootIndex.get(a.rootPath) ?? rootList.length) - (rootIndex.get(b.rootPath) ?? rootList.length) ||
          compareText(a.title.toLowerCase(), b.title.toLowerCase()),
      ),
    );
  const pendingGroups = () => {
    const groups = new Map<string, string[]>();
    for (const s of result.values()) {
      const root = s.rootPath || rootList[0] || "";
      if (!s.chaptersPending || !s.path || s.offline || isWebdavRoot(root)) continue;
      groups.set(root, [...(groups.get(root) ?? []), s.path]);
    }
    return groups;
  };

  if (work.size === 0 && pendingGroups().size === 0) {
    onProgress?.({ done: 1, total: 1, label: "" });
    storeRoots(rootList);
    const list = ordered();
    await saveLibraryCache(list);
    return list;
  }

  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let lastFlush = 0;
  let lastSave = Date.now();
  const flush = () => {
    flushTimer = null;
    lastFlush = Date.now();
    const list = ordered();
    onPartial?.(list);
    if (Date.now() - lastSave > 3000) {
      lastSave = Date.now();
      void saveLibraryCache(list);
    }
  };
  const scheduleFlush = () => {
    if (flushTimer === null) flushTimer = setTimeout(flush, Math.max(0, 400 - (Date.now() - lastFlush)));
  };
  const cancelFlush = () => {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
  };
  let phase = "find";
  const stops = [
    await listen<{ root: string; items: ScannedSeries[] }>("scan:batch", (b) => {
      merge(b?.items, b?.root ?? "");
      scheduleFlush();
    }),
  ];
  if (onProgress) stops.push(await listen<ScanProgress>("scan:progress", (p) => onProgress({ ...p, phase })));

  try {
    // Fast pass: no archive is opened.
    const failed = new Set<string>();
    for (const [root, paths] of work) {
      if (stopFlag) break;
      let got: ScannedSeries[];
      try {
        got = await scanSeriesPathsShallow<ScannedSeries>(root, paths);
      } catch {
        failed.add(root);
        continue;
      }
      merge(got, root);
      if (stopFlag) break;
      const returned = new Set((got ?? []).map((g) => g?.path));
      for (const p of paths) if (!returned.has(p)) result.delete(p);
    }
    if (!stopFlag) {
      // A root whose pass failed says nothing about its folders: only answered paths count.
      for (const [root, paths] of work) {
        if (failed.has(root)) continue;
        for (const p of paths) {
          const st = stats.get(p);
          if (!result.has(p) && st) empty[p] = { mtime: st.mtime, entries: st.entries };
        }
      }
      for (const p of Object.keys(empty)) if (!stats.has(p)) delete empty[p];
      writeJson(EMPTY_KEY, empty);
    }
    cancelFlush();
    storeRoots(rootList);
    const list = ordered();
    onPartial?.(list);
    await saveLibraryCache(list);

    // Full pass for the series whose chapters need their archives opened.
    phase = "chapters";
    for (const [root, paths] of pendingGroups()) {
      if (stopFlag) break;
      try {
        merge(await scanSeriesPaths<ScannedSeries>(root, paths), root);
        scheduleFlush();
      } catch {
        // the other groups go on
      }
    }
  } finally {
    cancelFlush();
    for (const stop of stops) stop();
  }
  storeRoots(rootList);
  const list = ordered();
  await saveLibraryCache(list);
  return list;
}

// ---------------------------------------------------------------------------------------------
// One series

/** The root a series folder lies under (the longest matching root). */
export function rootOfPath(path: string, roots: readonly string[] = storedRoots()): string {
  let best = "";
  for (const r of roots)
    if ((path === r || path.startsWith(r + "/") || path.startsWith(r + "\\")) && r.length > best.length)
      best = r;
  return best;
}

/** Reads one series folder again and updates the cache; null when it holds no chapters. */
export async function rescanSeries(path: string): Promise<SeriesRecord | null> {
  const scanned = await scanSeries<ScannedSeries>(path);
  if (!scanned) return null;
  const cache = (await loadLibraryCache<SeriesRecord>()) ?? readLibraryCacheSync<SeriesRecord>() ?? [];
  const old = cache.find((c) => c?.path === path);
  const fresh = toRecord(scanned, old?.rootPath || rootOfPath(path));
  const record = withProgress([old ? { ...old, ...fresh, id: old.id, bg: old.bg } : fresh])[0]!;
  const next = old ? cache.map((c) => (c === old ? record : c)) : [...cache, record];
  await saveLibraryCache(next).catch(() => {});
  return record;
}

// ---------------------------------------------------------------------------------------------
// The watcher's re-scan

export interface WatcherTarget {
  /** Receives the re-scanned list (it replaces the series list). */
  replace(list: SeriesRecord[]): void;
}

let watcherBusy = false;
let deferral: (() => void) | null = null;

/** Re-scans the stored roots for the watcher or a network root coming back. */
export async function watcherRescan(target: WatcherTarget): Promise<void> {
  if (!inDesktop() || storedRoots().length === 0 || watcherBusy) return;
  if (hasJobs()) {
    // Library work is running; its own changes are read once the queue drains.
    deferral ??= whenJobsIdle(() => {
      deferral = null;
      void watcherRescan(target);
    });
    return;
  }
  watcherBusy = true;
  try {
    target.replace(await runLibraryScan(storedRoots()));
  } catch {
    // the list stays as it was
  } finally {
    watcherBusy = false;
  }
}

/** Re-scans 500 ms after the last "library:changed"; yields the operation that stops. */
export function watchLibraryChanges(target: WatcherTarget): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stop: (() => void) | null = null;
  let live = true;
  void listen("library:changed", () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void watcherRescan(target);
    }, 500);
  }).then((s) => (live ? (stop = s) : s()));
  return () => {
    live = false;
    if (timer) clearTimeout(timer);
    stop?.();
  };
}

export function resetScanForTests(): void {
  running = null;
  followUp = null;
  stopFlag = false;
  stoppedFlag = false;
  watcherBusy = false;
  deferral?.();
  deferral = null;
}
