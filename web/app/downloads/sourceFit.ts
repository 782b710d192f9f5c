// How a source fits the volume plan, in words: the fit badge's text and tone, the count texts,
// and the comparison details (incomplete volumes, where else they can be had, chapters outside
// the plan). The views render what these decide.
import type { PlanVolume } from "../bridge/toolCommands";
import { countOf, plural } from "../pieces/format";
import {
  compareWithPlan,
  numberingMismatch,
  type MatchFound,
  type MatchSeries,
  type NumberingMismatch,
  type PlanComparison,
  type Source,
  type SourceEntries,
  type VolumePick,
} from "../sources/matching";
import { matchOnSource, sourceEntries } from "../sources/sourceSearch";
import { formatChapterRangesDisplay } from "../plan/plan";
import { searchSource } from "../sources/suwayomi";

/** Where a source's check stands. */
export type SourceCheck =
  | { state: "checking" }
  | { state: "none" }
  | { state: "failed"; message: string }
  | { state: "matched"; match: MatchFound; entries: SourceEntries };

export type FitTone = "plain" | "red" | "amber" | "green";

export interface FitText {
  text: string;
  tone: FitTone;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * The series on a source and what the source lists. The matcher counts a source that does not
 * answer as one without the series, so a miss is asked once more to tell the two apart.
 */
export async function checkSource(source: Source, series: MatchSeries): Promise<SourceCheck> {
  let match: MatchFound | null;
  try {
    match = await matchOnSource(source, series);
  } catch (e) {
    return { state: "failed", message: messageOf(e) };
  }
  if (!match) {
    try {
      await searchSource(source.id, String(series.title ?? ""));
    } catch (e) {
      return { state: "failed", message: messageOf(e) };
    }
    return { state: "none" };
  }
  return { state: "matched", match, entries: await sourceEntries(match.mangaId) };
}

export const planHasChapters = (plan: readonly PlanVolume[] | null | undefined): boolean =>
  Array.isArray(plan) && plan.some((v) => Array.isArray(v.chapters) && v.chapters.length > 0);

/** The badge of a check against the plan in force; `short` is the picker's lower-case form. */
export function fitText(check: SourceCheck, plan: readonly PlanVolume[], short = false): FitText | null {
  if (check.state === "checking") return { text: short ? "checking…" : "Checking…", tone: "plain" };
  if (check.state === "none") return { text: short ? "not found" : "Not found", tone: "plain" };
  if (check.state === "failed") return { text: short ? "unreachable" : "Unreachable", tone: "red" };
  if (!planHasChapters(plan)) return null;
  const c = compareWithPlan(check.entries, plan);
  if (numberingMismatch(c))
    return { text: short ? " · numbered differently" : "Numbered differently", tone: "amber" };
  if (c.missing.length === 0 && c.extra.length === 0)
    return { text: short ? " · matches plan" : "Matches the plan", tone: "green" };
  if (c.byVolume && (c.missingVols ?? 0) > 0) {
    const k = c.missingVols!;
    return { text: short ? `${k} vol missing` : `${k} ${plural(k, "volume")} missing`, tone: "plain" };
  }
  if (c.missing.length > 0)
    return {
      text: `${c.missing.length} missing` + (c.extra.length > 0 ? ` · +${c.extra.length}` : ""),
      tone: "plain",
    };
  return { text: `+${c.extra.length} extra`, tone: "plain" };
}

const shortNumber = (n: number) => String(Number.isInteger(n) ? n : Math.round(n * 100) / 100);

/** "12 volumes · Vol. 1–12", "140 chapters · ch. 1–140"; short: "12 vols", "140 ch". */
export function countText(entries: SourceEntries, short = false): string {
  const n = entries.nums.length;
  if (short) return entries.byVolume ? `${n} vols` : `${n} ch`;
  const range = n > 0 ? `${shortNumber(entries.nums[0]!)}–${shortNumber(entries.nums[n - 1]!)}` : "";
  return entries.byVolume
    ? countOf(n, "volume") + (range ? ` · Vol. ${range}` : "")
    : countOf(n, "chapter") + (range ? ` · ch. ${range}` : "");
}

/** The picker's one-line fit: the short count and the short badge. */
export function pickerFitLine(check: SourceCheck, plan: readonly PlanVolume[]): string {
  const fit = fitText(check, plan, true);
  if (check.state !== "matched") return fit?.text ?? "";
  const count = countText(check.entries, true);
  if (!fit) return count;
  return fit.text.startsWith(" · ") ? count + fit.text : `${count} · ${fit.text}`;
}

/** Whether the details would show anything: the source differs from the plan. */
export function differsFromPlan(check: SourceCheck, plan: readonly PlanVolume[]): boolean {
  if (check.state !== "matched" || !planHasChapters(plan)) return false;
  const c = compareWithPlan(check.entries, plan);
  return c.missing.length > 0 || c.extra.length > 0;
}

// ---------------------------------------------------------------------------------------------
// Comparison details

export const two = (n: number | string) => String(n).padStart(2, "0");

const planChapters = (v: PlanVolume) =>
  (v.chapters ?? [])
    .filter((c) => String(c).trim() !== "")
    .map(Number)
    .filter(Number.isFinite);

export type IncompleteKind = "incomplete" | "absent" | "other";

export interface IncompleteVolume {
  n: number;
  total: number;
  missing: number[];
  kind: IncompleteKind;
  pick: VolumePick | null;
}

/** Plan volumes with chapters missing on the source, and how each is missing. */
export function incompleteVolumes(
  plan: readonly PlanVolume[],
  entries: SourceEntries,
  picks: Record<string, VolumePick>,
): IncompleteVolume[] {
  const have = new Set(entries.nums);
  const out: IncompleteVolume[] = [];
  for (const v of plan) {
    const chapters = planChapters(v);
    if (chapters.length === 0) continue;
    const n = Number(v.n);
    const missing = entries.byVolume ? (have.has(n) ? [] : chapters) : chapters.filter((c) => !have.has(c));
    if (missing.length === 0) continue;
    const pick = picks[String(n)] ?? null;
    const kind: IncompleteKind = pick
      ? "other"
      : missing.length === chapters.length
        ? "absent"
        : "incomplete";
    out.push({ n, total: chapters.length, missing, kind, pick });
  }
  return out;
}

/** "9 of 12 volumes complete here · 2 incomplete · 1 not here at all", or all complete. */
export function incompleteSummary(planVolumes: number, list: readonly IncompleteVolume[]): string {
  if (list.length === 0) return "Every volume in the plan is complete here.";
  const count = (k: IncompleteKind) => list.filter((v) => v.kind === k).length;
  const parts = [`${planVolumes - list.length} of ${countOf(planVolumes, "volume")} complete here`];
  if (count("incomplete") > 0) parts.push(`${count("incomplete")} incomplete`);
  if (count("absent") > 0) parts.push(`${count("absent")} not here at all`);
  if (count("other") > 0) parts.push(`${count("other")} from another source`);
  return parts.join(" · ");
}

/** A matched source other than the one compared, with what it lists. */
export interface OtherSource {
  source: Source;
  match: MatchFound;
  entries: SourceEntries;
}

/** The matched sources other than `except`, with what they list. */
export function otherMatches(
  sources: readonly Source[],
  checks: Record<string, SourceCheck>,
  except: string,
): OtherSource[] {
  return sources.flatMap((s) => {
    const c = checks[s.id];
    return s.id !== except && c?.state === "matched"
      ? [{ source: s, match: c.match, entries: c.entries }]
      : [];
  });
}

/** The other sources that have every chapter of the volume (or, listing volumes, the volume). */
export function alternativesFor(
  volume: Pick<IncompleteVolume, "n">,
  plan: readonly PlanVolume[],
  others: readonly OtherSource[],
): OtherSource[] {
  const planned = plan.find((v) => Number(v.n) === volume.n);
  const chapters = planned ? planChapters(planned) : [];
  return others.filter((o) => {
    const have = new Set(o.entries.nums);
    return o.entries.byVolume
      ? have.has(volume.n)
      : chapters.length > 0 && chapters.every((c) => have.has(c));
  });
}

/** The one other source that covers every volume missing entirely, when more than one is. */
export function coversAllAbsent(
  list: readonly IncompleteVolume[],
  plan: readonly PlanVolume[],
  others: readonly OtherSource[],
): { source: OtherSource; volumes: number[] } | null {
  const absent = list.filter((v) => v.kind === "absent");
  if (absent.length < 2) return null;
  const source = others.find((o) => absent.every((v) => alternativesFor(v, plan, [o]).length > 0));
  return source ? { source, volumes: absent.map((v) => v.n) } : null;
}

/** The chapters the source lists that are not in the plan: below its highest chapter, and above. */
export function extrasOf(
  comparison: Pick<PlanComparison, "extra">,
  plan: readonly PlanVolume[],
): { inside: number[]; newer: number[] } {
  const top = Math.max(-Infinity, ...plan.flatMap(planChapters));
  const extra = [...comparison.extra].sort((a, b) => a - b);
  return { inside: extra.filter((c) => c < top), newer: extra.filter((c) => c > top) };
}

/** "ch. 3–5, 9" of the first `limit` chapters, then " and {k} more". */
export function chapterList(chapters: readonly number[], limit = 12): string {
  const shown = formatChapterRangesDisplay(chapters.slice(0, limit));
  const rest = chapters.length - limit;
  return `ch. ${shown}` + (rest > 0 ? ` and ${rest} more` : "");
}

/** The volume a stray chapter most likely belongs to: that of the highest plan chapter below it. */
export function presetVolume(chapter: number, plan: readonly PlanVolume[]): number {
  let best: { c: number; n: number } | null = null;
  for (const v of plan)
    for (const c of planChapters(v)) if (c < chapter && (!best || c > best.c)) best = { c, n: Number(v.n) };
  if (best) return best.n;
  const first = plan.find((v) => Number.isFinite(Number(v.n)));
  return first ? Number(first.n) : 1;
}

/** The mismatch's sentence. */
export function mismatchText(m: NumberingMismatch): string {
  return m.kind === "plan-split"
    ? `The plan splits chapters into parts (ch. ${m.planExample}) but this source lists them whole (ch. ${m.sourceExample}).`
    : `This source splits chapters into parts (ch. ${m.sourceExample}) but the plan lists them whole (ch. ${m.planExample}).`;
}
