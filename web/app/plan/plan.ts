// Volume plans: the chapter-range text, the user's corrections of a catalogue plan (kept as an
// override on top of it, so a newer catalogue plan still shows through), the new chapters that
// lie beyond the plan, and the ranges guessed for announced volumes.
import { dispatchAppEvent } from "../bridge/appEvents";
import type { PlanVolume } from "../bridge/toolCommands";
import { readJson, writeJson } from "../bridge/storage";

export type Chapter = number | string;

/** Chapters moved into a volume (chapter text → volume number) and chapters left out. */
export interface PlanOverride {
  add: Record<string, number>;
  drop: number[];
}

export const PLAN_OVERRIDES_KEY = "kavrel.downloads.planOverrides";

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);

/** A chapter's canonical text: "7.50" and 7.5 are both "7.5", "007" is "7". */
export function chapterKey(c: unknown): string {
  const n = Number(c);
  return Number.isFinite(n) && String(c).trim() !== "" ? String(n) : String(c).trim();
}

/** A chapter as typed text stores it: whole numbers as numbers, decimals as text. */
function chapterValue(text: string): Chapter {
  const n = Number(text);
  return Number.isInteger(n) ? n : String(n);
}

const byNumber = (a: Chapter, b: Chapter) => Number(a) - Number(b);

function distinct(chapters: readonly Chapter[]): Chapter[] {
  const seen = new Set<string>();
  return chapters.filter((c) => {
    const k = chapterKey(c);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Range text

const RANGE = /^(\d{1,5})[-–](\d{1,5})$/;
const SINGLE = /^\d{1,5}(\.\d{1,3})?$/;
const MAX_SPAN = 2000;

/** "1-7, 7.5" → [1, …, 7, "7.5"] in the order typed; null when any piece is not a chapter. */
export function parseChapterRanges(text: string): Chapter[] | null {
  const out: Chapter[] = [];
  for (const piece of String(text).split(/[,;\s]+/)) {
    if (piece === "") continue;
    const range = RANGE.exec(piece);
    if (range) {
      const start = Number(range[1]);
      const end = Number(range[2]);
      if (end < start || end - start > MAX_SPAN) return null;
      for (let c = start; c <= end; c++) out.push(c);
    } else if (SINGLE.test(piece)) {
      out.push(chapterValue(piece));
    } else {
      return null;
    }
  }
  return distinct(out);
}

/** Runs of consecutive whole chapters, in numeric order, as [first, last] (decimals alone). */
function runs(chapters: readonly Chapter[]): [number, number][] {
  const sorted = distinct(chapters)
    .map(Number)
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
  const out: [number, number][] = [];
  for (const c of sorted) {
    const last = out[out.length - 1];
    if (last && Number.isInteger(c) && Number.isInteger(last[1]) && c === last[1] + 1) last[1] = c;
    else out.push([c, c]);
  }
  return out;
}

/** The range text of a chapter list: [3, 1, 2, 7.5, 5] → "1-3, 5, 7.5". */
export function formatChapterRanges(chapters: readonly Chapter[]): string {
  return runs(chapters)
    .map(([a, b]) => (a === b ? String(a) : `${a}-${b}`))
    .join(", ");
}

/** The same list for reading rather than editing: "1–3, 5, 7.33" (en dash, two decimals). */
export function formatChapterRangesDisplay(chapters: readonly Chapter[]): string {
  const show = (n: number) => String(Number.isInteger(n) ? n : Math.round(n * 100) / 100);
  return runs(chapters)
    .map(([a, b]) => (a === b ? show(a) : `${show(a)}–${show(b)}`))
    .join(", ");
}

// ---------------------------------------------------------------------------------------------
// Overrides

function asOverride(v: unknown): PlanOverride | null {
  if (!isObject(v)) return null;
  const add: Record<string, number> = {};
  if (isObject(v.add))
    for (const [k, vol] of Object.entries(v.add))
      if (Number.isFinite(Number(vol))) add[chapterKey(k)] = Number(vol);
  const drop = Array.isArray(v.drop) ? v.drop.map(Number).filter(Number.isFinite) : [];
  return { add, drop: [...new Set(drop)].sort((a, b) => a - b) };
}

export function overrideCount(o: PlanOverride | null | undefined): number {
  return o ? Object.keys(o.add).length + o.drop.length : 0;
}

/** Every stored override by catalogue series id. */
export function readPlanOverrides(): Record<string, PlanOverride> {
  const stored = readJson<Record<string, unknown>>(PLAN_OVERRIDES_KEY, {}, "object");
  const out: Record<string, PlanOverride> = {};
  for (const [id, v] of Object.entries(stored)) {
    const o = asOverride(v);
    if (o && overrideCount(o) > 0) out[id] = o;
  }
  return out;
}

/** A copy of the series' override, or null. */
export function planOverride(id: unknown): PlanOverride | null {
  const o = readPlanOverrides()[String(id)];
  return o ? { add: { ...o.add }, drop: [...o.drop] } : null;
}

/** Stores the override (an empty one, or null, removes it) and tells the views. */
export function setPlanOverride(id: unknown, override: PlanOverride | null): void {
  const key = String(id);
  const all = readPlanOverrides();
  const o = override ? asOverride(override) : null;
  if (o && overrideCount(o) > 0) all[key] = o;
  else delete all[key];
  writeJson(PLAN_OVERRIDES_KEY, all);
  // Sent even when storing failed, so the views re-read what is really there.
  dispatchAppEvent("kavrel:planoverride", { id: key });
}

const current = (id: unknown): PlanOverride => planOverride(id) ?? { add: {}, drop: [] };

export function addChapterToVolume(id: unknown, chapter: Chapter, volume: number): void {
  const o = current(id);
  const k = chapterKey(chapter);
  o.add[k] = Number(volume);
  o.drop = o.drop.filter((c) => chapterKey(c) !== k);
  setPlanOverride(id, o);
}

export function dropChapters(id: unknown, chapters: readonly Chapter[]): void {
  const o = current(id);
  for (const c of chapters) {
    const k = chapterKey(c);
    delete o.add[k];
    if (!o.drop.some((d) => chapterKey(d) === k) && Number.isFinite(Number(c))) o.drop.push(Number(c));
  }
  setPlanOverride(id, o);
}

export function undoChapterOverride(id: unknown, chapter: Chapter): void {
  const o = current(id);
  const k = chapterKey(chapter);
  delete o.add[k];
  o.drop = o.drop.filter((c) => chapterKey(c) !== k);
  setPlanOverride(id, o);
}

export function clearPlanOverride(id: unknown): void {
  setPlanOverride(id, null);
}

function volumeOfChapters(plan: readonly PlanVolume[]): Map<string, number> {
  const map = new Map<string, number>();
  for (const v of plan) for (const c of v.chapters ?? []) map.set(chapterKey(c), Number(v.n));
  return map;
}

/** The override that turns the catalogue plan into the edited one; stored, and returned. */
export function overrideFromEdit(
  id: unknown,
  catalogPlan: readonly PlanVolume[],
  editedPlan: readonly PlanVolume[],
): PlanOverride | null {
  const before = volumeOfChapters(catalogPlan);
  const after = volumeOfChapters(editedPlan);
  const add: Record<string, number> = {};
  for (const [k, vol] of after) if (before.get(k) !== vol) add[k] = vol;
  const drop = [...before.keys()]
    .filter((k) => !after.has(k))
    .map(Number)
    .sort((a, b) => a - b);
  const o: PlanOverride = { add, drop };
  setPlanOverride(id, o);
  return overrideCount(o) > 0 ? o : null;
}

/** The plan with the override's moves and drops; volumes left empty go. */
export function applyOverride(plan: readonly PlanVolume[], o: PlanOverride | null | undefined): PlanVolume[] {
  if (!o) return plan.map((v) => ({ ...v, chapters: [...(v.chapters ?? [])] }));
  const moved = new Set([...o.drop.map(chapterKey), ...Object.keys(o.add).map(chapterKey)]);
  const out = plan.map((v) => ({
    ...v,
    chapters: (v.chapters ?? []).filter((c) => !moved.has(chapterKey(c))),
  }));
  for (const [k, vol] of Object.entries(o.add)) {
    let target = out.find((v) => Number(v.n) === vol);
    if (!target) {
      target = { n: vol, chapters: [] };
      out.push(target);
    }
    target.chapters.push(chapterValue(k));
  }
  for (const v of out) {
    v.chapters.sort(byNumber);
    if (v.count !== undefined) v.count = v.chapters.length;
  }
  return out.filter((v) => v.chapters.length > 0).sort((a, b) => Number(a.n) - Number(b.n));
}

/** Fields of a catalogue or library series that the plan rules read. */
export interface PlanSeries {
  id?: unknown;
  catalogId?: unknown;
  title?: string;
  volumePlan?: PlanVolume[];
  catalogPlan?: PlanVolume[];
  planEdited?: number;
  pendingVolumes?: { n: number; at?: unknown }[];
  newChapters?: unknown[];
  status?: unknown;
  unverified?: boolean;
  [field: string]: unknown;
}

/** Library records carry the catalogue id as `catalogId`, catalogue records as `id`. */
export const planSeriesId = (s: PlanSeries): string => String(s.catalogId ?? s.id ?? "");

/** The series with its override applied on top of the catalogue plan. */
export function withPlanOverride<T extends PlanSeries>(
  series: T,
  overrides: Record<string, PlanOverride> = readPlanOverrides(),
): T {
  const base = Array.isArray(series.catalogPlan) ? series.catalogPlan : series.volumePlan;
  if (!Array.isArray(base)) return series;
  const o = overrides[planSeriesId(series)];
  if (!o || overrideCount(o) === 0) {
    if (!Array.isArray(series.catalogPlan)) return series;
    // An override removed since it was applied: back to the catalogue's plan.
    const out: PlanSeries = { ...series, volumePlan: series.catalogPlan };
    delete out.catalogPlan;
    delete out.planEdited;
    return out as T;
  }
  return { ...series, volumePlan: applyOverride(base, o), catalogPlan: base, planEdited: overrideCount(o) };
}

export function withPlanOverrides<T extends PlanSeries>(list: readonly T[]): T[] {
  const overrides = readPlanOverrides();
  return list.map((s) => withPlanOverride(s, overrides));
}

// ---------------------------------------------------------------------------------------------
// Beyond the plan

export interface BeyondPlan {
  volumes: { n: number; at?: unknown }[];
  chapters: number[];
  tail: number[];
}

/** Announced volumes and released chapters past the plan; a finished series' last few join it. */
export function beyondPlan(series: PlanSeries, newChapters?: readonly unknown[]): BeyondPlan {
  const plan = (Array.isArray(series.volumePlan) ? series.volumePlan : []).filter(
    (v) => Array.isArray(v.chapters) && v.chapters.length > 0,
  );
  if (plan.length === 0) return { volumes: [], chapters: [], tail: [] };
  const lastVolume = Math.max(...plan.map((v) => Number(v.n)).filter(Number.isFinite));
  const lastChapter = Math.max(...plan.flatMap((v) => v.chapters.map(Number)).filter(Number.isFinite));
  const volumes = (Array.isArray(series.pendingVolumes) ? series.pendingVolumes : []).filter(
    (v) => Number(v?.n) > lastVolume,
  );
  const given = newChapters ?? (Array.isArray(series.newChapters) ? series.newChapters : []);
  const chapters = [...new Set(given.map(Number))]
    .filter((c) => Number.isFinite(c) && c > lastChapter)
    .sort((a, b) => a - b);
  const completed = String(series.status ?? "").toLowerCase() === "completed";
  const tail =
    completed && volumes.length === 0 ? chapters.filter((c) => c <= Math.floor(lastChapter) + 1) : [];
  return { volumes, chapters: chapters.filter((c) => !tail.includes(c)), tail };
}

/** The plan with the tail chapters added to its last volume. */
export function joinTail(plan: readonly PlanVolume[], tail: readonly Chapter[]): PlanVolume[] {
  const out = plan.map((v) => ({ ...v }));
  if (out.length === 0 || tail.length === 0) return out;
  const last = out.reduce((a, b) => (Number(b.n) > Number(a.n) ? b : a));
  last.chapters = distinct([...(last.chapters ?? []), ...tail]).sort(byNumber);
  last.count = last.chapters.length;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Suggestions

export interface SuggestedRange {
  start: number;
  end: number;
}

/** Ranges for announced volumes, when the volumes before them are regular enough to go by. */
export function suggestRanges(
  filled: readonly PlanVolume[],
  newVolumes: readonly number[],
  lastChapter?: number | null,
): Map<number, SuggestedRange> {
  const out = new Map<number, SuggestedRange>();
  const spans = filled
    .map((v) => {
      const whole = (v.chapters ?? []).map(Number).filter(Number.isInteger);
      return whole.length > 0 ? { n: Number(v.n), start: Math.min(...whole), end: Math.max(...whole) } : null;
    })
    .filter((s): s is { n: number; start: number; end: number } => s !== null)
    .sort((a, b) => a.n - b.n);
  if (spans.length < 3 || newVolumes.length === 0) return out;
  // The first volume often carries a longer opening arc.
  const sample = (spans.length >= 4 ? spans.slice(1) : spans).slice(-6);
  for (let i = 1; i < sample.length; i++)
    if (sample[i]!.n !== sample[i - 1]!.n + 1 || sample[i]!.start !== sample[i - 1]!.end + 1) return out;
  const lengths = sample.map((s) => s.end - s.start + 1).sort((a, b) => a - b);
  const f = lengths[Math.floor(lengths.length / 2)]!;
  const slack = Math.max(1, Math.round(0.2 * f));
  if (f < 1 || lengths.some((l) => Math.abs(l - f) > slack)) return out;
  const last = sample[sample.length - 1]!;
  const cap =
    typeof lastChapter === "number" && Number.isFinite(lastChapter) && lastChapter > last.end
      ? Math.floor(lastChapter)
      : null;
  for (const h of [...new Set(newVolumes.map(Number))].sort((a, b) => a - b)) {
    if (!(h > last.n)) continue;
    const start = last.end + 1 + (h - last.n - 1) * f;
    let end = start + f - 1;
    if (cap !== null) {
      if (start > cap) break;
      end = Math.min(end, cap);
    }
    out.set(h, { start, end });
  }
  return out;
}
