// The organize controller: one per application, owned by the frame and shared with the series view
// and the Organize page. It packs a series' loose chapters into volumes (by the catalogue's plan
// when there is one, else eight chapters a volume), one series or a queue of them, through the job
// queue, and keeps a history from which each run can be undone.
import { useSyncExternalStore } from "react";

import { chapterCount, chooseFolder } from "../bridge/commands";
import {
  addVolumeCovers,
  organizeByPlan,
  organizeCandidates,
  organizeSeries,
  planCompleteness,
  undoOrganize,
  type Completeness,
  type OrganizedVolume,
  type PlanVolume,
} from "../bridge/toolCommands";
import { baseName, countOf } from "../pieces/format";
import type { Progress } from "../bridge/jobs";
import { readJson, readText, writeJson, writeText } from "../bridge/storage";
import { logCompanionActivity } from "../notify/activity";

export type OrgFormat = "cbz" | "epub" | "pdf";
export type OrgState = "idle" | "working" | "done";
export type GateAnswer = "cancel" | "anyway" | "download";
export type BulkGateAnswer = GateAnswer | "skip";

export const DEFAULT_TEMPLATE = "{series} - Vol.{volume2}";
export const PER_VOLUME = 8;
export const HISTORY_LIMIT = 30;

const FORMAT_KEY = "kavrel.organize.format";
const TEMPLATE_KEY = "kavrel.organize.nameTemplate";
const COVERS_KEY = "kavrel.organize.addCovers";
const HISTORY_KEY = "kavrel.organize.history";

/** A catalogue series as the organizer needs it: its id, title and volume plan once loaded. */
export interface CatalogMatch {
  id?: string | null;
  title?: string;
  plan?: PlanVolume[] | null;
}

export interface Candidate {
  title: string;
  path: string;
  chapters: number;
  organized: boolean;
}

export interface HistoryEntry {
  id: string;
  at: number;
  title: string;
  path: string;
  files: string[];
  volumes: number;
  format: string;
}

/** One card of a run over several series. */
export interface SeriesResult {
  series: true;
  title: string;
  volumes: number;
  file: string;
}

export type OrgResult = OrganizedVolume | SeriesResult;

export interface QueueResult {
  title: string;
  path: string;
  volumes: number;
  result: OrganizedVolume[];
  ok: true;
}

export interface OrgQueue {
  running: boolean;
  index: number;
  total: number;
  current: string;
  results: QueueResult[];
}

export interface Partials {
  series: CatalogMatch;
  partials: Completeness[];
  onDisk: Completeness[];
}

export interface SingleGateRequest extends Partials {
  path: string;
  name: string;
}

export type BulkGateItem = SingleGateRequest;

export interface OrganizeState {
  org: OrgState;
  orgPct: number;
  /** The last progress label of the running job ("Waiting for … to finish…" while it waits). */
  orgLabel: string;
  orgRootPath: string;
  orgPath: string;
  orgName: string;
  orgChapters: number;
  orgCandidates: Candidate[];
  orgResult: OrgResult[];
  orgFormat: OrgFormat;
  orgNameTemplate: string;
  addCovers: boolean;
  orgError: string;
  orgQueue: OrgQueue | null;
  orgHistory: HistoryEntry[];
  forcedMatch: CatalogMatch | null;
  coverBusy: string;
  orgIncomplete: { series: CatalogMatch; partials: Completeness[] } | null;
  orgCompleteness: Completeness[] | null;
  /** Whether a stop was asked for the running queue. */
  stopping: boolean;
  /** The library series picked on the page (paths). */
  picks: string[];
}

/** What the frame hands the controller: the library, the current series, the gates, the catalogue. */
export interface OrganizeFrame {
  library(): { path?: string; title: string }[];
  currentSeries(): { path?: string; title: string; plan?: PlanVolume[] | null } | null;
  mainRoot(): string;
  askGate?: (request: SingleGateRequest) => Promise<GateAnswer>;
  askBulkGate?: (items: BulkGateItem[]) => Promise<BulkGateAnswer>;
  /** The catalogue series with this title key, once the catalogue is there. */
  catalogByTitle?: (title: string) => CatalogMatch | null;
  /** Asks the catalogue to load a match's plan. */
  loadPlan?: (match: CatalogMatch) => Promise<CatalogMatch>;
  /** The catalogue's limit message when it is in its limit state. */
  catalogLimit?: () => string | null;
  /** Queues the downloads of incomplete plan volumes ("download" answers). */
  downloadIncomplete?: (items: SingleGateRequest[], quiet: boolean) => void;
  /** The series' folder changed on disk (a run or an undo). */
  seriesChanged?: (path: string) => void;
}

// ---------------------------------------------------------------------------------------------
// Stored settings

export function readFormat(): OrgFormat {
  const v = readText(FORMAT_KEY);
  return v === "epub" || v === "pdf" ? v : "cbz";
}

/** The stored template; an empty or missing one reads as the default. */
export function readTemplate(): string {
  const v = readText(TEMPLATE_KEY);
  return v ? v : DEFAULT_TEMPLATE;
}

export function readHistory(): HistoryEntry[] {
  const list = readJson<unknown[]>(HISTORY_KEY, [], "array");
  return list.filter(
    (e): e is HistoryEntry =>
      !!e &&
      typeof e === "object" &&
      typeof (e as HistoryEntry).path === "string" &&
      Array.isArray((e as HistoryEntry).files),
  );
}

function storeHistory(list: HistoryEntry[]): HistoryEntry[] {
  const kept = list.slice(0, HISTORY_LIMIT);
  writeJson(HISTORY_KEY, kept);
  return kept;
}

const random5 = () => Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function historyEntry(
  path: string,
  title: string,
  volumes: OrganizedVolume[],
  format: string,
  now = Date.now(),
): HistoryEntry {
  return {
    id: `${now}-${random5()}`,
    at: now,
    title: title || baseName(path),
    path,
    files: volumes.map((v) => v.file),
    volumes: volumes.length,
    format,
  };
}

/** Percentage of a run over n series, the i-th (from 0) at done / total. */
export function queuePct(i: number, done: number, total: number, n: number): number {
  const part = total > 0 ? done / total : 0;
  return Math.round(((i + part) / Math.max(1, n)) * 100);
}

/** Volumes with at least one chapter on disk and at least one missing. */
export const partialVolumes = (list: readonly Completeness[]) =>
  list.filter((c) => c.present > 0 && c.missing.length > 0);

// ---------------------------------------------------------------------------------------------
// The store

function initialState(): OrganizeState {
  return {
    org: "idle",
    orgPct: 0,
    orgLabel: "",
    orgRootPath: "",
    orgPath: "",
    orgName: "",
    orgChapters: 0,
    orgCandidates: [],
    orgResult: [],
    orgFormat: readFormat(),
    orgNameTemplate: readText(TEMPLATE_KEY) ?? DEFAULT_TEMPLATE,
    addCovers: readText(COVERS_KEY) === "1",
    orgError: "",
    orgQueue: null,
    orgHistory: readHistory(),
    forcedMatch: null,
    coverBusy: "",
    orgIncomplete: null,
    orgCompleteness: null,
    stopping: false,
    picks: [],
  };
}

let state: OrganizeState = initialState();
const listeners = new Set<() => void>();
let stopFlag = false;

function update(patch: Partial<OrganizeState>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export const organizeState = () => state;
export function subscribeOrganize(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
export const useOrganize = (): OrganizeState =>
  useSyncExternalStore(subscribeOrganize, organizeState, organizeState);

const noFrame: OrganizeFrame = { library: () => [], currentSeries: () => null, mainRoot: () => "" };
let frame: OrganizeFrame = noFrame;
export function bindOrganizeFrame(f: OrganizeFrame | null): void {
  frame = f ?? noFrame;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const RESET = { org: "idle" as OrgState, orgPct: 0, orgLabel: "", orgResult: [], orgError: "" };

// ---------------------------------------------------------------------------------------------
// Selection

let selectGeneration = 0;

export async function selectOrgFolder(path: string, keepMatch = false, lookForSeries = true): Promise<void> {
  const gen = ++selectGeneration;
  update({
    ...RESET,
    ...(keepMatch ? {} : { forcedMatch: null }),
    orgRootPath: path,
    orgPath: path,
    orgName: baseName(path),
    orgChapters: 0,
    orgCandidates: [],
  });
  if (lookForSeries) {
    try {
      const found = await organizeCandidates<Candidate>(path);
      if (gen !== selectGeneration) return;
      const open = found.filter((c) => !c.organized);
      if (found.length > 0 && open.length > 0) {
        update({
          orgPath: "",
          orgChapters: open.reduce((n, c) => n + (Number(c.chapters) || 0), 0),
          orgCandidates: found,
        });
        return;
      }
    } catch {
      // a failing lookup treats the folder as one series
    }
  }
  const chapters = await chapterCount(path).catch(() => 0);
  if (gen === selectGeneration) update({ orgChapters: chapters });
}

export async function chooseOrgFolder(): Promise<void> {
  update({ forcedMatch: null });
  const path = await chooseFolder();
  if (path) await selectOrgFolder(path);
}

/** The organizer opened for a catalogue series (from Discover or the series view). */
export async function organizeCatalogSeries(match: CatalogMatch | null, path?: string): Promise<void> {
  const chosen = path ? "" : await chooseFolder();
  const folder = path || chosen;
  if (!folder) return;
  update({ forcedMatch: match });
  // A library series opened this way shows on the page as its one pick.
  if (!state.orgQueue?.running && state.org !== "working" && frame.library().some((s) => s.path === folder))
    update({ picks: [folder] });
  await selectOrgFolder(folder, true, chosen !== "");
}

export const setOrgPicks = (picks: string[]) => update({ picks });

export function chooseOrgCandidate(c: { path: string; title?: string; chapters?: number }): void {
  ++selectGeneration;
  update({
    ...RESET,
    forcedMatch: null,
    orgPath: c.path,
    orgName: c.title || baseName(c.path),
    orgChapters: Number(c.chapters) || 0,
  });
}

export function clearOrgSelection(): void {
  ++selectGeneration;
  update({ ...RESET, orgPath: "", orgName: "", orgChapters: 0, orgIncomplete: null, orgCompleteness: null });
}

/** The rail's way in: the main library root when nothing was chosen, else the current series. */
export function openOrganizeFromRail(): void {
  if (state.orgRootPath || state.orgPath || state.org !== "idle" || state.orgQueue) return;
  const root = frame.mainRoot();
  if (root) {
    void selectOrgFolder(root);
    return;
  }
  const current = frame.currentSeries();
  if (current?.path) chooseOrgCandidate({ path: current.path, title: current.title });
}

// ---------------------------------------------------------------------------------------------
// Settings

export function setOrgFormat(format: OrgFormat): void {
  writeText(FORMAT_KEY, format);
  update({ orgFormat: format });
}

/** The field keeps what was typed; an empty value stores the default. */
export function setOrgNameTemplate(template: string): void {
  writeText(TEMPLATE_KEY, template === "" ? DEFAULT_TEMPLATE : template);
  update({ orgNameTemplate: template });
}

export function setAddCovers(on: boolean): void {
  writeText(COVERS_KEY, on ? "1" : "0");
  update({ addCovers: on });
}

// ---------------------------------------------------------------------------------------------
// Plans and the incomplete check

/** The catalogue match of a series: the forced match, the current series' plan, or by title. */
export function catalogMatch(s: { path: string; title: string }): CatalogMatch | null {
  if (state.forcedMatch) return state.forcedMatch;
  const current = frame.currentSeries();
  if (current && current.path === s.path && Array.isArray(current.plan) && current.plan.length > 0)
    return { title: current.title, plan: current.plan };
  return frame.catalogByTitle?.(s.title) ?? null;
}

async function loadedMatch(s: { path: string; title: string }): Promise<CatalogMatch | null> {
  let match = catalogMatch(s);
  if (match && !(match.plan && match.plan.length > 0) && frame.loadPlan) match = await frame.loadPlan(match);
  return match;
}

/** The plan to organize a series by; empty organizes by count. */
export async function planOf(s: { path: string; title: string }): Promise<PlanVolume[]> {
  const match = await loadedMatch(s);
  if (!match) return [];
  const plan = match.plan ?? [];
  if (match.id && plan.length === 0) {
    const limit = frame.catalogLimit?.();
    if (limit) throw new Error(limit);
    throw new Error(
      `Couldn't load the volumes of ${match.title || "this series"}. Check your connection and try again.`,
    );
  }
  return plan;
}

/** The partial volumes of a series against its plan, or null when there are none. */
export async function incompleteCheck(s: { path: string; title: string }): Promise<Partials | null> {
  const plan = await planOf(s);
  if (plan.length === 0) return null;
  const list = await planCompleteness(s.path, plan);
  const partials = partialVolumes(list);
  if (partials.length === 0) return null;
  return { series: catalogMatch(s) ?? {}, partials, onDisk: list.filter((c) => c.present > 0) };
}

const safeCheck = (s: { path: string; title: string }) => incompleteCheck(s).catch(() => null);

let completenessGeneration = 0;

/** Follows the selection: its completeness list and its incomplete volumes (latest answer only). */
export async function refreshCompleteness(): Promise<void> {
  const gen = ++completenessGeneration;
  if (!state.orgPath) {
    update({ orgIncomplete: null, orgCompleteness: null });
    return;
  }
  const s = { path: state.orgPath, title: state.orgName };
  try {
    const match = await loadedMatch(s);
    const plan = match?.plan ?? [];
    if (plan.length === 0) {
      if (gen === completenessGeneration) update({ orgIncomplete: null, orgCompleteness: null });
      return;
    }
    const list = await planCompleteness(s.path, plan);
    if (gen !== completenessGeneration) return;
    const partials = partialVolumes(list);
    update({
      orgCompleteness: list,
      orgIncomplete: partials.length > 0 ? { series: match!, partials } : null,
    });
  } catch {
    if (gen === completenessGeneration) update({ orgIncomplete: null, orgCompleteness: null });
  }
}

// ---------------------------------------------------------------------------------------------
// Runs

/** The template sent: the typed one, else the default. */
const templateOf = () => state.orgNameTemplate || DEFAULT_TEMPLATE;

async function organizeOne(
  s: { path: string; title: string },
  onProgress: (p: Progress) => void,
): Promise<OrganizedVolume[]> {
  const plan = await planOf(s);
  if (plan.length > 0) return organizeByPlan(s.path, plan, state.orgFormat, templateOf(), onProgress);
  return organizeSeries(s.path, PER_VOLUME, state.orgFormat, templateOf(), onProgress);
}

function record(path: string, title: string, volumes: OrganizedVolume[]): void {
  logCompanionActivity("organize", title || "Library", `${countOf(volumes.length, "volume")} organized`);
  if (volumes.length === 0) return;
  const entry = historyEntry(path, title, volumes, state.orgFormat);
  update({ orgHistory: storeHistory([entry, ...state.orgHistory]) });
}

function markCandidate(path: string, organized: boolean): void {
  if (!state.orgCandidates.some((c) => c.path === path)) return;
  update({ orgCandidates: state.orgCandidates.map((c) => (c.path === path ? { ...c, organized } : c)) });
}

async function coversAfterRun(path: string, title: string): Promise<void> {
  if (!state.addCovers) return;
  update({ coverBusy: path });
  try {
    await addVolumeCovers(path, title, (p) => update({ orgLabel: p.label }));
  } catch {
    // a failing cover step does not fail the run
  } finally {
    update({ coverBusy: "" });
  }
}

const busy = () => state.org === "working" || !!state.orgQueue?.running;

export async function runOrganize(): Promise<void> {
  if (state.org === "working" || !state.orgPath) return;
  const s = { path: state.orgPath, title: state.orgName };
  update({ org: "working", orgPct: 0, orgLabel: "", orgError: "" });
  try {
    if (frame.askGate) {
      const found = await safeCheck(s);
      if (found) {
        const answer = await frame.askGate({ ...found, path: s.path, name: s.title });
        if (answer === "download")
          frame.downloadIncomplete?.([{ ...found, path: s.path, name: s.title }], false);
        if (answer !== "anyway") {
          update({ org: "idle" });
          return;
        }
      }
    }
    const volumes = await organizeOne(s, (p) =>
      update({
        orgPct: p.total > 0 ? Math.round((p.done / p.total) * 100) : state.orgPct,
        orgLabel: p.label,
      }),
    );
    record(s.path, s.title, volumes);
    update({ orgResult: volumes });
    await coversAfterRun(s.path, s.title);
    markCandidate(s.path, true);
    frame.seriesChanged?.(s.path);
    update({ orgPct: 100, org: "done", orgLabel: "" });
  } catch (e) {
    console.error("organize failed:", e);
    update({ orgError: message(e), org: "idle", orgLabel: "" });
  }
}

type Target = { path: string; title: string; chapters?: number };

/** Drops or keeps the incomplete series of a list by the bulk gate's answer; null stops. */
async function bulkFilter(list: Target[]): Promise<Target[] | null> {
  if (!frame.askBulkGate) return list;
  const found: BulkGateItem[] = [];
  for (const s of list) {
    const f = await safeCheck(s);
    if (f) found.push({ ...f, path: s.path, name: s.title });
  }
  if (found.length === 0) return list;
  const answer = await frame.askBulkGate(found);
  if (answer === "cancel") return null;
  if (answer === "anyway") return list;
  if (answer === "download") frame.downloadIncomplete?.(found, true);
  const incomplete = new Set(found.map((f) => f.path));
  return list.filter((s) => !incomplete.has(s.path));
}

async function runQueue(list: Target[], logName: string): Promise<string[]> {
  const n = list.length;
  stopFlag = false;
  update({
    org: "working",
    orgPct: 0,
    orgLabel: "",
    orgError: "",
    orgResult: [],
    stopping: false,
    orgQueue: { running: true, index: 0, total: n, current: "", results: [] },
  });
  const results: QueueResult[] = [];
  const done: string[] = [];
  try {
    for (let i = 0; i < n && !stopFlag; i++) {
      const s = list[i]!;
      update({
        orgQueue: { ...state.orgQueue!, index: i + 1, current: s.title, results },
        orgPath: s.path,
        orgName: s.title,
        orgChapters: Number(s.chapters) || state.orgChapters,
      });
      const volumes = await organizeOne(s, (p) =>
        update({ orgPct: queuePct(i, p.done, p.total, n), orgLabel: p.label }),
      );
      record(s.path, s.title, volumes);
      await coversAfterRun(s.path, s.title);
      results.push({ title: s.title, path: s.path, volumes: volumes.length, result: volumes, ok: true });
      markCandidate(s.path, true);
      frame.seriesChanged?.(s.path);
      done.push(s.path);
      // A stop asked during this series keeps its text until the queue ends.
      if (!stopFlag) update({ orgQueue: { ...state.orgQueue!, results } });
    }
    const result: OrgResult[] =
      results.length === 1
        ? results[0]!.result
        : results.map((r) => ({ series: true, title: r.title, volumes: r.volumes, file: r.path }));
    update({ orgPct: 100, orgResult: result, org: "done", orgLabel: "" });
  } catch (e) {
    console.error(`${logName} failed:`, e);
    update({ orgError: message(e), org: "idle", orgLabel: "" });
  } finally {
    update({
      orgQueue: { ...(state.orgQueue ?? { index: 0, total: n, results }), running: false, current: "" },
      stopping: false,
    });
  }
  return done;
}

/** Every unorganized candidate of the chosen root. */
export async function runOrganizeAll(): Promise<void> {
  if (busy()) return;
  const list = state.orgCandidates.filter((c) => !c.organized);
  if (list.length === 0) return;
  const kept = await bulkFilter(list);
  if (!kept || kept.length === 0) return;
  await runQueue(kept, "organize all");
}

/** The library series picked on the page; yields the paths that were organized. */
export async function runOrganizeSelected(list: Target[]): Promise<string[]> {
  if (busy() || list.length === 0) return [];
  let kept: Target[] | null = list;
  if (list.length === 1) {
    if (frame.askGate) {
      const s = list[0]!;
      const found = await safeCheck(s);
      if (found) {
        const answer = await frame.askGate({ ...found, path: s.path, name: s.title });
        if (answer === "download")
          frame.downloadIncomplete?.([{ ...found, path: s.path, name: s.title }], false);
        if (answer !== "anyway") return [];
      }
    }
  } else kept = await bulkFilter(list);
  if (!kept || kept.length === 0) return [];
  return runQueue(kept, "organize selected");
}

export function cancelOrganizeQueue(): void {
  if (!state.orgQueue?.running) return;
  stopFlag = true;
  update({ stopping: true, orgQueue: { ...state.orgQueue, current: "Cancelling after current series…" } });
}

export async function undoOrganizeHistory(entry: HistoryEntry): Promise<boolean> {
  if (!entry.path || !Array.isArray(entry.files)) return false;
  try {
    await undoOrganize(entry.path, entry.files);
  } catch (e) {
    update({ orgError: message(e) });
    return false;
  }
  update({ orgHistory: storeHistory(state.orgHistory.filter((h) => h.id !== entry.id)) });
  markCandidate(entry.path, false);
  update({ orgResult: [], org: "idle", orgPct: 0 });
  frame.seriesChanged?.(entry.path);
  return true;
}

/** The page's "Add covers": yields {added, total}, or null on failure or while another runs. */
export async function addCoversToSeries(s: {
  path: string;
  title?: string;
}): Promise<{ added: number; total: number } | null> {
  if (state.coverBusy) return null;
  update({ coverBusy: s.path, orgError: "" });
  try {
    const answer = await addVolumeCovers(s.path, s.title || baseName(s.path));
    frame.seriesChanged?.(s.path);
    return answer;
  } catch (e) {
    update({ orgError: message(e) });
    return null;
  } finally {
    update({ coverBusy: "" });
  }
}

/** Forgets everything and reads the stored settings again (tests only). */
export function resetOrganizeForTests(): void {
  state = initialState();
  stopFlag = false;
  selectGeneration = 0;
  completenessGeneration = 0;
  frame = noFrame;
}

/** The frame's side of the binding, read afresh on every call. */
export function organizeFrameFrom(
  api: () => {
    library: { path?: string; title: string }[];
    currentSeries: { path?: string; title: string } | null;
    askOrganizeGate(request: unknown): Promise<GateAnswer>;
    askBulkOrganizeGate(request: unknown): Promise<BulkGateAnswer>;
  },
  mainRoot: () => string,
  seriesChanged?: (path: string) => void,
): OrganizeFrame {
  return {
    library: () => api().library,
    currentSeries: () => api().currentSeries,
    mainRoot,
    askGate: (request) => api().askOrganizeGate(request),
    askBulkGate: (items) => api().askBulkOrganizeGate(items),
    seriesChanged,
  };
}

/** The completeness of a picked series that has a plan; null without one (failures give []). */
export async function seriesCompleteness(s: { path: string; title: string }): Promise<Completeness[] | null> {
  const plan = catalogMatch(s)?.plan ?? [];
  if (plan.length === 0) return null;
  return planCompleteness(s.path, plan);
}
