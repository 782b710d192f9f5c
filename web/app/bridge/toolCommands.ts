// The tool pages' commands: organizing, optimizing, duplicate pages, page edits and covers, and
// the folder operations of flows. Long work goes through the job queue (jobs.ts).
import { inDesktop, invoke, listen } from "./bridge";
import { propagate, swallow } from "./call";
import { baseName } from "../pieces/format";
import { runJob, type Progress } from "./jobs";
import { readNumber } from "./storage";
import { num, clamp, chooseOne } from "./commandArgs";
import type { OnProgress } from "./commands";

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
