// The download queue: every series download is an item here, run one at a time through the back
// end's series download, spaced, retried, counted and kept across restarts.
import { logDownload } from "../account/sync";
import { libraryBytes } from "../bridge/commands";
import { countOf } from "../pieces/format";
import { normalizeCover } from "../catalog/match";
import { serviceOrigin } from "../bridge/deployment";
import { setKeepAwakeReason } from "../bridge/jobs";
import { volumeSources, type VolumePick } from "../sources/matching";
import { logActivity } from "../notify/activity";
import { notify } from "../notify/notify";
import { DEFAULT_TEMPLATE } from "../model/organize";
import { joinTail, withPlanOverride, type PlanSeries } from "../plan/plan";
import { readFlagOff, readJson, readText, writeJson } from "../bridge/storage";
import {
  cancelSeriesDownload,
  downloadSeries,
  resolveVolumeCovers,
  type DownloadEvent,
  type DownloadRequest,
  type DownloadResult,
} from "../sources/suwayomi";
import type { PlanVolume } from "../bridge/toolCommands";
import { addUsage, ensureUsage } from "./usage";

export const QUEUE_KEY = "kavrel.downloads.queue";
export const SPACING_KEY = "kavrel.downloads.spacingSec";
export const AUTO_RETRY_KEY = "kavrel.downloads.autoRetry";
export const FINISHED_KEPT = 100;
export const LIVE_INTERVAL_MS = 250;
/** How long item changes gather before the list is stored. */
export const STORE_DELAY_MS = 400;

export type DownloadStatus = "queued" | "active" | "paused" | "done" | "error" | "cancelled";
export const UNFINISHED: readonly DownloadStatus[] = ["queued", "active", "paused"];
export const isUnfinished = (s: DownloadStatus) => UNFINISHED.includes(s);

/** A catalogue series as a download asks for it. */
export interface DownloadSeriesRecord extends PlanSeries {
  title?: string;
  volumePlan?: PlanVolume[];
  planTail?: number[];
  vols?: number;
  coverImage?: string;
}

export interface LiveProgress {
  phase: string;
  done: number;
  total: number;
  label: string;
  bytes_per_sec?: number;
}

export interface QueueItem {
  id: string;
  title: string;
  matchTitle: string;
  cover: string;
  series: DownloadSeriesRecord | null;
  mangaId: number;
  libraryRoot: string;
  seriesName: string | null;
  format: string;
  nameTemplate: string | null;
  plan: PlanVolume[] | null;
  deleteLoose: boolean;
  chaptersFolder: boolean;
  volumesInRoot: boolean;
  vols: number;
  status: DownloadStatus;
  progress: LiveProgress | null;
  result: (Partial<DownloadResult> & { series_path?: string; partial_paths?: string[] }) | null;
  error: string;
  raw: boolean;
  chapterPull: boolean;
  force: boolean;
  addedAt: number;
  finishedAt: number;
  attempts: number;
  retryAt: number;
  bytes: number;
  coversMissing: number;
  skippedPages: string[];
}

export interface EnqueueRequest {
  series?: DownloadSeriesRecord | null;
  mangaId: number;
  matchTitle?: string;
  seriesTitle?: string;
  cover?: string;
  libraryRoot: string;
  seriesName?: string | null;
  format?: string;
  nameTemplate?: string | null;
  plan?: PlanVolume[] | null;
  deleteLoose?: boolean;
  chaptersFolder?: boolean;
  volumesInRoot?: boolean;
  raw?: boolean;
  force?: boolean;
}

/** What the queue reaches outside itself; tests hand in their own. */
export interface QueueDeps {
  download(request: DownloadRequest, onEvent: (e: DownloadEvent) => void): Promise<DownloadResult | null>;
  cancel(): Promise<unknown>;
  fileBytes(path: string): Promise<number>;
  logDownload(entry: Record<string, unknown>): Promise<unknown>;
  notify(kind: "downloadDone" | "downloadFailed", message: { title: string; body: string }): unknown;
  activity(type: string, fields: Record<string, unknown>): unknown;
  keepAwake(on: boolean): void;
  volumeCovers(title: string, volCount: number, vols: number[]): Promise<[number, string][]>;
}

export const realDeps: QueueDeps = {
  download: (request, onEvent) => downloadSeries(request, onEvent),
  cancel: () => cancelSeriesDownload(),
  fileBytes: (path) => libraryBytes(path),
  logDownload: (entry) => logDownload(entry),
  notify: (kind, message) => notify(kind, message),
  activity: (type, fields) => logActivity(type, fields),
  keepAwake: (on) => setKeepAwakeReason("downloads", on),
  volumeCovers: (title, count, vols) => resolveVolumeCovers(title, count, vols),
};

// ---------------------------------------------------------------------------------------------
// Covers

const MANGADEX_UPLOADS = "uploads.mangadex.org";

/** A MangaDex upload goes through the maker's cover proxy; other addresses stay. */
export function proxiedCover(address: string | null | undefined): string {
  const a = String(address ?? "");
  if (!a) return "";
  let host: string;
  try {
    host = new URL(a).hostname;
  } catch {
    return a;
  }
  if (host !== MANGADEX_UPLOADS) return a;
  return normalizeCover(`${serviceOrigin()}/api/covers/image?url=${encodeURIComponent(a)}`);
}

/** The cover of the lowest planned volume (else the lowest listed), else the first pair. */
export function chosenCover(pairs: readonly [number, string][], plan: readonly PlanVolume[] | null): string {
  const list = pairs.filter((p) => Array.isArray(p) && p[1]);
  if (list.length === 0) return "";
  const wanted = plan && plan.length > 0 ? plan.map((v) => Number(v.n)) : list.map((p) => Number(p[0]));
  const lowest = Math.min(...wanted.filter(Number.isFinite));
  const pick = list.find((p) => Number(p[0]) === lowest) ?? list[0]!;
  return proxiedCover(normalizeCover(pick[1]));
}

// ---------------------------------------------------------------------------------------------
// The volume-source split

const two = (n: number) => String(n).padStart(2, "0");

/** "Vol. 03–07" for a run of more than two, else "Vol. 04, 05". */
export function volumesLabel(numbers: readonly number[]): string {
  const sorted = [...numbers].sort((a, b) => a - b);
  const run = sorted.length > 2 && sorted.every((n, i) => i === 0 || n === sorted[i - 1]! + 1);
  return run
    ? `Vol. ${two(sorted[0]!)}–${two(sorted[sorted.length - 1]!)}`
    : `Vol. ${sorted.map(two).join(", ")}`;
}

/** The requests one enqueue becomes: the rest of the volumes, then one per picked other source. */
export function splitRequest(request: EnqueueRequest): EnqueueRequest[] {
  if (request.raw || !request.series) return [request];
  let series = withPlanOverride(request.series);
  let seriesPlan = Array.isArray(series.volumePlan) ? series.volumePlan : [];
  if (Array.isArray(series.planTail) && series.planTail.length > 0) {
    seriesPlan = joinTail(seriesPlan, series.planTail);
    series = { ...series, volumePlan: seriesPlan };
  }
  const byNumber = new Map(seriesPlan.map((v) => [Number(v.n), v]));
  const plan: PlanVolume[] = request.plan
    ? request.plan.map((v) => byNumber.get(Number(v.n)) ?? v)
    : seriesPlan.map((v) => ({ ...v }));
  const picks = volumeSources(series.catalogId ?? series.id);
  const groups = new Map<number, { pick: VolumePick; volumes: PlanVolume[] }>();
  const rest: PlanVolume[] = [];
  for (const v of plan) {
    const pick = picks[String(v.n)];
    if (pick && Number.isFinite(Number(pick.mangaId)) && Number(pick.mangaId) !== Number(request.mangaId)) {
      const id = Number(pick.mangaId);
      const g = groups.get(id) ?? { pick, volumes: [] };
      g.volumes.push(v);
      groups.set(id, g);
    } else rest.push(v);
  }
  const keepNull = !request.plan && groups.size === 0;
  if (groups.size === 0) return [{ ...request, series, plan: keepNull && plan.length === 0 ? null : plan }];
  const out: EnqueueRequest[] = [];
  if (rest.length > 0) out.push({ ...request, series, plan: rest });
  const seriesTitle = request.seriesTitle || series.title || "Series";
  for (const [mangaId, g] of groups) {
    const from = g.pick.sourceName ? ` from ${g.pick.sourceName}` : "";
    out.push({
      ...request,
      series,
      plan: g.volumes,
      mangaId,
      matchTitle: g.pick.matchTitle || request.matchTitle,
      seriesTitle: `${series.title || seriesTitle} · ${volumesLabel(g.volumes.map((v) => Number(v.n)))}${from}`,
    });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Stored list

/** What is kept: every unfinished item and the last 100 finished, in list order, without progress. */
export function storedItems(items: readonly QueueItem[]): QueueItem[] {
  const finished = items.filter((i) => !isUnfinished(i.status));
  const keep = new Set(finished.slice(-FINISHED_KEPT));
  return items.filter((i) => isUnfinished(i.status) || keep.has(i)).map((i) => ({ ...i, progress: null }));
}

export function loadStoredItems(): QueueItem[] {
  const list = readJson<unknown[]>(QUEUE_KEY, [], "array");
  return list
    .filter((i): i is QueueItem => !!i && typeof i === "object" && typeof (i as QueueItem).id === "string")
    .map((i) => ({
      ...i,
      cover: proxiedCover(i.cover),
      status: i.status === "active" ? "queued" : i.status,
      progress: null,
      skippedPages: Array.isArray(i.skippedPages) ? i.skippedPages : [],
    }));
}

export function spacingSeconds(): number {
  const n = Number(readText(SPACING_KEY));
  return Number.isInteger(n) && n >= 0 ? n : 0;
}

// ---------------------------------------------------------------------------------------------
// The queue

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e ?? ""));
const NOT_IN_APP = "Downloads work in the Kavrel app.";

export class DownloadQueue {
  items: QueueItem[] = [];
  nextStartAt = 0;
  onImported: (result: DownloadResult) => void = () => {};

  private counter = 0;
  private running = false;
  private pausing: string | null = null;
  private lastEnd = 0;
  private spacingTimer: ReturnType<typeof setTimeout> | null = null;
  private retryTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private storeTimer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private live = new Map<string, LiveProgress>();
  private liveListeners = new Set<() => void>();
  private liveAt = 0;
  private liveTimer: ReturnType<typeof setTimeout> | null = null;
  private awake = false;

  constructor(
    private deps: QueueDeps = realDeps,
    load = true,
  ) {
    if (load) {
      this.items = loadStoredItems();
      ensureUsage(this.items);
    }
    this.changed(false);
  }

  get pending(): number {
    return this.items.filter((i) => i.status === "queued" || i.status === "active").length;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  // --- live progress -------------------------------------------------------------------------

  liveProgress = (id: string): LiveProgress | null => this.live.get(id) ?? null;

  subscribeLiveProgress = (callback: () => void): (() => void) => {
    this.liveListeners.add(callback);
    return () => void this.liveListeners.delete(callback);
  };

  private setLive(id: string, p: LiveProgress | null): void {
    if (p) this.live.set(id, p);
    else this.live.delete(id);
    if (this.liveTimer) return;
    const wait = this.liveAt + LIVE_INTERVAL_MS - Date.now();
    if (wait <= 0) return this.noticeLive();
    this.liveTimer = setTimeout(() => this.noticeLive(), wait);
  }

  private noticeLive(): void {
    this.liveTimer = null;
    this.liveAt = Date.now();
    for (const l of this.liveListeners) l();
  }

  // --- changes -------------------------------------------------------------------------------

  /** Every change of the items: stored soon, listeners told, keep-awake followed, runner re-run. */
  private changed(store = true): void {
    if (store) this.scheduleStore();
    const wantAwake = this.pending > 0;
    if (wantAwake !== this.awake) {
      this.awake = wantAwake;
      this.deps.keepAwake(wantAwake);
    }
    for (const l of this.listeners) l();
    this.evaluate();
  }

  private scheduleStore(): void {
    if (this.storeTimer) return;
    this.storeTimer = setTimeout(() => this.flush(), STORE_DELAY_MS);
  }

  /** Stores the list now (also called when the window goes away). */
  flush(): void {
    if (this.storeTimer) clearTimeout(this.storeTimer);
    this.storeTimer = null;
    writeJson(QUEUE_KEY, storedItems(this.items));
  }

  /** Stores the list only when a change is still waiting, so a window going away never writes
   *  back a list that something else (a reset of local data, another copy) stored meanwhile. */
  flushPending(): void {
    if (this.storeTimer) this.flush();
  }

  private update(id: string, patch: Partial<QueueItem>): void {
    this.items = this.items.map((i) => (i.id === id ? { ...i, ...patch } : i));
    this.changed();
  }

  private item(id: string): QueueItem | undefined {
    return this.items.find((i) => i.id === id);
  }

  // --- enqueue -------------------------------------------------------------------------------

  enqueue(request: EnqueueRequest): string {
    let first = "";
    for (const r of splitRequest(request)) {
      const item = this.newItem(r);
      if (!first) first = item.id;
      this.items = [...this.items, item];
      this.deps.activity("queued", { title: item.title, cover: item.cover });
      this.changed();
      void this.lookUpCovers(item);
    }
    return first;
  }

  private newItem(r: EnqueueRequest): QueueItem {
    const now = Date.now();
    const plan = Array.isArray(r.plan) ? r.plan : null;
    const seriesPlan = Array.isArray(r.series?.volumePlan) ? r.series!.volumePlan! : [];
    return {
      id: `dl_${now}_${this.counter++}`,
      title: r.seriesTitle || r.series?.title || "Series",
      matchTitle: r.matchTitle ?? "",
      cover: proxiedCover(r.cover ?? r.series?.coverImage ?? ""),
      series: r.series ?? null,
      mangaId: Number(r.mangaId),
      libraryRoot: r.libraryRoot,
      seriesName: r.seriesName ?? null,
      format: r.format || "cbz",
      nameTemplate: r.nameTemplate ?? null,
      plan,
      deleteLoose: !!r.deleteLoose,
      chaptersFolder: !!r.chaptersFolder,
      volumesInRoot: !!r.volumesInRoot,
      vols: plan ? plan.length : seriesPlan.length,
      status: "queued",
      progress: null,
      result: null,
      error: "",
      raw: !!r.raw,
      chapterPull: !!r.raw,
      force: !!r.force,
      addedAt: now,
      finishedAt: 0,
      attempts: 0,
      retryAt: 0,
      bytes: 0,
      coversMissing: 0,
      skippedPages: [],
    };
  }

  private async lookUpCovers(item: QueueItem): Promise<void> {
    const title = item.series?.title;
    if (!item.plan || item.plan.length === 0 || !title) return;
    const numbers = item.plan.map((v) => Number(v.n)).filter(Number.isFinite);
    const planLength = item.series?.volumePlan?.length || Math.max(...numbers);
    try {
      const pairs = await this.deps.volumeCovers(title, planLength, numbers);
      const cover = chosenCover(pairs, item.plan);
      if (cover && this.item(item.id)) this.update(item.id, { cover });
    } catch {
      // a cover lookup that fails leaves the item as it is
    }
  }

  // --- runner --------------------------------------------------------------------------------

  private evaluate(): void {
    if (this.running || this.items.some((i) => i.status === "active")) return;
    const now = Date.now();
    const next = this.items.find((i) => i.status === "queued" && !(i.retryAt > now));
    if (!next) {
      this.setNextStart(0);
      return;
    }
    const spacing = spacingSeconds();
    if (spacing > 0 && this.lastEnd > 0) {
      const earliest = this.lastEnd + spacing * 1000;
      if (now < earliest) {
        this.setNextStart(earliest);
        if (this.spacingTimer) clearTimeout(this.spacingTimer);
        this.spacingTimer = setTimeout(
          () => {
            this.spacingTimer = null;
            this.evaluate();
          },
          earliest - now + 40,
        );
        return;
      }
    }
    this.setNextStart(0);
    void this.run(next);
  }

  private setNextStart(at: number): void {
    if (this.nextStartAt === at) return;
    this.nextStartAt = at;
    for (const l of this.listeners) l();
  }

  private async run(start: QueueItem): Promise<void> {
    this.running = true;
    const id = start.id;
    this.update(id, { status: "active", progress: null });
    this.setLive(id, { phase: "download", done: 0, total: 1, label: "Starting…" });
    this.deps.activity("started", { title: start.title, cover: start.cover });
    const item = this.item(id)!;
    const template = item.nameTemplate && item.nameTemplate.trim() ? item.nameTemplate : DEFAULT_TEMPLATE;
    const request: DownloadRequest = {
      mangaId: item.mangaId,
      libraryRoot: item.libraryRoot,
      seriesName: item.seriesName || item.series?.title || item.title,
      plan: item.plan ?? item.series?.volumePlan ?? [],
      format: item.format || "cbz",
      nameTemplate: template,
      deleteLoose: item.deleteLoose,
      raw: item.chapterPull,
      chaptersFolder: item.chaptersFolder,
      volumesInRoot: item.volumesInRoot,
      force: item.force,
    };
    try {
      const result = await this.deps.download(request, (e) => this.onEvent(id, e));
      if (!result) throw new Error(NOT_IN_APP);
      addUsage(result.bytes_downloaded ?? 0);
      if (result.cancelled) this.cancelled(id, result);
      else await this.succeeded(id, result);
    } catch (e) {
      this.failed(id, messageOf(e));
    } finally {
      this.running = false;
      this.lastEnd = Date.now();
      this.changed(false);
    }
  }

  private onEvent(id: string, e: DownloadEvent): void {
    if (e.phase === "covers") {
      const cover = chosenCover(
        (e as { covers: [number, string][] }).covers ?? [],
        this.item(id)?.plan ?? null,
      );
      if (cover) this.update(id, { cover });
      return;
    }
    const p = e as Record<string, unknown>;
    this.setLive(id, {
      phase: String(p.phase ?? ""),
      done: Number(p.done) || 0,
      total: Number(p.total) || 0,
      label: String(p.label ?? ""),
      bytes_per_sec: Number(p.bytes_per_sec) || 0,
    });
  }

  private cancelled(id: string, result: DownloadResult): void {
    if (this.pausing === id) {
      this.pausing = null;
      this.update(id, { status: "paused" });
      return;
    }
    this.setLive(id, null);
    const item = this.item(id)!;
    this.update(id, {
      status: "cancelled",
      finishedAt: Date.now(),
      result: { series_path: result.series_path, partial_paths: result.partial_paths ?? [] },
    });
    this.deps.activity("cancelled", { title: item.title, cover: item.cover });
  }

  private async succeeded(id: string, result: DownloadResult): Promise<void> {
    const before = this.item(id)!;
    const cover = chosenCover(result.volume_covers ?? [], before.plan) || before.cover;
    const volumes = Array.isArray(result.volumes) ? result.volumes : [];
    const a = volumes.length;
    const covers = (result.volume_covers ?? []).length;
    const coversMissing = before.format === "cbz" && !before.chapterPull ? Math.max(0, a - covers) : 0;
    const skipped = Array.isArray(result.skipped_pages)
      ? (result.skipped_pages as unknown[]).map(String)
      : [];
    this.setLive(id, null);
    this.update(id, {
      status: "done",
      result,
      cover,
      raw: before.chapterPull,
      coversMissing,
      skippedPages: skipped,
      finishedAt: Date.now(),
    });
    this.deps.activity("finished", {
      title: before.title,
      cover,
      chapters: result.chapters_downloaded,
      volumes: a,
      raw: before.chapterPull,
      coversMissing,
      skippedPages: skipped.length,
    });
    let body = a === 0 ? "Download complete" : `${countOf(a, "volume")} ready`;
    if (coversMissing > 0) body += ` · ${coversMissing} without a cover`;
    if (skipped.length > 0) body += ` · ${countOf(skipped.length, "page")} unavailable on the source`;
    void this.deps.notify("downloadDone", { title: before.title, body });
    const sizes = await Promise.all(
      volumes.map((v) => (v.file ? this.deps.fileBytes(v.file).catch(() => 0) : Promise.resolve(0))),
    );
    const bytes = sizes.reduce((s, n) => s + (Number(n) || 0), 0);
    if (bytes > 0 && this.item(id)) this.update(id, { bytes });
    void Promise.resolve(
      this.deps.logDownload({
        id,
        title: before.title,
        cover,
        volumes: a,
        chapters: result.chapters_downloaded,
        at: Date.now(),
        raw: before.chapterPull,
      }),
    ).catch(() => {});
    try {
      this.onImported(result);
    } catch {
      // the rescan reports its own failures
    }
  }

  private failed(id: string, message: string): void {
    this.setLive(id, null);
    const item = this.item(id);
    if (!item) return;
    const attempts = item.attempts + 1;
    if (readFlagOff(AUTO_RETRY_KEY) && attempts < 3) {
      const retryAt = Date.now() + 4000 * attempts;
      this.update(id, { status: "queued", attempts, retryAt, error: "", progress: null });
      this.deps.activity("failed", {
        title: item.title,
        cover: item.cover,
        error: `${message} — retrying (${attempts}/2)`,
      });
      const t = setTimeout(
        () => {
          this.retryTimers.delete(id);
          this.evaluate();
        },
        retryAt - Date.now() + 60,
      );
      this.retryTimers.set(id, t);
      return;
    }
    this.update(id, { status: "error", error: message, attempts, finishedAt: Date.now() });
    this.deps.activity("failed", { title: item.title, cover: item.cover, error: message });
    void this.deps.notify("downloadFailed", { title: item.title, body: message.slice(0, 140) });
  }

  // --- operations ----------------------------------------------------------------------------

  remove(id: string): void {
    const item = this.item(id);
    if (!item || item.status === "active") return;
    this.items = this.items.filter((i) => i.id !== id);
    this.setLive(id, null);
    this.changed();
  }

  /** Removes several rows at once (after their files were deleted, or when they have none). */
  removeMany(ids: readonly string[]): void {
    const set = new Set(ids);
    const before = this.items.length;
    this.items = this.items.filter((i) => i.status === "active" || !set.has(i.id));
    if (this.items.length !== before) this.changed();
  }

  clearFinished(): void {
    this.items = this.items.filter((i) => isUnfinished(i.status));
    this.changed();
  }

  retry(id: string): void {
    const item = this.item(id);
    if (!item || (item.status !== "error" && item.status !== "cancelled")) return;
    this.update(id, { status: "queued", error: "", progress: null, attempts: 0, retryAt: 0 });
  }

  cancelActive(): void {
    if (this.items.some((i) => i.status === "active")) void this.deps.cancel();
  }

  pause(id: string): void {
    const item = this.item(id);
    if (item?.status === "active") {
      this.pausing = id;
      void this.deps.cancel();
    } else if (item?.status === "queued") this.update(id, { status: "paused" });
  }

  resume(id: string): void {
    if (this.item(id)?.status === "paused") this.update(id, { status: "queued", error: "" });
  }

  /** Stops the timers (tests, and a frame that goes away). */
  dispose(): void {
    for (const t of [this.spacingTimer, this.liveTimer, ...this.retryTimers.values()]) if (t) clearTimeout(t);
    this.flushPending();
    this.retryTimers.clear();
    if (this.awake) this.deps.keepAwake(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers of the views

/** The deletable paths of a finished item; a loose-chapter download has none of its own. */
export function deletionPaths(item: QueueItem): string[] {
  const result = item.result ?? {};
  if (item.status === "cancelled") return [...(result.partial_paths ?? [])];
  // Loose chapters write no volume files; falling back to the series folder would trash it all.
  if (item.chapterPull || item.raw) return [];
  const files = (result.volumes ?? []).map((v) => v.file).filter((f): f is string => !!f);
  const folder = result.series_path ? [result.series_path] : [];
  if (item.plan && item.plan.length > 0) return files.length > 0 ? files : folder;
  return folder.length > 0 ? folder : files;
}

/** Whether the row offers a delete button. */
export function canDelete(item: QueueItem): boolean {
  if (item.status === "cancelled") return (item.result?.partial_paths ?? []).length > 0;
  return item.status === "done" && deletionPaths(item).length > 0;
}
