// The optimize controller: one for the whole run (the module stays loaded once the page was
// shown). It measures the selected folder, previews settings, runs one folder or a queue of series
// through the job queue, and records every run with its savings so it can be undone.
import { useSyncExternalStore } from "react";

import { inDesktop } from "../../app/bridge/bridge";
import { chooseFolder, cpuCount, libraryBytes } from "../../app/bridge/commands";
import {
  analyzeImages,
  optimizeImages,
  optimizeTarget,
  optimizeUnits,
  organizeCandidates,
  previewOptimization,
  undoOptimize,
  type OptimizeResult,
} from "../../app/bridge/toolCommands";
import { baseName, plural } from "../../app/pieces/format";
import { stopOptimize as stopOptimizeJobs, type Progress } from "../../app/bridge/jobs";
import { readJson, readNumber, readText, writeJson, writeText } from "../../app/bridge/storage";
import { push } from "../../app/pieces/toasts";
import { logCompanionActivity } from "../../app/notify/activity";
import { setOptimizerSettingsSource } from "../../app/remote/kinds";
import {
  EtaTracker,
  recommended,
  resultToast,
  runRecord,
  runTitle,
  sameSettings,
  savingsKey,
  threadValue,
  updateSavings,
  type Analysis,
  type OptFormat,
  type Preview,
  type Profile,
  type RunRecord,
  type SavingsMap,
  type Settings,
  type SortKey,
  type Unit,
} from "./logic";

const PROFILES_KEY = "kavrel.optimize.profiles";
const THREADS_KEY = "kavrel.optimize.threads";
const HISTORY_KEY = "kavrel.optimize.history";
const SAVINGS_KEY = "kavrel.optimize.savings";
const SIZES_KEY = "kavrel.optimize.sizes";
const SORT_KEY = "kavrel.optimize.sortKey";
const SORT_DIR_KEY = "kavrel.optimize.sortDir";

export const PREVIEW_DELAY_MS = 400;
const MAX_PROFILES = 8;
const HISTORY_LIMIT = 30;

export interface OptCandidate {
  title: string;
  path: string;
  chapters: number;
  optimized: boolean;
}

export interface SizeRecord {
  sig: string;
  bytes: number;
  target: { dir: string; volumes: number };
}

export interface BatchTotals {
  series: number;
  files: number;
  images: number;
  failed: number;
  inputBytes: number;
  outputBytes: number;
  elapsedMs: number;
  cancelled: boolean;
}

export interface OptQueue {
  running: boolean;
  index: number;
  total: number;
  current: string;
}

export interface OptimizeState {
  optPath: string;
  optRootPath: string;
  /** The series title of the selection, when it is a library series. */
  optTitle: string;
  optCandidates: OptCandidate[];
  optFormat: OptFormat;
  optWidth: number;
  optHeight: number;
  optQuality: number;
  optGray: boolean;
  optThreads: number;
  cpuCores: number;
  optRunning: boolean;
  optProgress: Progress | null;
  optEta: string;
  optResult: OptimizeResult | null;
  optBatchResult: BatchTotals | null;
  optError: string;
  optAnalysis: Analysis | null;
  optAnalyzing: boolean;
  optPreview: Preview | null;
  optPreviewing: boolean;
  optUnits: Unit[];
  optUnitsLoading: boolean;
  optOnly: string[];
  optProfiles: Profile[];
  optHistory: RunRecord[];
  optSavings: SavingsMap;
  sizes: Record<string, SizeRecord>;
  seriesLoading: boolean;
  queue: OptQueue | null;
  sortKey: SortKey;
  sortDir: "asc" | "desc";
  /** The library series picked on the page (paths). */
  picks: string[];
}

const readList = <T>(key: string) => readJson<T[]>(key, [], "array");

function initialState(): OptimizeState {
  const sortKey = readText(SORT_KEY);
  return {
    optPath: "",
    optRootPath: "",
    optTitle: "",
    optCandidates: [],
    optFormat: "webp",
    optWidth: 1600,
    optHeight: 0,
    optQuality: 80,
    optGray: false,
    optThreads: 0,
    cpuCores: 1,
    optRunning: false,
    optProgress: null,
    optEta: "",
    optResult: null,
    optBatchResult: null,
    optError: "",
    optAnalysis: null,
    optAnalyzing: false,
    optPreview: null,
    optPreviewing: false,
    optUnits: [],
    optUnitsLoading: false,
    optOnly: [],
    optProfiles: readList<Profile>(PROFILES_KEY).slice(0, MAX_PROFILES),
    optHistory: readList<RunRecord>(HISTORY_KEY),
    optSavings: readJson<SavingsMap>(SAVINGS_KEY, {}, "object"),
    sizes: readJson<Record<string, SizeRecord>>(SIZES_KEY, {}, "object"),
    seriesLoading: false,
    queue: null,
    sortKey: sortKey === "size" || sortKey === "volumes" ? sortKey : "title",
    sortDir: readText(SORT_DIR_KEY) === "desc" ? "desc" : "asc",
    picks: [],
  };
}

let state: OptimizeState = initialState();
const listeners = new Set<() => void>();
let stopFlag = false;
const eta = new EtaTracker();

function update(patch: Partial<OptimizeState>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export const optimizeState = () => state;
export function subscribeOptimize(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
export const useOptimize = (): OptimizeState =>
  useSyncExternalStore(subscribeOptimize, optimizeState, optimizeState);

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const settingsOf = (s: OptimizeState = state): Settings => ({
  format: s.optFormat,
  width: s.optWidth,
  height: s.optHeight,
  quality: s.optQuality,
  grayscale: s.optGray,
});
// A remote optimize task without settings of its own uses these.
setOptimizerSettingsSource(() => settingsOf());

// ---------------------------------------------------------------------------------------------
// Threads

let coresAsked = false;
export async function loadCores(): Promise<void> {
  if (coresAsked) return;
  coresAsked = true;
  const n = await cpuCount();
  update({ cpuCores: n, optThreads: threadValue(readNumber(THREADS_KEY, 0), n) });
}

export function setOptThreads(n: number): void {
  writeText(THREADS_KEY, String(n));
  update({ optThreads: n });
}

// ---------------------------------------------------------------------------------------------
// Preview and units follow the selection and the settings

let previewTimer: ReturnType<typeof setTimeout> | null = null;
let previewGeneration = 0;

function schedulePreview(): void {
  if (!inDesktop() || !state.optPath) return;
  update({ optPreviewing: true });
  // A sample still being encoded answers for settings that no longer hold.
  const gen = ++previewGeneration;
  if (previewTimer) clearTimeout(previewTimer);
  previewTimer = setTimeout(() => {
    previewTimer = null;
    const s = settingsOf();
    previewOptimization<Preview>(state.optPath, {
      format: s.format,
      maxWidth: s.width,
      maxHeight: s.height,
      quality: s.quality,
      grayscale: s.grayscale,
    }).then(
      (p) => gen === previewGeneration && update({ optPreview: p, optPreviewing: false }),
      () => gen === previewGeneration && update({ optPreview: null, optPreviewing: false }),
    );
  }, PREVIEW_DELAY_MS);
}

let unitsGeneration = 0;
async function loadUnits(clearChosen: boolean): Promise<void> {
  if (clearChosen) update({ optOnly: [] });
  if (!inDesktop() || !state.optPath) {
    update({ optUnits: [], optUnitsLoading: false });
    return;
  }
  const gen = ++unitsGeneration;
  update({ optUnitsLoading: true });
  const units = await optimizeUnits<Unit>(state.optPath);
  if (gen === unitsGeneration) update({ optUnits: units, optUnitsLoading: false });
}

async function analyse(path: string): Promise<void> {
  update({ optAnalyzing: true });
  try {
    const a = await analyzeImages<Analysis>(path);
    if (state.optPath !== path) return;
    update({ optAnalysis: a });
    applyRecommended(a);
  } catch (e) {
    if (state.optPath === path) update({ optError: message(e) });
  } finally {
    if (state.optPath === path) update({ optAnalyzing: false });
  }
}

function select(path: string, title = ""): void {
  update({
    optPath: path,
    optTitle: title,
    optResult: null,
    optError: "",
    optAnalysis: null,
    optPreview: null,
  });
  void loadUnits(true);
  schedulePreview();
}

// ---------------------------------------------------------------------------------------------
// Choosing

export async function chooseOptimizeFolder(): Promise<void> {
  const path = await chooseFolder();
  if (!path) return;
  update({ optRootPath: path });
  select(path);
  const found = await organizeCandidates<OptCandidate>(path).catch(() => [] as OptCandidate[]);
  if (found.length > 0) {
    update({ optCandidates: found.map((c) => ({ ...c, optimized: false })), optPath: "", optUnits: [] });
    return;
  }
  update({ optCandidates: [] });
  await analyse(path);
}

/** A series (a library series by its optimize folder) becomes the selection. */
export async function chooseOptimizeCandidate(series: {
  path: string;
  title?: string;
  dir?: string;
}): Promise<void> {
  const path = series.dir || series.path;
  select(path, series.title ?? "");
  await analyse(path);
}

export async function seedFromSeries(series: { path?: string; title?: string } | null): Promise<void> {
  if (state.optPath || !series?.path) return;
  select(series.path, series.title ?? "");
  await analyse(series.path);
}

export function applyRecommended(a: Analysis | null): void {
  const r = recommended(a);
  if (!r) return;
  update({ optFormat: r.format, optQuality: r.quality, optWidth: r.width, optHeight: r.height });
  schedulePreview();
}

// ---------------------------------------------------------------------------------------------
// Settings

const setting = (patch: Partial<OptimizeState>) => {
  update(patch);
  schedulePreview();
};
export const setOptFormat = (f: OptFormat) => setting({ optFormat: f });
export const setOptWidth = (n: number) => setting({ optWidth: n });
export const setOptHeight = (n: number) => setting({ optHeight: n });
export const setOptQuality = (n: number) =>
  setting({ optQuality: Math.min(100, Math.max(1, Math.round(n))) });
export const setOptGray = (on: boolean) => setting({ optGray: on });
export const setOptOnly = (keys: string[]) => update({ optOnly: keys });
export const applyProfile = (p: Settings) =>
  setting({
    optFormat: p.format,
    optWidth: p.width,
    optHeight: p.height,
    optQuality: p.quality,
    optGray: p.grayscale,
  });

/** Typed sizes become whole numbers; anything not positive means no limit. */
export const sizeField = (text: string) => {
  const n = Math.round(Number(text));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export const setOptPicks = (picks: string[]) => update({ picks });

export function setSort(key: SortKey, dir: "asc" | "desc"): void {
  writeText(SORT_KEY, key);
  writeText(SORT_DIR_KEY, dir);
  update({ sortKey: key, sortDir: dir });
}

// ---------------------------------------------------------------------------------------------
// Profiles

type Ask = (request: {
  eyebrow: string;
  title: string;
  body: string;
  input: { placeholder: string };
  okLabel: string;
}) => Promise<unknown>;

function duplicateOf(s: Settings): Profile | undefined {
  return state.optProfiles.find((p) => sameSettings(p, s));
}

export async function saveOptimizeProfile(ask: Ask): Promise<void> {
  const s = settingsOf();
  const refuse = (p: Profile) => push(`These settings are already saved as “${p.name}”.`);
  const dup = duplicateOf(s);
  if (dup) {
    refuse(dup);
    return;
  }
  const name = await ask({
    eyebrow: "Save profile",
    title: "Name this profile",
    body: "Save the current format, size, quality and grayscale setting as a reusable profile.",
    input: { placeholder: "e.g. Best quality" },
    okLabel: "Save",
  });
  if (typeof name !== "string" || name.trim() === "") return;
  const again = duplicateOf(s);
  if (again) {
    refuse(again);
    return;
  }
  const profile: Profile = { id: String(Date.now()), name: name.trim(), ...s };
  const list = [profile, ...state.optProfiles].slice(0, MAX_PROFILES);
  writeJson(PROFILES_KEY, list);
  update({ optProfiles: list });
}

export function deleteOptimizeProfile(id: string): void {
  const list = state.optProfiles.filter((p) => p.id !== id);
  writeJson(PROFILES_KEY, list);
  update({ optProfiles: list });
}

// ---------------------------------------------------------------------------------------------
// Records

function setSavings(map: SavingsMap): void {
  writeJson(SAVINGS_KEY, map);
  update({ optSavings: map });
}

function recordRun(r: RunRecord | null): void {
  if (!r) return;
  const list = [r, ...state.optHistory].slice(0, HISTORY_LIMIT);
  writeJson(HISTORY_KEY, list);
  update({ optHistory: list });
}

function markCandidate(path: string, optimized: boolean): void {
  if (!state.optCandidates.some((c) => c.path === path)) return;
  update({ optCandidates: state.optCandidates.map((c) => (c.path === path ? { ...c, optimized } : c)) });
}

function onProgress(p: Progress): void {
  update({ optProgress: p, optEta: p.waiting ? "" : eta.report(p, Date.now()) });
}

function clearProgress(): void {
  eta.report(null, Date.now());
  update({ optProgress: null, optEta: "" });
}

function optionsOf(only: string[] | null) {
  const s = settingsOf();
  return {
    format: s.format,
    maxWidth: s.width,
    maxHeight: s.height,
    quality: s.quality,
    grayscale: s.grayscale,
    threads: Math.max(1, state.optThreads),
    only,
  };
}

const recordable = (r: OptimizeResult | null): r is OptimizeResult => !!r && !r.cancelled && !!r.output_dir;

// ---------------------------------------------------------------------------------------------
// Runs

export async function runOptimize(): Promise<void> {
  if (state.optRunning || state.queue?.running || !state.optPath) return;
  const path = state.optPath;
  const chosen = [...state.optOnly].sort();
  update({
    optRunning: true,
    optResult: null,
    optError: "",
    optProgress: { done: 0, total: 0, label: "Starting…" },
  });
  try {
    const answer = await optimizeImages(path, optionsOf(chosen.length > 0 ? chosen : null), onProgress);
    update({ optResult: answer });
    if (answer) {
      setSavings(
        updateSavings(state.optSavings, path, answer, chosen.length > 0 ? savingsKey(chosen) : null),
      );
      if (recordable(answer))
        recordRun(runRecord(runTitle(state.optTitle, path), path, answer, settingsOf(), chosen.length));
      const toast = resultToast(answer);
      if (toast) push(toast.text, { kind: toast.success ? "success" : "info" });
      if (!answer.cancelled) markCandidate(path, true);
    }
    void loadUnits(false);
  } catch (e) {
    update({ optError: message(e) });
  } finally {
    update({ optRunning: false });
    clearProgress();
  }
}

/** The stop of a single run: the job queue's stop of the optimizer. */
export const stopOptimize = () => stopOptimizeJobs();

export interface QueueItem {
  path: string;
  title: string;
  dir?: string;
}

async function runQueue(list: QueueItem[], selected: boolean): Promise<void> {
  const n = list.length;
  stopFlag = false;
  const started = Date.now();
  const totals = { series: 0, files: 0, images: 0, failed: 0, inputBytes: 0, outputBytes: 0 };
  const errors: string[] = [];
  update({ queue: { running: true, index: 0, total: n, current: "" }, optError: "", optBatchResult: null });
  try {
    for (let i = 0; i < n && !stopFlag; i++) {
      const s = list[i]!;
      update({ queue: { running: true, index: i + 1, total: n, current: s.title } });
      if (selected) onProgress({ done: 0, total: 0, label: s.title });
      const target = s.dir || s.path;
      let answer: OptimizeResult | null;
      let used = target;
      try {
        try {
          answer = await optimizeImages(target, optionsOf(null), onProgress);
        } catch (e) {
          if (!(selected && target !== s.path && /not a folder/i.test(message(e)))) throw e;
          used = s.path;
          answer = await optimizeImages(s.path, optionsOf(null), onProgress);
        }
      } catch (e) {
        if (!selected) throw e;
        errors.push(`${s.title}: ${message(e)}`);
        continue;
      }
      if (!answer || answer.cancelled) continue;
      totals.series += 1;
      totals.files += answer.files;
      totals.images += answer.images;
      totals.failed += answer.failed;
      totals.inputBytes += answer.input_bytes;
      totals.outputBytes += answer.output_bytes;
      setSavings(updateSavings(state.optSavings, used, answer, null));
      if (recordable(answer)) recordRun(runRecord(runTitle(s.title, used), used, answer, settingsOf(), 0));
      logCompanionActivity("optimize", s.title, "Optimized");
      markCandidate(s.path, true);
    }
    if (errors.length > 0)
      update({
        optError: [
          `${errors.length} series stopped with an error — press Optimize again to resume where it left off.`,
          ...errors,
        ].join("\n"),
      });
    if (totals.series > 0) {
      update({ optBatchResult: { ...totals, elapsedMs: Date.now() - started, cancelled: stopFlag } });
      push(`Optimized ${totals.series} series${stopFlag ? " (cancelled)" : ""}.`, {
        kind: errors.length > 0 ? "info" : "success",
      });
    }
  } catch (e) {
    update({ optError: message(e) });
  } finally {
    update({ queue: { running: false, index: 0, total: n, current: "" } });
    clearProgress();
    void loadUnits(false);
  }
}

/** The candidates of the chosen folder not optimized yet; a failure ends the queue. */
export async function runOptimizeAll(): Promise<void> {
  if (state.queue?.running) return;
  const list = state.optCandidates.filter((c) => !c.optimized);
  if (list.length === 0) return;
  await runQueue(list, false);
}

/** The library series picked on the page; a failing series does not stop the others. */
export async function runOptimizeSelected(list: QueueItem[]): Promise<void> {
  if (list.length === 0 || state.queue?.running || state.optRunning) return;
  await runQueue(list, true);
}

export function cancelQueue(): void {
  stopFlag = true;
  void stopOptimizeJobs();
}

// ---------------------------------------------------------------------------------------------
// Undo

function forgetRuns(outputDir: string): RunRecord[] {
  const gone = state.optHistory.filter((r) => r.outputDir === outputDir);
  const list = state.optHistory.filter((r) => r.outputDir !== outputDir);
  writeJson(HISTORY_KEY, list);
  update({ optHistory: list });
  return gone;
}

export async function undoLastOptimize(): Promise<void> {
  const dir = state.optResult?.output_dir;
  if (!dir) return;
  try {
    await undoOptimize(dir);
  } catch (e) {
    update({ optError: message(e) });
    return;
  }
  forgetRuns(dir);
  markCandidate(state.optPath, false);
  setSavings(updateSavings(state.optSavings, state.optPath, null, null));
  update({ optResult: null });
  void loadUnits(false);
  push("Optimized output removed.");
}

export async function undoOptimizeHistory(entry: RunRecord): Promise<void> {
  try {
    await undoOptimize(entry.outputDir);
  } catch (e) {
    update({ optError: message(e) });
    return;
  }
  const gone = forgetRuns(entry.outputDir);
  let savings = state.optSavings;
  for (const r of gone) {
    savings = updateSavings(savings, r.path, null, null);
    markCandidate(r.path, false);
  }
  setSavings(savings);
  if (state.optResult?.output_dir === entry.outputDir) update({ optResult: null });
  void loadUnits(false);
  push("Optimized output removed.");
}

// ---------------------------------------------------------------------------------------------
// Series sizes, measured one at a time so they do not compete with the user's work

export interface SizedSeries {
  path: string;
  mtime?: number;
  entries?: number;
}

const sigOf = (s: SizedSeries) => ((Number(s.mtime) || 0) > 0 ? `${s.mtime}|${Number(s.entries) || 0}` : "");

/** Measures what changed; yields the abandon operation. */
export function measureSizes(list: readonly SizedSeries[], pauseMs = 30): () => void {
  let wanted = true;
  if (!inDesktop()) return () => {};
  const todo = list.filter((s) => s.path && (!state.sizes[s.path] || state.sizes[s.path]!.sig !== sigOf(s)));
  if (todo.length === 0) return () => {};
  void (async () => {
    update({ seriesLoading: true });
    let fresh: Record<string, SizeRecord> = {};
    const flush = () => {
      const sizes = { ...state.sizes, ...fresh };
      fresh = {};
      writeJson(SIZES_KEY, sizes);
      update({ sizes });
    };
    let count = 0;
    for (const s of todo) {
      if (!wanted) break;
      const [bytes, target] = await Promise.all([
        libraryBytes(s.path).catch(() => 0),
        optimizeTarget(s.path),
      ]).catch(() => [0, { dir: s.path, volumes: 0 }] as const);
      if (!wanted) break;
      fresh[s.path] = { sig: sigOf(s), bytes, target };
      if (++count % 20 === 0) flush();
      await new Promise((r) => setTimeout(r, pauseMs));
    }
    if (Object.keys(fresh).length > 0) flush();
    update({ seriesLoading: false });
  })();
  return () => {
    wanted = false;
    update({ seriesLoading: false });
  };
}

export const volumesWord = (n: number) => `${n} ${plural(n, "volume")}`;
export const folderName = (p: string) => baseName(p);

/** Forgets everything (tests only). */
export function resetOptimizeForTests(): void {
  state = initialState();
  stopFlag = false;
  coresAsked = false;
  previewGeneration = 0;
  unitsGeneration = 0;
  if (previewTimer) clearTimeout(previewTimer);
  previewTimer = null;
}
