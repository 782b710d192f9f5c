// One wrapper per back-end command: its name, its argument record with defaults and clamps, its
// neutral value outside the desktop shell, and what a failure turns into. Long library work goes
// through the job queue (jobs.ts).
import { inDesktop, invoke, listen } from "./bridge";
import { ignore, propagate, swallow } from "./call";
import { baseName } from "../pieces/format";
import { runJob, thumbLimitMb, type Progress } from "./jobs";
import { open as openDialog, type OpenDialogOptions } from "../plugins/dialog";
import { revealItemInDir } from "../plugins/opener";
import { readNumber } from "./storage";

export {
  cancelDedup,
  cancelOptimize,
  setKeepAwakeCmd as setKeepAwakeCommand,
  setThumbCacheLimit,
} from "./jobs";

export type OnProgress = (p: Progress) => void;

const nonEmpty = (list: readonly (string | null | undefined)[] | null | undefined): string[] =>
  (list ?? []).filter((s): s is string => typeof s === "string" && s !== "");

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

// ---------------------------------------------------------------------------------------------
// Library, roots and shell

export const libraryScanBegin = () => ignore("library_scan_begin");
export const libraryScanStop = () => ignore("library_scan_stop");

export interface SeriesStat {
  path: string;
  mtime: number;
  entries: number;
}

/** The change stats of a root's series folders; a root that cannot be read fails with the reason. */
export const scanLibraryStat = (root: string, only: string[] | null = null) =>
  root ? propagate<SeriesStat[] | null>("scan_library_stat", { root, only }, null) : Promise.resolve(null);

export const scanSeriesPathsShallow = <T = unknown>(root: string, paths: string[]) =>
  propagate<T[]>("scan_series_paths_shallow", { root, paths }, []);
export const scanSeriesPaths = <T = unknown>(root: string, paths: string[]) =>
  propagate<T[]>("scan_series_paths", { root, paths }, []);
export const scanSeries = <T = unknown>(path: string) =>
  path ? propagate<T | null>("scan_series", { path }, null) : Promise.resolve(null);

export const watchLibrary = (roots: string[]) => ignore("watch_library", { roots: nonEmpty(roots) });

export interface RootInfo {
  path: string;
  network: boolean;
  online: boolean;
  fs: string;
}

/** The roots' probe keyed by path (the back end answers a list). */
export async function libraryRootInfo(roots: string[]): Promise<Record<string, RootInfo>> {
  const list = nonEmpty(roots);
  if (list.length === 0) return {};
  const answer = await swallow<RootInfo[] | null>("library_root_info", { roots: list }, null);
  const out: Record<string, RootInfo> = {};
  for (const info of Array.isArray(answer) ? answer : [])
    if (info && typeof info.path === "string") out[info.path] = info;
  return out;
}

export const netCheckPorts = (host: string, ports: number[]) =>
  propagate<{ port: number; open: boolean }[] | undefined>("net_check_ports", { host, ports }, undefined);
export const netMount = (url: string, user: string | null = null) =>
  propagate<string | undefined>("net_mount", { url, user: user || null }, undefined);
export const listSubfolders = (path: string) =>
  propagate<string[] | undefined>("list_subfolders", { path }, undefined);

export function looseChapterSeries(roots: string[]): Promise<string[]> {
  const list = nonEmpty(roots);
  return list.length === 0
    ? Promise.resolve([])
    : propagate<string[]>("loose_chapter_series", { roots: list }, []);
}

export const libraryBytes = (root: string) =>
  root ? propagate<number>("library_bytes", { root }, 0) : Promise.resolve(0);

export function deleteSeries(libraryRoots: string | string[], paths: string[]): Promise<string[]> {
  const roots = nonEmpty(Array.isArray(libraryRoots) ? libraryRoots : [libraryRoots]);
  const list = nonEmpty(paths);
  if (list.length === 0) return Promise.resolve([]);
  return propagate<string[]>("delete_series", { libraryRoots: roots, paths: list }, []);
}

/** Shows the folder in the file manager, else reveals it through the opener; only logs failures. */
export async function openFolder(path: string): Promise<void> {
  try {
    await propagate<void>("open_folder", { path }, undefined);
  } catch (e) {
    console.warn("open_folder failed, revealing instead:", e);
    try {
      await revealItemInDir(path);
    } catch (e2) {
      console.warn("reveal folder failed:", e2);
    }
  }
}

export const seriesThumbUrls = (paths: string[]) =>
  paths.length ? swallow<string[]>("series_thumb_urls", { paths }, []) : Promise.resolve([]);
export const chapterThumbUrls = (path: string, indices: number[]) =>
  path ? swallow<string[]>("chapter_thumb_urls", { path, indices }, []) : Promise.resolve([]);
export const primeSeriesCovers = (paths: string[]) => ignore("prime_series_covers", { paths });

export interface ThumbStats {
  limit_mb: number;
  used_mb: number;
}

export function thumbCacheStats(): Promise<ThumbStats> {
  const neutral = { limit_mb: thumbLimitMb(), used_mb: 0 };
  return swallow<ThumbStats>("thumb_cache_stats", undefined, neutral);
}

export const cpuCount = () => swallow<number>("cpu_count", undefined, 1);

export interface ProcStat {
  pid: number;
  kind: string;
  name: string;
  memory: number;
  cpu: number;
  counted: boolean;
}

export interface SysStats {
  app_memory: number;
  app_cpu: number;
  app_processes: number;
  sys_memory_used: number;
  sys_memory_total: number;
  sys_cpu: number;
  cpu_count: number;
  processes: ProcStat[];
}

/** The program's and the machine's processor and memory use; null outside the shell. */
export const sysStats = () => propagate<SysStats | null>("sys_stats", undefined, null);
export const setCloseToTray = (enabled: boolean) => ignore("set_close_to_tray", { enabled });

export const takeOpenFiles = () => swallow<string[]>("take_open_files", undefined, [], []);

export interface OpenFileTarget {
  series_path: string;
  chapter_index: number;
}

export const openFileTarget = (file: string, seriesPath: string | null) =>
  propagate<OpenFileTarget | null>("open_file_target", { file, seriesPath }, null);

/** One path from a chooser of the dialog plug-in; the empty text when cancelled or outside the shell. */
async function chooseOne(options: OpenDialogOptions): Promise<string> {
  if (!inDesktop()) return "";
  try {
    const picked = await openDialog({ ...options, multiple: false });
    return typeof picked === "string" ? picked : "";
  } catch {
    return "";
  }
}

export const chooseFolder = (title = "Choose your manga folder", defaultPath?: string) =>
  chooseOne({ directory: true, title, ...(defaultPath ? { defaultPath } : {}) });

// ---------------------------------------------------------------------------------------------
// Series, reader and tools

export const chapterCount = (path: string) =>
  path ? propagate<number>("chapter_count", { path }, 0) : Promise.resolve(0);
export const chapterNumbers = (path: string) =>
  path ? swallow<(number | null)[] | null>("chapter_numbers", { path }, null) : Promise.resolve(null);

export interface SeriesVolume {
  n: number;
  chapters: { num: number | null; index: number }[];
  bytes: number;
}

export const seriesVolumes = (path: string) =>
  path ? swallow<SeriesVolume[] | null>("series_volumes", { path }, null) : Promise.resolve(null);

export interface PageRecord {
  chapter_index: number;
  chapter_label: string;
  page_index: number;
  total_pages: number;
  total_chapters: number;
  src: string;
}

export const readerPage = (path: string, chapterIndex: number, pageIndex: number) =>
  path
    ? propagate<PageRecord | null>("reader_page", { path, chapterIndex, pageIndex }, null)
    : Promise.resolve(null);

export interface ReaderChapter {
  index: number;
  label: string;
  page_count: number;
}

export const readerChapters = (path: string) =>
  path ? propagate<ReaderChapter[]>("reader_chapters", { path }, []) : Promise.resolve([]);
export const chapterPageLandscape = (path: string, chapterIndex: number) =>
  path ? swallow<boolean[]>("chapter_page_landscape", { path, chapterIndex }, []) : Promise.resolve([]);

export const organizeCandidates = <T = unknown>(root: string) =>
  root ? propagate<T[]>("organize_candidates", { root }, []) : Promise.resolve([]);

/** A job of the queue whose command reports progress through `event` while it runs. */
function jobCommand<T>(
  kind: string,
  label: string,
  cmd: string,
  args: Record<string, unknown>,
  neutral: T,
  event: string | null,
  onProgress?: OnProgress,
  forward = true,
  onCancelled?: () => T,
): Promise<T> {
  if (!inDesktop()) return Promise.resolve(neutral);
  const body = async () => {
    const stop = event ? await listen<Progress>(event, (p) => forward && onProgress?.(p)) : undefined;
    try {
      return await invoke<T>(cmd, args);
    } finally {
      stop?.();
    }
  };
  return runJob(kind, label, body, {
    onWait: onProgress
      ? (running) =>
          onProgress({ done: 0, total: 0, label: `Waiting for ${running} to finish…`, waiting: true })
      : undefined,
    onCancelled,
  });
}

export interface OrganizedVolume {
  n: string;
  range: string;
  chapters: number;
  file: string;
}

export interface PlanVolume {
  n: number | string;
  chapters: (number | string)[];
  count?: number;
  sizeBytes?: number;
}

const organizeJob = (
  cmd: string,
  args: { path: string } & Record<string, unknown>,
  onProgress?: OnProgress,
) =>
  jobCommand<OrganizedVolume[]>(
    "organize",
    `Organize · ${baseName(args.path)}`,
    cmd,
    args,
    [],
    "organize:progress",
    onProgress,
  );

export function organizeSeries(
  path: string,
  perVolume: number,
  format: string,
  nameTemplate = "",
  onProgress?: OnProgress,
): Promise<OrganizedVolume[]> {
  if (!path) return Promise.resolve([]);
  return organizeJob("organize_series", { path, perVolume, format, nameTemplate }, onProgress);
}

export function organizeByPlan(
  path: string,
  plan: PlanVolume[],
  format: string,
  nameTemplate = "",
  onProgress?: OnProgress,
): Promise<OrganizedVolume[]> {
  if (!path || !Array.isArray(plan) || plan.length === 0) return Promise.resolve([]);
  return organizeJob("organize_by_plan", { path, plan, format, nameTemplate }, onProgress);
}

export const undoOrganize = (path: string, files: string[]) =>
  path ? propagate<number>("undo_organize", { path, files }, 0) : Promise.resolve(0);

export function addVolumeCovers(path: string, title = "", onProgress?: OnProgress) {
  const neutral = { added: 0, total: 0 };
  if (!path) return Promise.resolve(neutral);
  // The covers report through the organizer's event, which is heard but not passed on.
  return jobCommand(
    "organize",
    `Covers · ${baseName(path)}`,
    "add_volume_covers",
    { path, title },
    neutral,
    "organize:progress",
    onProgress,
    false,
  );
}

export interface Completeness {
  n: number | string;
  expected: number;
  present: number;
  missing: (number | string)[];
}

export function planCompleteness(path: string, plan: PlanVolume[]): Promise<Completeness[]> {
  if (!path || !Array.isArray(plan) || plan.length === 0) return Promise.resolve([]);
  return swallow<Completeness[]>("plan_completeness", { path, plan }, []);
}

export interface OptimizeOptions {
  format: string;
  maxWidth?: unknown;
  maxHeight?: unknown;
  quality?: unknown;
  grayscale?: unknown;
  threads?: unknown;
  only?: unknown;
}

export interface OptimizeResult {
  output_dir: string;
  files: number;
  images: number;
  skipped: number;
  failed: number;
  cancelled: boolean;
  input_bytes: number;
  output_bytes: number;
  volumes: { name: string; input_bytes: number; output_bytes: number; skipped: number }[];
}

const quality = (v: unknown) => {
  const q = num(v);
  return q === 0 ? 80 : clamp(q, 1, 100);
};

export function optimizeArgs(path: string, o: OptimizeOptions) {
  return {
    path,
    format: o.format,
    maxWidth: Math.max(0, num(o.maxWidth)),
    maxHeight: Math.max(0, num(o.maxHeight)),
    quality: quality(o.quality),
    grayscale: o.grayscale === true,
    threads: Math.max(0, num(o.threads)),
    only: Array.isArray(o.only) && o.only.length > 0 ? o.only : null,
  };
}

export const OPTIMIZE_CANCELLED: OptimizeResult = {
  output_dir: "",
  files: 0,
  images: 0,
  skipped: 0,
  failed: 0,
  cancelled: true,
  input_bytes: 0,
  output_bytes: 0,
  volumes: [],
};

export function optimizeImages(
  path: string,
  options: OptimizeOptions,
  onProgress?: OnProgress,
): Promise<OptimizeResult | null> {
  if (!path) return Promise.resolve(null);
  return jobCommand<OptimizeResult | null>(
    "optimize",
    `Optimize · ${baseName(path)}`,
    "optimize_images",
    optimizeArgs(path, options),
    null,
    "optimize:progress",
    onProgress,
    true,
    () => ({ ...OPTIMIZE_CANCELLED, volumes: [] }),
  );
}

export function previewOptimization<T = unknown>(path: string, o: OptimizeOptions): Promise<T | null> {
  if (!path) return Promise.resolve(null);
  const args = {
    path,
    format: o.format,
    maxWidth: num(o.maxWidth),
    maxHeight: num(o.maxHeight),
    quality: num(o.quality) || 80,
    grayscale: o.grayscale === true,
  };
  return propagate<T | null>("preview_optimization", args, null);
}

export const analyzeImages = <T = unknown>(path: string) =>
  path ? propagate<T | null>("analyze_images", { path }, null) : Promise.resolve(null);
export const optimizeUnits = <T = unknown>(path: string) =>
  path ? swallow<T[]>("optimize_units", { path }, []) : Promise.resolve([]);

export function optimizeTarget(path: string): Promise<{ dir: string; volumes: number }> {
  const neutral = { dir: path, volumes: 0 };
  return path ? swallow("optimize_target", { path }, neutral) : Promise.resolve(neutral);
}

export const undoOptimize = (outputDir: string) =>
  outputDir ? propagate<void>("undo_optimize", { outputDir }, undefined) : Promise.resolve();

export interface DedupOptions {
  exact?: unknown;
  similar?: unknown;
  threshold?: unknown;
}

export interface DedupResult {
  groups: unknown[];
  scanned_pages: number;
  chapters: number;
  cancelled: boolean;
}

export function dedupArgs(path: string, o: DedupOptions) {
  const t = num(o.threshold);
  return {
    path,
    exact: o.exact === true,
    similar: o.similar === true,
    threshold: t === 0 ? 5 : clamp(t, 0, 64),
    threads: Math.max(0, readNumber("kavrel.dedup.threads", 0)),
  };
}

export function scanSeriesDuplicates(
  path: string,
  options: DedupOptions,
  onProgress?: OnProgress,
): Promise<DedupResult | null> {
  if (!path) return Promise.resolve(null);
  return jobCommand<DedupResult | null>(
    "dedup",
    `Duplicate scan · ${baseName(path)}`,
    "scan_series_duplicates",
    dedupArgs(path, options),
    null,
    "dedup:progress",
    onProgress,
    true,
    () => ({ groups: [], scanned_pages: 0, chapters: 0, cancelled: true }),
  );
}

export interface PageSel {
  chapterPath: string;
  entry: string;
  inArchive: boolean;
}

export interface DeleteResult {
  deleted: number;
  repacked_archives: number;
  skipped: number;
  warnings: string[];
}

export function deleteDuplicatePages(selections: PageSel[]): Promise<DeleteResult | null> {
  if (selections.length === 0) return Promise.resolve(null);
  const args = {
    selections: selections.map((s) => ({
      chapterPath: s.chapterPath,
      entry: s.entry,
      inArchive: s.inArchive,
    })),
  };
  return jobCommand<DeleteResult | null>(
    "dedup_delete",
    "Deleting duplicate pages",
    "delete_duplicate_pages",
    args,
    null,
    null,
  );
}

export const dedupPageImage = (sel: PageSel) =>
  swallow<string>(
    "dedup_page_image",
    { chapterPath: sel.chapterPath, entry: sel.entry, inArchive: sel.inArchive },
    "",
  );

export const pageEditInfo = <T = unknown>(path: string, indices: number[]) =>
  path ? propagate<T | null>("page_edit_info", { path, indices }, null) : Promise.resolve(null);
export const volumeCoverInfo = <T = unknown>(path: string, indices: number[]) =>
  path ? propagate<T | null>("volume_cover_info", { path, indices }, null) : Promise.resolve(null);
export const pageEditUnits = <T = unknown>(path: string) =>
  path ? propagate<T[]>("page_edit_units", { path }, []) : Promise.resolve([]);

export function applyPageEdits<T = unknown>(
  path: string,
  indices: number[],
  sig: string,
  keep: unknown[],
  title: string,
): Promise<T | null> {
  if (!path) return Promise.resolve(null);
  return jobCommand<T | null>(
    "page_edit",
    "Saving page edits",
    "apply_page_edits",
    { path, indices, sig, keep, title },
    null,
    null,
  );
}

export function undoPageEdit<T = unknown>(undoId: string): Promise<T | null> {
  if (!undoId) return Promise.resolve(null);
  return jobCommand<T | null>("page_edit", "Undoing page edits", "undo_page_edit", { undoId }, null, null);
}

export function setVolumeCover<T = unknown>(
  path: string,
  indices: number[],
  source: { url?: string | null; file?: string | null },
  title: string,
): Promise<T | null> {
  if (!path) return Promise.resolve(null);
  const args = { path, indices, url: source.url ?? null, file: source.file ?? null, title };
  return jobCommand<T | null>("page_edit", "Adding a cover", "set_volume_cover", args, null, null);
}

/** [volume number, cover URL] pairs; a failed lookup counts as no match. */
export const resolveVolumeCovers = (seriesName: string, volCount: number, vols: number[]) =>
  seriesName && vols.length > 0
    ? swallow<[number, string][]>("resolve_volume_covers", { seriesName, volCount, vols }, [])
    : Promise.resolve([]);
export const coverFilePreview = (file: string) =>
  propagate<string | undefined>("cover_file_preview", { file }, undefined);
export const coverUrlPreview = (url: string) =>
  propagate<string | undefined>("cover_url_preview", { url }, undefined);

export const pageTrimSuggest = (path: string, indices: number[], items: { id: number; half?: string }[]) =>
  path
    ? propagate<[number, number, number, number][]>("page_trim_suggest", { path, indices, items }, [])
    : Promise.resolve([]);

export const pageEditHistory = <T = unknown>() => propagate<T[]>("page_edit_history", undefined, []);
export const discardPageEdit = (undoId: string) =>
  propagate<void>("discard_page_edit", { undoId }, undefined);

export const chooseCoverImage = () =>
  chooseOne({
    title: "Choose a cover image",
    filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp"] }],
  });

// ---------------------------------------------------------------------------------------------
// Folder flows

export const flowRenamePath = (path: string, newName: string) =>
  propagate<string>("flow_rename_path", { path, newName }, path);
export const flowMovePath = (path: string, destDir: string) =>
  propagate<string>("flow_move_path", { path, destDir }, path);
export const flowCopyPath = (path: string, destDir: string) =>
  propagate<string>("flow_copy_path", { path, destDir }, path);
export const flowFreeSpace = (path: string) => swallow<number>("flow_free_space", { path }, 0);
export const flowWriteMetadata = (seriesPath: string, metadata: unknown) =>
  propagate<void>(
    "flow_write_metadata",
    { seriesPath, jsonText: JSON.stringify(metadata, null, 2) },
    undefined,
  );

// ---------------------------------------------------------------------------------------------
// Kavrel Share (the device node) and OPDS serving with its remote tunnel

export interface ShareDevice {
  running: boolean;
  id?: string;
  name?: string;
  platform?: string;
  port?: number;
  tls_port?: number;
  fingerprint?: string;
  discovery?: boolean;
  urls?: string[];
}

export interface SharePeer {
  id: string;
  name: string;
  platform: string;
  version?: string;
  addr?: string;
  secure: boolean;
  pull: boolean;
  last_seen?: number;
}

export interface ShareOfferItem {
  series: string;
  kind: "volume" | "chapter" | string;
  name: string;
  size: number;
}

export interface ShareOffer {
  id: string;
  from: { id: string; name: string; platform: string; version?: string };
  items: ShareOfferItem[];
  status: string;
  received: number[];
  skipped: number[];
  bytes: number;
  total: number;
  created: number;
  folders: string[];
}

export interface ShareTransfer {
  id: string;
  peer: string;
  peer_name?: string;
  peer_platform?: string;
  items: ShareOfferItem[];
  status: string;
  bytes: number;
  total: number;
  current?: string;
  done: number;
  count: number;
  error?: string;
  created: number;
}

export interface SendableItem {
  path: string;
  series: string;
  kind: "volume" | "chapter";
  name: string;
  label: string;
  size: number;
}

export interface ShareReceived {
  id: string;
  from?: { id?: string; name?: string; platform?: string };
  series?: string[] | string;
  count: number;
}

const SHARE_OFF: ShareDevice = { running: false };

export const shareStartCmd = (name: string, roots: string[]) =>
  propagate<ShareDevice>("share_start", { name, roots: nonEmpty(roots) }, SHARE_OFF);
export const shareStopCmd = () => propagate<ShareDevice>("share_stop", undefined, SHARE_OFF);
export const shareStatusCmd = () => propagate<ShareDevice>("share_status", undefined, SHARE_OFF);
export const shareSetRootsCmd = (roots: string[]) => ignore("share_set_roots", { roots: nonEmpty(roots) });
export const sharePeersCmd = () => propagate<SharePeer[]>("share_peers", undefined, []);
export const shareIncomingCmd = () => propagate<ShareOffer[]>("share_incoming", undefined, []);
export const shareTransfersCmd = () => propagate<ShareTransfer[]>("share_transfers", undefined, []);
export const shareRespondCmd = (id: string, accept: boolean) =>
  propagate<ShareOffer | null>("share_respond", { id, accept }, null);
export const shareSeriesItemsCmd = (path: string, title: string) =>
  propagate<SendableItem[]>("share_series_items", { path, title }, []);
export const shareSendCmd = (peerId: string, items: SendableItem[]) =>
  propagate<string>("share_send", { peerId, items }, "");
export const shareCancelCmd = (id: string) => ignore("share_cancel", { id }).then(() => undefined);
export const shareClearFinishedCmd = () => ignore("share_clear_finished");

export interface OpdsStatus {
  running: boolean;
  port: number;
  auth: boolean;
  urls: string[];
}

export interface OpdsClient {
  ip: string;
  name: string;
  last_seen: number;
  requests: number;
  downloads: number;
  last_activity: string;
}

export interface TunnelStatus {
  running: boolean;
  connected: boolean;
}

export const OPDS_OFF: OpdsStatus = { running: false, port: 0, auth: false, urls: [] };
export const TUNNEL_OFF: TunnelStatus = { running: false, connected: false };

export interface OpdsStartArgs {
  roots: string[];
  port: number;
  username: string;
  password: string;
  bind: "lan" | "local";
}

export const opdsStartCmd = (a: OpdsStartArgs) =>
  propagate<OpdsStatus>("opds_start", { ...a, roots: nonEmpty(a.roots) }, OPDS_OFF);
export const opdsStopCmd = () => propagate<OpdsStatus>("opds_stop", undefined, OPDS_OFF);
export const opdsStatusCmd = () => propagate<OpdsStatus>("opds_status", undefined, OPDS_OFF);
export const opdsClientsCmd = () => swallow<OpdsClient[]>("opds_clients", undefined, []);
export const opdsQrCmd = (url: string) => swallow<string>("opds_qr", { url }, "");

export interface TunnelStartArgs {
  token: string;
  relayUrl: string;
  localPort: number;
  username: string;
  password: string;
}

export const opdsTunnelStartCmd = (a: TunnelStartArgs) =>
  propagate<unknown>("opds_tunnel_start", { ...a }, null);
export const opdsTunnelStopCmd = () => propagate<unknown>("opds_tunnel_stop", undefined, null);
export const opdsTunnelStatusCmd = () => propagate<TunnelStatus>("opds_tunnel_status", undefined, TUNNEL_OFF);

// ---------------------------------------------------------------------------------------------
// Pictures chosen for the appearance (a background picture, colours from a file)

/** A chosen picture as a JPEG data URL kept within 2400 pixels; fails with the back end's reason. */
export const pictureFilePreview = (file: string) =>
  propagate<string | undefined>("picture_file_preview", { file }, undefined);

export const choosePictureFile = (title = "Choose a picture") =>
  chooseOne({
    title,
    filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp"] }],
  });
// Music, YouTube and Discord presence

export interface MusicTrackRecord {
  path: string;
  src: string;
  art: string;
  title: string;
  artist: string;
  album: string;
  album_artist: string;
  track: number;
  disc: number;
  duration: number;
  mtime: number;
}

export interface YouTubeResult {
  id: string;
  title: string;
  author: string;
  duration: number;
}

export interface YouTubeInfo {
  title: string;
  author: string;
  thumbnail: string;
}

export interface PresenceStatus {
  configured: boolean;
  connected: boolean;
}

export const musicSetRoots = (roots: string[]) =>
  propagate<null>("music_set_roots", { roots: nonEmpty(roots) }, null);
export const musicScan = (roots: string[]) =>
  propagate<MusicTrackRecord[]>("music_scan", { roots: nonEmpty(roots) }, []);
export const opdsSetMusicState = (music: unknown) => ignore("opds_set_music_state", { music });
/** Remote clients' player commands; outside the shell nothing ever arrives. */
export const onMusicCommand = (handler: (payload: { action?: unknown; value?: unknown }) => void) =>
  inDesktop() ? listen("music:command", handler) : Promise.resolve(() => {});

export const youtubeEmbedUrl = () => propagate<string>("youtube_embed_url", undefined, "");
export const youtubeSearch = (query: string) => propagate<YouTubeResult[]>("youtube_search", { query }, []);
export const youtubeOembed = (url: string) =>
  propagate<YouTubeInfo>("youtube_oembed", { url }, { title: "", author: "", thumbnail: "" });

export const discordPresenceSet = (activity: unknown) =>
  ignore("discord_presence_set", { activity: activity ?? null });
export const discordPresenceStatus = () =>
  propagate<PresenceStatus>("discord_presence_status", undefined, { configured: false, connected: false });

// ---------------------------------------------------------------------------------------------
// OPDS companion: what the front end shows remote devices, and what they ask of it

export const opdsSetReaderState = (reader: unknown) => ignore("opds_set_reader_state", { reader });
export const opdsSetTools = (tools: unknown) => ignore("opds_set_tools", { tools });
export const opdsSetActivity = (items: unknown[]) => ignore("opds_set_activity", { items });
export const opdsSetTasks = (items: unknown[]) => ignore("opds_set_tasks", { items });
export const opdsSetDownloads = (items: unknown[]) => ignore("opds_set_downloads", { items });
export const opdsSetLibraryMeta = (organizable: string[]) => ignore("opds_set_library_meta", { organizable });
const taken = (cmd: string) =>
  swallow<unknown[] | null>(cmd, undefined, []).then((list) => (Array.isArray(list) ? list : []));
export const opdsTakeTasks = () => taken("opds_take_tasks");
export const opdsTakeControls = () => taken("opds_take_controls");
export const opdsTakeDownloads = () => taken("opds_take_downloads");
/** The reader commands remote devices post; outside the shell nothing ever arrives. */
export const onRemoteCommand = (handler: (payload: { action?: unknown; value?: unknown }) => void) =>
  inDesktop() ? listen("remote:command", handler) : Promise.resolve(() => {});
