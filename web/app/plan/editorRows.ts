// What the plan editor decides about its rows: which count, which are wrong and why, what each
// row's note says, the guessed range of an empty announced volume, and what a save would send.
import type { PlanVolume } from "../bridge/toolCommands";
import {
  beyondPlan,
  chapterKey,
  formatChapterRanges,
  parseChapterRanges,
  suggestRanges,
  type Chapter,
  type PlanSeries,
  type SuggestedRange,
} from "./plan";

export interface EditorRow {
  n: number;
  text: string;
  /** An announced volume the plan has no chapters for yet. */
  pending: boolean;
}

export interface RowView extends EditorRow {
  /** An announced volume left empty: not counted, checked or saved. */
  ignored: boolean;
  chapters: Chapter[] | null;
  canonical: string;
  error: string | null;
  note: string | null;
  placeholder: string;
  suggestion: SuggestedRange | null;
}

export interface EditorReview {
  rows: RowView[];
  duplicate: string | null;
  valid: boolean;
  volumes: number;
  chapters: number;
}

export const MAX_ROW_TEXT = 400;
export const MAX_NOTE = 500;
export const ROW_INVALID = "Use chapter numbers and ranges, like 1-7, 7.5.";
export const ROW_EMPTY = "Add its chapters, or remove the volume.";

export const volumeLabel = (n: number) => String(n).padStart(2, "0");

const withChapters = (plan: readonly PlanVolume[] | undefined) =>
  (plan ?? []).filter((v) => Array.isArray(v.chapters) && v.chapters.length > 0);

/** The catalogue's plan, before the user's override. */
export const catalogPlanOf = (s: PlanSeries): PlanVolume[] =>
  Array.isArray(s.catalogPlan) ? s.catalogPlan : Array.isArray(s.volumePlan) ? s.volumePlan : [];

/** Range text per volume number of a plan. */
export function planTexts(plan: readonly PlanVolume[]): Map<number, string> {
  return new Map(withChapters(plan).map((v) => [Number(v.n), formatChapterRanges(v.chapters)]));
}

/** A row per volume of the plan given, plus an empty one per announced volume past it. */
export function rowsOf(
  plan: readonly PlanVolume[],
  series: PlanSeries,
  newChapters?: readonly unknown[],
): EditorRow[] {
  const rows: EditorRow[] = withChapters(plan).map((v) => ({
    n: Number(v.n),
    text: formatChapterRanges(v.chapters),
    pending: false,
  }));
  const pending = new Set(beyondPlan(series, newChapters).volumes.map((v) => Number(v.n)));
  // Volumes the plan lists without chapters are announced ones too.
  for (const v of plan ?? []) if (!withChapters([v]).length) pending.add(Number(v.n));
  for (const n of pending)
    if (Number.isFinite(n) && !rows.some((r) => r.n === n)) rows.push({ n, text: "", pending: true });
  return rows.sort((a, b) => a.n - b.n);
}

export function canonicalText(text: string): string {
  const parsed = parseChapterRanges(text);
  return parsed ? formatChapterRanges(parsed) : text.trim();
}

export function reviewRows(
  rows: readonly EditorRow[],
  catalogTexts: ReadonlyMap<number, string>,
  lastNewChapter: number | null,
): EditorReview {
  const base = rows.map((r) => {
    const ignored = r.pending && r.text.trim() === "";
    const chapters = ignored ? [] : parseChapterRanges(r.text);
    const error = ignored ? null : chapters === null ? ROW_INVALID : chapters.length === 0 ? ROW_EMPTY : null;
    return { ...r, ignored, chapters, error, canonical: canonicalText(r.text) };
  });
  const filled = base
    .filter((r) => !r.ignored && !r.error)
    .map((r): PlanVolume => ({ n: r.n, chapters: r.chapters! }));
  const suggestions = suggestRanges(
    filled,
    base.filter((r) => r.ignored).map((r) => r.n),
    lastNewChapter,
  );

  let duplicate: string | null = null;
  const seen = new Map<string, number>();
  for (const r of base) {
    if (r.ignored || r.error || duplicate) continue;
    for (const c of r.chapters!) {
      const k = chapterKey(c);
      const other = seen.get(k);
      if (other !== undefined && other !== r.n) {
        duplicate = `Chapter ${k} is in both Vol. ${volumeLabel(other)} and Vol. ${volumeLabel(r.n)}.`;
        break;
      }
      seen.set(k, r.n);
    }
  }

  const views: RowView[] = base.map((r) => {
    const suggestion = r.ignored ? (suggestions.get(r.n) ?? null) : null;
    const old = catalogTexts.get(r.n);
    let note: string | null = r.error;
    if (!note && !r.ignored && r.canonical !== (old ?? ""))
      note = old !== undefined ? `was ${old}` : r.pending ? "new volume, cover on MangaDex" : "new volume";
    const placeholder = !r.pending
      ? "e.g. 1-7, 7.5"
      : suggestion
        ? `Suggested: ${suggestion.start}-${suggestion.end}`
        : "No range yet";
    return { ...r, note, placeholder, suggestion };
  });
  const counted = views.filter((r) => !r.ignored);
  return {
    rows: views,
    duplicate,
    valid: duplicate === null && counted.every((r) => !r.error),
    volumes: counted.length,
    chapters: counted.reduce((sum, r) => sum + (r.chapters?.length ?? 0), 0),
  };
}

const signature = (rows: readonly { n: number; canonical: string }[]) =>
  rows.map((r) => `${r.n}:${r.canonical}`).sort();

/** The rows' texts are not those the editor opened with. */
export function rowsChanged(rows: readonly RowView[], opening: readonly EditorRow[]): boolean {
  const before = opening.map((r) => ({ n: r.n, canonical: canonicalText(r.text) }));
  return signature(rows).join("\n") !== signature(before).join("\n");
}

/** The counted rows are not the catalogue's plan. */
export function rowsDiffer(rows: readonly RowView[], catalogTexts: ReadonlyMap<number, string>): boolean {
  const mine = signature(rows.filter((r) => !r.ignored));
  const theirs = [...catalogTexts].map(([n, canonical]) => `${n}:${canonical}`).sort();
  return mine.join("\n") !== theirs.join("\n");
}

/** The counted rows as a plan. */
export const rowsPlan = (rows: readonly RowView[]): PlanVolume[] =>
  rows.filter((r) => !r.ignored && r.chapters).map((r) => ({ n: r.n, chapters: r.chapters! }));

/** The fields of a correction: the plan, and the volume count when that changed too. */
export function correctionFields(rows: readonly RowView[], catalogTexts: ReadonlyMap<number, string>) {
  const volumePlan = rowsPlan(rows);
  return volumePlan.length !== catalogTexts.size
    ? { volumePlan, volumes: volumePlan.length }
    : { volumePlan };
}
