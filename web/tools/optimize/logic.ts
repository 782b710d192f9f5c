// The Optimize page's rules without React: the recommended settings of an analysis, the size
// estimate, the time left, the worker-thread choice, savings records, run records and the texts.
import type { OptimizeResult } from "../../app/bridge/toolCommands";
import { baseName, compareText, formatDuration, plural } from "../../app/pieces/format";

export type OptFormat = "webp" | "avif";

export interface Bucket {
  width: number;
  height: number;
  files: number;
}

export interface Analysis {
  files: number;
  total_bytes: number;
  average_bytes: number;
  dimensions: Bucket[];
}

export interface PreviewSample {
  name: string;
  input_bytes: number;
  output_bytes: number;
  input_data_url: string;
  output_data_url: string;
  reencoded: boolean;
}

export interface Preview {
  samples: PreviewSample[];
  input_bytes: number;
  output_bytes: number;
}

export interface Unit {
  key: string;
  label: string;
  kind: "archive" | "folder";
  files: number;
  bytes: number;
  optimized: boolean;
}

export interface Settings {
  format: OptFormat;
  width: number;
  height: number;
  quality: number;
  grayscale: boolean;
}

export interface Profile extends Settings {
  id: string;
  name: string;
}

export interface RunRecord {
  id: string;
  title: string;
  path: string;
  outputDir: string;
  format: string;
  quality: number;
  grayscale: boolean;
  files: number;
  picked: number;
  inputBytes: number;
  outputBytes: number;
  at: number;
}

export interface SavingsPart {
  input: number;
  output: number;
}

export interface Savings extends SavingsPart {
  at: number;
  parts?: Record<string, SavingsPart>;
}

export type SavingsMap = Record<string, Savings>;

// ---------------------------------------------------------------------------------------------
// Recommendation and estimate

export function recommended(a: Analysis | null | undefined): Settings | null {
  const first = a?.dimensions?.[0];
  if (!first) return null;
  return { format: "webp", quality: 82, width: first.width > 2400 ? 2400 : 0, height: 0, grayscale: false };
}

export const qualityFactor = (format: OptFormat, quality: number) =>
  format === "avif" ? 0.18 + (0.58 * quality) / 100 : 0.22 + (0.72 * quality) / 100;

/** The share of pixels left after the size limits, weighted by files. */
export function pixelShare(buckets: readonly Bucket[], maxWidth: number, maxHeight: number): number {
  let kept = 0;
  let all = 0;
  for (const b of buckets) {
    const area = b.width * b.height * b.files;
    let j = 1;
    if (maxWidth > 0 && b.width > 0) j = Math.min(j, maxWidth / b.width);
    if (maxHeight > 0 && b.height > 0) j = Math.min(j, maxHeight / b.height);
    kept += area * j * j;
    all += area;
  }
  return all === 0 ? 1 : kept / all;
}

export interface Estimate {
  bytes: number;
  /** Per cent smaller (negative: larger). */
  k: number;
  text: string;
  sampled: boolean;
  notSmaller: boolean;
}

export function changeText(k: number): string {
  if (k > 0) return `about ${k}% smaller`;
  if (k < 0) return `about ${-k}% larger`;
  return "about the same size";
}

/** The projected size: from the encoded sample when there is one, else from the analysis. */
export function estimate(
  a: Analysis | null,
  p: Preview | null,
  s: Settings,
  chosen: { count: number; share: number } | null = null,
): Estimate | null {
  const total = a?.total_bytes ?? 0;
  let bytes: number;
  let sampled = false;
  if (p && p.input_bytes > 0 && total > 0) {
    bytes = (total * p.output_bytes) / p.input_bytes;
    sampled = true;
  } else {
    if (!a || !(total > 0) || a.dimensions.length === 0) return null;
    bytes = Math.round(
      total * pixelShare(a.dimensions, s.width, s.height) * qualityFactor(s.format, s.quality),
    );
  }
  const k = Math.round((1 - bytes / total) * 100);
  const scope = chosen && chosen.count > 0 ? `the ${chosen.count} selected` : "whole folder";
  const shown = chosen && chosen.count > 0 ? bytes * chosen.share : bytes;
  return {
    bytes: Math.round(shown),
    k,
    text: `${changeText(k)}, ${scope}`,
    sampled,
    notSmaller: sampled ? !(p!.output_bytes < p!.input_bytes) : k <= 0,
  };
}

// ---------------------------------------------------------------------------------------------
// Time left

export function etaText(ms: number): string {
  return ms < 1000 ? "<1s" : formatDuration(Math.floor(ms / 1000) * 1000);
}

/** Follows progress reports and says how long the rest should take. */
export class EtaTracker {
  private ref: { time: number; done: number; total: number } | null = null;
  private last = "";

  report(p: { done: number; total: number } | null, now: number): string {
    if (!p) {
      this.ref = null;
      this.last = "";
      return "";
    }
    if (!this.ref || this.ref.total !== p.total || p.done < this.ref.done) {
      this.ref = { time: now, done: p.done, total: p.total };
    }
    if (p.total > 0 && p.done >= p.total) {
      this.last = "";
      return "";
    }
    const elapsed = now - this.ref.time;
    const items = p.done - this.ref.done;
    if (elapsed >= 1000 && items >= 1 && p.done < p.total)
      this.last = etaText((elapsed / items) * (p.total - p.done));
    return this.last;
  }
}

// ---------------------------------------------------------------------------------------------
// Worker threads

export const recommendedThreads = (cores: number) => Math.max(1, Math.floor(cores / 2));
export const maxThreads = (cores: number) => Math.max(1, cores - 1);

/** The slider's value: the stored count limited to the maximum, else the recommended count. */
export const threadValue = (stored: number, cores: number) =>
  stored > 0 ? Math.min(stored, maxThreads(cores)) : recommendedThreads(cores);

export function cpuNowText(value: number, cores: number): string {
  if (cores <= 1) return "Your CPU has a single core, so pages are optimized one at a time.";
  if (value >= cores - 1)
    return "Fastest — uses every core but one (kept free so Kavrel stays responsive). Your PC may lag while it runs.";
  if (value / cores > 0.75) return "Very fast. Your PC may feel a bit slow during the job.";
  if (value / cores >= 0.4) return "Balanced — good speed while keeping your PC usable.";
  return "Gentle — slower, but your PC stays fully responsive for other work.";
}

export function cpuWarning(value: number, cores: number): string {
  const max = maxThreads(cores);
  if (cores <= 2 || !(value / max > 0.75)) return "";
  return (
    (value >= max ? "Using every core but one." : "Using most of your cores.") +
    " Your PC may lag while it runs."
  );
}

// ---------------------------------------------------------------------------------------------
// Savings and run records

export const savingsKey = (keys: readonly string[]) => [...keys].sort().join("|");

/** The folder's savings after a run; the map unchanged when there is nothing to record. */
export function updateSavings(
  map: SavingsMap,
  folder: string,
  answer: OptimizeResult | null,
  partKey: string | null,
  now = Date.now(),
): SavingsMap {
  if (!answer) {
    const rest = { ...map };
    delete rest[folder];
    return rest;
  }
  if (answer.cancelled || !(answer.input_bytes > 0)) return map;
  const part = { input: answer.input_bytes, output: answer.output_bytes };
  if (!partKey) return { ...map, [folder]: { ...part, at: now } };
  const parts = { ...(map[folder]?.parts ?? {}), [partKey]: part };
  const sum = Object.values(parts).reduce(
    (t, p) => ({ input: t.input + p.input, output: t.output + p.output }),
    {
      input: 0,
      output: 0,
    },
  );
  return { ...map, [folder]: { ...sum, parts, at: now } };
}

/** The title of a run: the series title, else the folder's name (its parent's for "volumes …"). */
export function runTitle(title: string | null | undefined, folder: string): string {
  if (title) return title;
  const name = baseName(folder);
  if (/^volumes( |$)/i.test(name)) {
    const parent = folder.replace(/[/\\]+[^/\\]*[/\\]*$/, "");
    return baseName(parent);
  }
  return name;
}

const random5 = () => Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function runRecord(
  title: string,
  path: string,
  answer: OptimizeResult,
  s: Settings,
  picked: number,
  now = Date.now(),
): RunRecord {
  return {
    id: `${now}_${random5()}`,
    title,
    path,
    outputDir: answer.output_dir,
    format: s.format,
    quality: s.quality,
    grayscale: s.grayscale,
    files: answer.files,
    picked,
    inputBytes: answer.input_bytes,
    outputBytes: answer.output_bytes,
    at: now,
  };
}

export const sameSettings = (a: Settings, b: Settings) =>
  a.format === b.format &&
  a.width === b.width &&
  a.height === b.height &&
  a.quality === b.quality &&
  a.grayscale === b.grayscale;

// ---------------------------------------------------------------------------------------------
// Texts

/** "0 B" for nothing, else B, KB, MB or GB (powers of 1024) with one decimal above bytes. */
export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${units[i]}`;
}

export const savedPct = (input: number, output: number) =>
  input > 0 ? Math.max(0, Math.round((1 - output / input) * 100)) : 0;

/** The toast after a single run, with whether it is a success. */
export function resultToast(r: OptimizeResult): { text: string; success: boolean } | null {
  if (r.cancelled)
    return { text: `Optimize stopped · ${r.files} done. Press Optimize to resume.`, success: false };
  if (!(r.files > 0)) return null;
  const note = r.failed > 0 ? ` · ${r.failed} ${plural(r.failed, "page")} kept as-is (couldn't decode)` : "";
  return {
    text: `Optimized ${r.files} ${plural(r.files, "file")} · saved ${savedPct(r.input_bytes, r.output_bytes)}%${note}.`,
    success: r.failed === 0,
  };
}

/** A volume's change: "−p%" saved, "+p%" grown, else "0%". */
export function changePct(input: number, output: number): string {
  if (!(input > 0) || output === input) return "0%";
  const p = Math.round(Math.abs(1 - output / input) * 100);
  if (p === 0) return "0%";
  return output < input ? `−${p}%` : `+${p}%`;
}

export function historyMeta(r: RunRecord, when: string): string {
  const parts = [
    r.picked > 0 ? `${r.picked} picked` : `${r.files} ${plural(r.files, "file")}`,
    `${r.format.toUpperCase()} q${r.quality}`,
    ...(r.grayscale ? ["gray"] : []),
    ...(r.inputBytes - r.outputBytes > 0 ? [`−${sizeText(r.inputBytes - r.outputBytes)}`] : []),
    when,
  ];
  return parts.join(" · ");
}

export function undoConfirm(r: RunRecord, all: readonly RunRecord[]): string {
  const others = all.filter((x) => x.outputDir === r.outputDir && x.id !== r.id).length;
  const base = `Delete the “${baseName(r.outputDir)}” folder? Originals stay untouched.`;
  return others > 0 ? `${base} This also undoes ${others} other ${plural(others, "run")} saved there.` : base;
}

export function profileTitle(p: Settings): string {
  const w = p.width > 0 ? String(p.width) : "?";
  const h = p.height > 0 ? String(p.height) : "?";
  return `${p.format.toUpperCase()} · ${w}×${h} · q${p.quality}${p.grayscale ? " · grayscale" : ""}`;
}

/** Numbers in natural order, case-insensitive. */
const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export type SortKey = "title" | "size" | "volumes";

export function sortSeries<T extends { title: string }>(
  list: readonly T[],
  key: SortKey,
  dir: "asc" | "desc",
  measure: (s: T) => number,
): T[] {
  const byTitle = (a: T, b: T) => natural.compare(a.title, b.title) || compareText(a.title, b.title);
  const sign = dir === "desc" ? -1 : 1;
  return [...list].sort((a, b) => {
    if (key === "title") return sign * byTitle(a, b);
    const d = measure(a) - measure(b);
    return d !== 0 ? sign * d : byTitle(a, b);
  });
}
