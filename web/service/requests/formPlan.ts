// The contribution form's volume plan: its rows' guesses and completions, the lists typed or
// pasted, and the plan's checks.
import { chapterKey } from "../../app/plan/plan";
import { type FormValues, PASTE_MAX, cellChapters, cellEmpty, limitCell, numberList } from "./form";

/** The highest volume number with a filled cell (0 for none). */
export function highestFilled(plan: Record<string, string>): number {
  let max = 0;
  for (const [n, text] of Object.entries(plan)) if (!cellEmpty(text) && Number(n) > max) max = Number(n);
  return max;
}

/** How many rows the editor shows: the volume count or the highest filled volume, whichever is larger. */
export function shownVolumes(values: FormValues, extra = 0): number {
  return Math.max(Number(values.volumes) || 0, highestFilled(values.volumePlan), extra);
}

export interface RowGuess {
  start: number;
  step: number;
  guess: string;
}

/**
 * The placeholder of row `n`: it starts after the highest chapter above, and spans the mean
 * number of whole chapters of the last three filled rows above; an empty row above moves it on by
 * one such span.
 */
export function rowGuess(plan: Record<string, string>, n: number): RowGuess {
  let start = 1;
  let highest = 0;
  const counts: number[] = [];
  const step = () => {
    const last = counts.slice(-3);
    return last.length === 0 ? 1 : Math.max(1, Math.round(last.reduce((a, b) => a + b, 0) / last.length));
  };
  for (let i = 1; i < n; i++) {
    const list = cellChapters(plan[String(i)]);
    if (list) {
      const nums = list.map(Number);
      highest = Math.max(highest, ...nums);
      start = Math.floor(highest) + 1;
      counts.push(nums.filter(Number.isInteger).length);
    } else start += step();
  }
  const s = step();
  return { start, step: s, guess: s === 1 ? `${start}` : `${start}-${start + s - 1}` };
}

/** What Enter or Tab leaves in a row: the guess for an empty or open cell, "{start}-{n}" for a lone number past the start. */
export function completeRow(text: string, guess: RowGuess): string {
  if (cellEmpty(text)) return guess.guess;
  const t = text.trim();
  if (/^\d+$/.test(t) && Number(t) > guess.start) return `${guess.start}-${Number(t)}`;
  return text;
}

/** The highest chapter of a cell when it is whole, else null. */
export function lastWholeChapter(text: string): number | null {
  const list = cellChapters(text);
  if (!list) return null;
  const max = Math.max(...list.map(Number));
  return Number.isInteger(max) ? max : null;
}

// ---------------------------------------------------------------------------------------------
// Lists typed or pasted: "Volume 4: 27-35" or one volume per line

const VOLUME_LINE_COLON = /^\s*vol(?:ume)?\.?\s*(\d{1,3})\s*:\s*(.*)$/i;
const VOLUME_LINE_ANY = /^\s*vol(?:ume)?\.?\s*(\d{1,3})\s*(?:[:=]|\s)\s*(.*)$/i;

function parseLines(text: string, line: RegExp, keepEmpty: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  let last = 0;
  for (const raw of text.split("\n")) {
    if (!keepEmpty && raw.trim() === "") continue;
    const m = line.exec(raw);
    if (m) {
      last = Number(m[1]);
      if (last > 0 && m[2]!.trim() !== "") out[String(last)] = limitCell(m[2]!.trim());
      continue;
    }
    if (raw.trim() === "") continue;
    last += 1;
    out[String(last)] = limitCell(raw.trim());
  }
  return out;
}

/** "Paste a list": each non-empty line a volume, "Vol. 4: 27-35" naming its number. */
export const parsePasteList = (text: string): Record<string, string> =>
  parseLines(text.slice(0, PASTE_MAX), VOLUME_LINE_ANY, false);

/** The text mode's lines back into cells. */
export const parsePlanText = (text: string): Record<string, string> =>
  parseLines(text, VOLUME_LINE_COLON, true);

/** The text mode's text: one line per filled volume. */
export function planText(plan: Record<string, string>): string {
  return Object.entries(plan)
    .filter(([, t]) => t.trim() !== "")
    .sort((a, b) => Number(a[0]) - Number(b[0]))
    .map(([n, t]) => `Volume ${n}: ${t.trim()}`)
    .join("\n");
}

/** After Enter at the end of `line`: the next line to insert ("Volume {w+1}: {b+1}-"), or null. */
export function nextTextLine(line: string, lineVolume: number): string | null {
  const m = VOLUME_LINE_COLON.exec(line);
  const body = m ? m[2]! : line;
  const last =
    body
      .trim()
      .split(/[,;\s]+/)
      .pop() ?? "";
  const r = /^\d+(?:\.\d+)?[-–](\d+)$/.exec(last);
  if (!r) return null;
  return `Volume ${(m ? Number(m[1]) : lineVolume) + 1}: ${Number(r[1]) + 1}-`;
}

/** The volume number each line of the text mode stands for. */
export function textLineVolumes(text: string): number[] {
  const out: number[] = [];
  let last = 0;
  for (const raw of text.split("\n")) {
    const m = VOLUME_LINE_COLON.exec(raw);
    if (m) last = Number(m[1]);
    else if (raw.trim() !== "") last += 1;
    out.push(last);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Plan checks

export interface PlanChecks {
  errors: string[];
  /** The volume the first error points at. */
  errorVolume: number | null;
  warnings: string[];
}

export function planChecks(
  values: FormValues,
  source: { name: string; volumes: number } | null,
  shown = shownVolumes(values),
): PlanChecks {
  const plan = values.volumePlan;
  const errors: string[] = [];
  let errorVolume: number | null = null;
  const ns = Object.keys(plan)
    .map(Number)
    .filter((n) => n > 0)
    .sort((a, b) => a - b);
  for (const n of ns) {
    const text = plan[String(n)]!;
    if (!cellEmpty(text) && !cellChapters(text)) {
      errors.push(`Volume ${n}: write chapters like 1-8, 8.5`);
      errorVolume = n;
      break;
    }
  }
  const owner = new Map<string, number>();
  outer: for (const n of ns) {
    for (const c of cellChapters(plan[String(n)]) ?? []) {
      const k = chapterKey(c);
      const a = owner.get(k);
      if (a !== undefined && a !== n) {
        errors.push(`Chapter ${k} is in both volume ${a} and volume ${n}.`);
        errorVolume ??= n;
        break outer;
      }
      owner.set(k, n);
    }
  }

  const warnings: string[] = [];
  if (source && source.volumes > 0 && shown > source.volumes) {
    const k = shown - source.volumes;
    warnings.push(
      k === 1
        ? `1 more volume than ${source.name} lists. Say where it comes from in the note for the reviewer.`
        : `${k} more volumes than ${source.name} lists. Say where they come from in the note for the reviewer.`,
    );
  }
  const all = [...owner.keys()].map(Number).filter(Number.isFinite);
  const top = all.length > 0 ? Math.max(...all) : 0;
  const said = Number(values.chapters);
  if (values.chapters.trim() !== "" && top > said)
    warnings.push(`The volumes reach chapter ${top}, but Chapters says ${said}.`);

  const minor: string[] = [];
  const whole = [...new Set(all.filter(Number.isInteger))].sort((a, b) => a - b);
  for (let i = 1; i < whole.length; i++) {
    const a = whole[i - 1]! + 1;
    const b = whole[i]! - 1;
    if (b < a) continue;
    minor.push(a === b ? `Chapter ${a} is in no volume.` : `Chapters ${a}-${b} are in no volume.`);
  }
  const last = highestFilled(plan);
  const empty: number[] = [];
  for (let n = 1; n < last; n++) if (cellEmpty(plan[String(n)])) empty.push(n);
  if (empty.length === 1) minor.push(`Volume ${empty[0]} has no chapters yet.`);
  else if (empty.length > 1) minor.push(`Volumes ${numberList(empty)} have no chapters yet.`);
  warnings.push(...minor.slice(0, 4));
  if (minor.length > 4) warnings.push(`…and ${minor.length - 4} more.`);
  return { errors, errorVolume, warnings };
}

/** Volumes 1..shown without chapters (a new series must fill them all). */
export function emptyVolumes(values: FormValues, shown = shownVolumes(values)): number[] {
  const out: number[] = [];
  for (let n = 1; n <= shown; n++) if (cellEmpty(values.volumePlan[String(n)])) out.push(n);
  return out;
}
