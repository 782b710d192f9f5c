// One wrapper per back-end command: its name, its argument record with defaults and clamps, its
// neutral value outside the desktop shell, and what a failure turns into. This file holds the
// library, its roots, the shell, the series and the reader; the tool pages, Share and OPDS, and
// media have files of their own beside it (toolCommands, shareCommands, mediaCommands).
import { ignore, propagate, swallow } from "./call";
import { thumbLimitMb, type Progress } from "./jobs";
import { revealItemInDir } from "../plugins/opener";
import { nonEmpty, chooseOne } from "./commandArgs";

export {
  cancelDedup,
  cancelOptimize,
  setKeepAwakeCmd as setKeepAwakeCommand,
  setThumbCacheLimit,
} from "./jobs";

export type OnProgress = (p: Progress) => void;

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
