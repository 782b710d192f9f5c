// The frame's download requests: every view that wants a download asks here. The options, the
// source pick, the library folder and the messages are added in one place.
import type { ReactNode } from "react";

import { inDesktop } from "../bridge/bridge";
import { titleKey } from "../catalog/match";
import type { PlanVolume } from "../bridge/toolCommands";
import type { ConfirmAnswer, ConfirmExtraApi, ConfirmRequest } from "../pieces/dialogs";
import { errorText, failureLine } from "../pieces/failure";
import { countOf, plural } from "../pieces/format";
import { pickSource, showMoreChaptersHint, type PickedSource } from "../sources/sourceSearch";
import type { MatchSeries } from "../sources/matching";
import { readFormat, readTemplate, type SingleGateRequest } from "../model/organize";
import { downloadRoot } from "../roots/store";
import {
  fetchChapterPages,
  listSources,
  pingSuwayomi,
  suwayomiFailure,
  type SuwayomiSource,
} from "../sources/suwayomi";
import { push } from "../pieces/toasts";
import { readFlagOff, readFlagOn } from "../bridge/storage";
import type { DownloadQueue, DownloadSeriesRecord, EnqueueRequest, QueueItem } from "./queue";

export const LARGE_DOWNLOAD_TEXT =
  "Suwayomi isn't a mass downloader. Each download hits the source site directly, and sources rate-limit or ban IPs that pull too much at once. Grab what you'll read, spread big series over time, and turn on “Space out downloads” in Settings.";
export const LARGE_VOLUMES = 10;
export const LARGE_BYTES = 1024 ** 3;

export const CONNECT_VOLUMES = "Connect Suwayomi (Plugins) to fetch the missing volumes.";
export const CONNECT_CHAPTERS = "Connect Suwayomi (Plugins) to fetch the missing chapters.";
export const CANT_MAP = "Couldn't map the missing volumes to the catalog plan.";
export const CANT_START = "Couldn't start the download.";

/** Download options read once at start. */
export interface DownloadOptions {
  deleteLoose: boolean;
  chaptersFolder: boolean;
  volumesInRoot: boolean;
}

export function readDownloadOptions(): DownloadOptions {
  return {
    deleteLoose: readFlagOff("kavrel.downloads.deleteLoose"),
    chaptersFolder: readFlagOn("kavrel.downloads.rawChaptersFolder"),
    volumesInRoot: readFlagOff("kavrel.downloads.volumesInRoot"),
  };
}

/** Chooses the source entry of a frame request; the source views put the user's choice here. */
export type SourceChooser = (
  series: MatchSeries,
  options: { compare: boolean },
) => Promise<PickedSource | null>;

/** What the requests need of the frame. */
export interface DownloadsFrame {
  queue(): DownloadQueue;
  /** The catalogue series with this title key (its plan loaded when it can be). */
  catalogSeries(title: string): Promise<DownloadSeriesRecord | null>;
  goDownloads(): void;
  goPlugins(): void;
  /** Opens Discover searching a title. */
  searchDiscover(title: string): void;
  askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer>;
  /** The library series, for Read Together's volume states. */
  library(): { title: string; path?: string }[];
  /** The "Download from" block of the download-all confirmation (the source views fill it). */
  sourcePickerBlock?: (series: DownloadSeriesRecord, api: ConfirmExtraApi) => ReactNode;
  chooseSource?: SourceChooser;
}

interface Library {
  series?: DownloadSeriesRecord | null;
  title?: string;
  [field: string]: unknown;
}

const messageOf = errorText;
// A failure of the source server in the toast's words, the back end's text after "Details:".
const sourceFailure = (e: unknown, fallback: string) =>
  messageOf(e) ? failureLine(suwayomiFailure(e)) : fallback;
const withChapters = (v: PlanVolume) => Array.isArray(v.chapters) && v.chapters.length > 0;
const planOf = (s: DownloadSeriesRecord | null | undefined): PlanVolume[] =>
  (Array.isArray(s?.volumePlan) ? s!.volumePlan! : []).filter(withChapters);

/** The folder's last component and its parent. */
export function splitFolder(path: string): { libraryRoot: string; seriesName: string } {
  const clean = path.replace(/[/\\]+$/, "");
  const at = Math.max(clean.lastIndexOf("/"), clean.lastIndexOf("\\"));
  return at < 0
    ? { libraryRoot: "", seriesName: clean }
    : { libraryRoot: clean.slice(0, at) || "/", seriesName: clean.slice(at + 1) };
}

/** "{x.x} GB", "{x.x} MB" or "{n} KB". */
function sizeText(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

/** The volume number of a label: its last "vol", "volume", "vol." or "v" number. */
export function labelVolume(label: string): number | null {
  const all = [...String(label).matchAll(/(?:^|[^a-z])(?:volume|vol\.?|v)\s*0*(\d+(?:\.\d+)?)/gi)];
  const last = all.at(-1);
  return last ? Number(last[1]) : null;
}

export class DownloadRequests {
  readonly options: DownloadOptions;
  /** The installed sources, read without waking the server. */
  sources: SuwayomiSource[] = [];
  private preparingMissing = false;
  private preparingNext = false;
  private chapterLookup: {
    path: string;
    series: DownloadSeriesRecord;
    match: PickedSource;
    items: MissingChapter[];
  } | null = null;
  private sourceListeners = new Set<() => void>();

  constructor(private frame: DownloadsFrame) {
    this.options = readDownloadOptions();
  }

  private choose(series: MatchSeries, compare: boolean): Promise<PickedSource | null> {
    return (this.frame.chooseSource ?? pickSource)(series, { compare });
  }

  /** Asks the server and the sources; a message toast and null when either fails. */
  private async askSource(
    series: DownloadSeriesRecord,
    connectText: string,
    { openPlugins = true, compare = true } = {},
  ): Promise<PickedSource | null> {
    const ping = await pingSuwayomi();
    if (!ping.connected) {
      push(connectText, { kind: "error" });
      if (openPlugins) this.frame.goPlugins();
      return null;
    }
    const title = series.title || "this series";
    const pick = await this.choose(series, compare);
    if (!pick) {
      push(`Couldn't find “${title}” on your sources.`, { kind: "error" });
      return null;
    }
    showMoreChaptersHint(pick, title);
    return pick;
  }

  private organizerNames() {
    return { format: readFormat(), nameTemplate: readTemplate() };
  }

  // --- operations ----------------------------------------------------------------------------

  enqueueDownload = (request: EnqueueRequest): string => {
    const id = this.frame.queue().enqueue({ ...request, ...this.options });
    const title = request.seriesTitle || request.series?.title || "series";
    push(`Added “${title}” to the download queue.`, {
      kind: "success",
      duration: 4200,
      action: { label: "View", onClick: () => this.frame.goDownloads() },
    });
    return id;
  };

  confirmDownloadAll = async (
    series: DownloadSeriesRecord & { downloadSizeBytes?: number; format?: string },
  ): Promise<false | { manual: true } | { volumes: number[] } | { all: true }> => {
    const format = String(series.format || "cbz").toLowerCase();
    const plan = Array.isArray(series.volumePlan) ? series.volumePlan : [];
    const volumes = plan.length || Number(series.vols) || 0;
    const size =
      Number(series.downloadSizeBytes) || plan.reduce((s, v) => s + (Number(v.sizeBytes) || 0), 0) || 0;
    const summary = [volumes ? countOf(volumes, "volume") : "", size ? `≈ ${sizeText(size)}` : ""]
      .filter(Boolean)
      .join(" · ");
    const large = volumes >= LARGE_VOLUMES || size >= LARGE_BYTES;
    const picker =
      inDesktop() && series.id !== undefined && series.id !== null && this.frame.sourcePickerBlock
        ? (api: ConfirmExtraApi) => this.frame.sourcePickerBlock!(series, api)
        : undefined;
    const answer = await this.frame.askConfirm({
      eyebrow: "Download whole series",
      title: series.title
        ? `Download every volume of ${series.title}?`
        : "Download every volume of this series?",
      body: `${summary ? summary + ". " : ""}All volumes will be downloaded, organized into volumes, and compressed to .${format} in your library.`,
      okLabel: "Download all",
      cancelLabel: "Cancel",
      volumes: plan.map((v) => ({
        n: Number(v.n),
        chapters: v.chapters.map(Number),
        sizeBytes: Number(v.sizeBytes) || 0,
      })),
      extra: picker,
      warning: large
        ? `${LARGE_DOWNLOAD_TEXT} Tip: use “Choose volumes” to grab a few at a time.`
        : undefined,
    });
    if (!answer) return false;
    if (typeof answer === "object") {
      const a = answer as { confirmed?: boolean; manual?: boolean; volumes?: number[] | null };
      if (a.confirmed === false) return false;
      if (a.manual) return { manual: true };
      if (Array.isArray(a.volumes) && a.volumes.length > 0) return { volumes: a.volumes };
    }
    return { all: true };
  };

  downloadMissingVolumes = async (
    series: Library,
    path: string,
    numbers: readonly number[],
  ): Promise<void> => {
    if (this.preparingMissing) return;
    this.preparingMissing = true;
    try {
      const title = String(series.title ?? "");
      const catalog = (await this.frame.catalogSeries(title)) ?? (series as DownloadSeriesRecord);
      const wanted = new Set(numbers.map(Number));
      const plan = planOf(catalog).filter((v) => wanted.has(Number(v.n)));
      if (plan.length === 0 || !path) {
        push(CANT_MAP, { kind: "error" });
        return;
      }
      const pick = await this.askSource(catalog, CONNECT_VOLUMES);
      if (!pick) return;
      const { libraryRoot, seriesName } = splitFolder(path);
      const name = catalog.title || title;
      this.enqueueQuiet({
        series: catalog,
        mangaId: pick.manga.id,
        matchTitle: pick.manga.title,
        seriesTitle: `${name} · ${plan.length} ${plural(plan.length, "vol")}`,
        seriesName,
        libraryRoot,
        ...this.organizerNames(),
        plan,
      });
      this.frame.goDownloads();
    } catch (e) {
      push(sourceFailure(e, CANT_START), { kind: "error" });
    } finally {
      this.preparingMissing = false;
    }
  };

  listMissingChapters = async (
    series: Library,
    path: string,
    owned: readonly number[],
  ): Promise<{ items: MissingChapter[]; source: string } | undefined> => {
    try {
      const title = String(series.title ?? "");
      const catalog = (await this.frame.catalogSeries(title)) ?? (series as DownloadSeriesRecord);
      const pick = await this.askSource(catalog, CONNECT_CHAPTERS);
      if (!pick) return undefined;
      const list = await fetchChapterPages(pick.manga.id);
      const items = missingChapters(
        planOf(catalog),
        list.map((c) => Number(c.number)),
        owned,
      );
      this.chapterLookup = { path, series: catalog, match: pick, items };
      return { items, source: pick.manga.title };
    } catch (e) {
      push(sourceFailure(e, "Couldn't reach your sources."), { kind: "error" });
      return undefined;
    }
  };

  downloadMissingChapters = async (
    series: Library,
    path: string,
    chosen: readonly number[],
  ): Promise<void> => {
    const lookup = this.chapterLookup;
    if (!lookup || lookup.path !== path) {
      push("Couldn't start the download — open the picker again.", { kind: "error" });
      return;
    }
    try {
      const picked = new Set(chosen.map(Number));
      const byVolume = new Map<number, number[]>();
      for (const it of lookup.items)
        if (picked.has(it.n)) byVolume.set(it.vol, [...(byVolume.get(it.vol) ?? []), it.n]);
      const plan = [...byVolume]
        .sort((a, b) => a[0] - b[0])
        .map(([n, chapters]) => ({ n, chapters, count: chapters.length }));
      const count = plan.reduce((s, v) => s + v.count, 0);
      const { libraryRoot, seriesName } = splitFolder(path);
      const name = lookup.series.title || String(series.title ?? "");
      this.enqueueQuiet({
        series: lookup.series,
        mangaId: lookup.match.manga.id,
        matchTitle: lookup.match.manga.title,
        raw: true,
        seriesTitle: `${name} · ${countOf(count, "chapter")}`,
        seriesName,
        libraryRoot,
        ...this.organizerNames(),
        plan,
      });
      this.frame.goDownloads();
    } catch (e) {
      push(sourceFailure(e, CANT_START), { kind: "error" });
    }
  };

  downloadIncompleteVolumes = async (info: SingleGateRequest, { quiet = false } = {}): Promise<boolean> => {
    if (!info?.series || !info.partials?.length || !info.path) return false;
    try {
      const series: DownloadSeriesRecord = {
        ...(info.series as DownloadSeriesRecord),
        volumePlan: (info.series.plan ?? []) as PlanVolume[],
      };
      const title = series.title || info.name || "this series";
      const onDisk = new Set((info.onDisk?.length ? info.onDisk : info.partials).map((c) => Number(c.n)));
      const plan = planOf(series).filter((v) => onDisk.has(Number(v.n)));
      if (plan.length === 0) {
        push(`Couldn't map the missing volumes of “${title}” to the catalog plan.`, { kind: "error" });
        return false;
      }
      const pick = await this.askSource(series, CONNECT_CHAPTERS);
      if (!pick) return false;
      const missing = info.partials.reduce(
        (s, p) => s + (Number(p.missing?.length ?? Number(p.expected) - Number(p.present)) || 0),
        0,
      );
      const { libraryRoot, seriesName } = splitFolder(info.path);
      this.enqueueQuiet({
        series,
        mangaId: pick.manga.id,
        matchTitle: pick.manga.title,
        seriesTitle: `${title} · ${missing} missing ch + organize ${plan.length} ${plural(plan.length, "vol")}`,
        seriesName,
        libraryRoot,
        ...this.organizerNames(),
        plan,
      });
      if (!quiet) this.frame.goDownloads();
      return true;
    } catch (e) {
      push(sourceFailure(e, CANT_START), { kind: "error" });
      return false;
    }
  };

  /** The organizer's gate buttons: one series opens Downloads, the bulk gate queues quietly. */
  downloadIncomplete = async (items: SingleGateRequest[], quiet: boolean): Promise<void> => {
    let queued = 0;
    for (const info of items) if (await this.downloadIncompleteVolumes(info, { quiet })) queued++;
    if (quiet && queued > 0)
      push(`Downloading the missing chapters of ${queued} series — they'll be organized when done.`, {
        kind: "success",
        action: { label: "View", onClick: () => this.frame.goDownloads() },
      });
  };

  get preparingNextVolume(): boolean {
    return this.preparingNext;
  }

  downloadNextVolume = async (series: DownloadSeriesRecord, volume: PlanVolume): Promise<void> => {
    if (this.preparingNext) return;
    this.preparingNext = true;
    const title = series.title || "this series";
    const fallback = () => {
      this.frame.searchDiscover(series.title ?? "");
      push(`Open “${title}” in Discover to download Vol. ${volume.n}.`, { kind: "info" });
    };
    try {
      const ping = await pingSuwayomi();
      const pick = ping.connected ? await this.choose(series, false) : null;
      if (!pick) return fallback();
      this.enqueueQuiet({
        series,
        mangaId: pick.manga.id,
        seriesTitle: `${title} · Vol. ${volume.n}`,
        matchTitle: pick.manga.title,
        libraryRoot: downloadRoot(),
        ...this.organizerNames(),
        plan: [volume],
      });
    } catch {
      fallback();
    } finally {
      this.preparingNext = false;
    }
  };

  requestedVolume = async (request: { series: string; label?: string }): Promise<string> => {
    if (!inDesktop()) return "Downloads work in the Kavrel app.";
    const catalog = await this.frame.catalogSeries(request.series);
    if (!catalog) return `“${request.series}” isn't in the Kavrel catalog. Ask the host to send it.`;
    const n = labelVolume(request.label ?? "");
    const volume = n === null ? undefined : planOf(catalog).find((v) => Number(v.n) === n);
    if (!volume)
      return `Couldn't tell which volume “${request.label || request.series}” is. Get it from Discover.`;
    const state = volumeState(
      this.frame.queue().items,
      catalog.title ?? request.series,
      Number(volume.n),
      [],
    );
    if (state.state === "downloading") return "";
    const ping = await pingSuwayomi();
    if (!ping.connected) return "Connect Suwayomi (Plugins) to download.";
    const pick = await this.choose(catalog, false);
    const title = catalog.title || request.series;
    if (!pick) return `Couldn't find “${title}” on your sources.`;
    this.enqueueQuiet({
      series: catalog,
      mangaId: pick.manga.id,
      matchTitle: pick.manga.title,
      seriesTitle: `${title} · Vol. ${volume.n}`,
      libraryRoot: downloadRoot(),
      ...this.organizerNames(),
      plan: [volume],
    });
    return "";
  };

  /** Read Together's view of a volume: downloading (with progress), ready or missing. */
  volumeStatus = (seriesTitle: string, volume: number | null) =>
    volumeState(this.frame.queue().items, seriesTitle, volume, this.frame.library(), (id) =>
      this.frame.queue().liveProgress(id),
    );

  /** Queued without the toast: the caller opens Downloads or shows its own state. */
  private enqueueQuiet(request: EnqueueRequest): string {
    return this.frame.queue().enqueue({ ...request, ...this.options });
  }

  // --- sources -------------------------------------------------------------------------------

  async refreshSources(): Promise<void> {
    this.sources = await listSourcesQuiet();
    for (const l of this.sourceListeners) l();
  }

  subscribeSources = (listener: () => void): (() => void) => {
    this.sourceListeners.add(listener);
    return () => void this.sourceListeners.delete(listener);
  };
}

/** The source list without waking the server; failures give an empty list. */
export async function listSourcesQuiet(): Promise<SuwayomiSource[]> {
  if (!(await pingSuwayomi(undefined, { wake: false })).connected) return [];
  return listSources().catch((): SuwayomiSource[] => []);
}

// ---------------------------------------------------------------------------------------------
// Rules the views share

export interface MissingChapter {
  n: number;
  vol: number;
  planned: boolean;
}

/** The source's chapters the disk lacks, each with its plan volume (else the one after the plan). */
export function missingChapters(
  plan: readonly PlanVolume[],
  sourceChapters: readonly number[],
  owned: readonly number[],
): MissingChapter[] {
  const volumeOf = new Map<number, number>();
  for (const v of plan) for (const c of v.chapters) volumeOf.set(Number(c), Number(v.n));
  const numbers = plan.map((v) => Number(v.n)).filter(Number.isFinite);
  const next = numbers.length > 0 ? Math.max(...numbers) + 1 : 1;
  const have = new Set(owned.map(Number));
  const distinct = [...new Set(sourceChapters.filter(Number.isFinite))].filter((n) => !have.has(n));
  return distinct
    .sort((a, b) => a - b)
    .map((n) => ({ n, vol: volumeOf.get(n) ?? next, planned: volumeOf.has(n) }));
}

export type VolumeState =
  { state: "downloading"; progress: number } | { state: "ready" } | { state: "missing" };

/** Read Together's state of a volume from the queue and the library. */
export function volumeState(
  items: readonly QueueItem[],
  seriesTitle: string,
  volume: number | null,
  library: readonly { title: string }[],
  live: (id: string) => { phase: string; done: number; total: number } | null = () => null,
): VolumeState {
  const key = titleKey(seriesTitle);
  const item = items.find(
    (i) =>
      (i.status === "queued" || i.status === "active" || i.status === "paused") &&
      titleKey(i.series?.title ?? i.title) === key &&
      (volume === null || (i.plan ?? []).some((v) => Number(v.n) === volume)),
  );
  if (item) {
    if (item.status !== "active") return { state: "downloading", progress: 0 };
    const p = live(item.id);
    return {
      state: "downloading",
      progress: p && p.phase === "download" && p.total > 0 ? p.done / p.total : 0.95,
    };
  }
  return library.some((s) => titleKey(s.title) === key) ? { state: "ready" } : { state: "missing" };
}
