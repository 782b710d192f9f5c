// What the Organize page shows, decided without React: the example file name, the preview of the
// volumes a run will write, the gate texts and the library list with its organized formats.
import type { Completeness, PlanVolume } from "../../app/bridge/toolCommands";
import { countOf, plural } from "../../app/pieces/format";
import { DEFAULT_TEMPLATE, PER_VOLUME, type HistoryEntry } from "../../app/model/organize";

const two = (n: number) => String(n).padStart(2, "0");

export function slugOf(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

const FORBIDDEN = new Set(["<", ">", ":", "/", "\\", "|", "?", "*", '"']);

/** The file name the template gives volume `volume` of `name` (the back end's naming decides). */
export function exampleName(template: string, name: string, volume: number, format: string): string {
  const t = template || DEFAULT_TEMPLATE;
  const raw = t
    .replaceAll("{series}", name || "Series title")
    .replaceAll("{slug}", slugOf(name) || "series")
    .replaceAll("{volume2}", two(volume))
    .replaceAll("{volume}", String(volume));
  const cleaned = [...raw]
    .map((ch) => (FORBIDDEN.has(ch) || ch.charCodeAt(0) < 0x20 ? " " : ch))
    .join("")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
  return `${cleaned || "volume"}.${format}`;
}

export const PRESETS: { label: string; template: string }[] = [
  { label: "Series - Vol.01", template: "{series} - Vol.{volume2}" },
  { label: "Series v01", template: "{series} v{volume2}" },
  { label: "series-v01", template: "{slug}-v{volume2}" },
];

export const isPreset = (template: string) => PRESETS.some((p) => p.template === template);

const isInt = (v: number) => Number.isInteger(v);
const numOf = (v: number | string) => (typeof v === "number" ? v : Number(v));

/** Consecutive integers as "a–b" runs (en dash), joined by ", ". */
export function missingRanges(list: readonly (number | string)[]): string {
  const nums = list.map(numOf).filter((n) => Number.isFinite(n));
  const parts: string[] = [];
  let i = 0;
  while (i < nums.length) {
    let j = i;
    while (j + 1 < nums.length && isInt(nums[j]!) && isInt(nums[j + 1]!) && nums[j + 1] === nums[j]! + 1) j++;
    parts.push(j > i ? `${nums[i]}–${nums[j]}` : String(nums[i]));
    i = j + 1;
  }
  return parts.join(", ");
}

const chapterText = (v: number | string) => {
  const n = numOf(v);
  return Number.isFinite(n) && isInt(n) ? two(n) : String(v);
};

export interface PreviewCard {
  key: string;
  label: string;
  range: string;
  /** The chapter count with its word. */
  count: string;
  missing?: string;
  missingTitle?: string;
}

function planOf(plan: readonly PlanVolume[], n: number | string) {
  return plan.find((p) => numOf(p.n) === numOf(n));
}

const planRange = (chapters: readonly (number | string)[]) =>
  chapters.length === 0
    ? ""
    : chapters.length === 1
      ? `Ch. ${chapters[0]}`
      : `Ch. ${chapters[0]}-${chapters[chapters.length - 1]}`;

/** The volume cards of one series: by completeness, else by plan, else eight chapters each. */
export function previewCards(
  chapters: number,
  plan: readonly PlanVolume[],
  completeness: readonly Completeness[] | null,
): PreviewCard[] {
  if (completeness) {
    return completeness
      .filter((c) => c.present > 0)
      .map((c) => {
        const p = planOf(plan, c.n);
        const missing = c.missing.length > 0;
        const shown = c.missing.slice(0, 4).join(", ");
        const more = c.missing.length > 4 ? ` +${c.missing.length - 4}` : "";
        return {
          key: String(c.n),
          label: two(numOf(c.n)),
          range: p && p.chapters.length ? planRange(p.chapters) : `${c.present} ch`,
          count: missing
            ? `${c.present} of ${countOf(c.expected, "chapter")}`
            : countOf(c.expected, "chapter"),
          ...(missing
            ? { missing: `missing Ch. ${shown}${more}`, missingTitle: `Missing: Ch. ${c.missing.join(", ")}` }
            : {}),
        };
      });
  }
  if (plan.length > 0)
    return plan
      .filter((p) => p.chapters.length > 0)
      .map((p) => ({
        key: String(p.n),
        label: two(numOf(p.n)),
        range: planRange(p.chapters),
        count: countOf(p.chapters.length, "chapter"),
      }));
  const out: PreviewCard[] = [];
  for (let a = 1, v = 1; a <= chapters; a += PER_VOLUME, v++) {
    const b = Math.min(chapters, a + PER_VOLUME - 1);
    out.push({ key: String(v), label: two(v), range: `Ch. ${a}-${b}`, count: countOf(b - a + 1, "chapter") });
  }
  return out;
}

export interface Chip {
  key: string;
  text: string;
  missing?: string;
}

/** The chapter chips: each plan volume's chapters with the missing ones marked, else 01 to N. */
export function chapterChips(
  chapters: number,
  plan: readonly PlanVolume[],
  completeness: readonly Completeness[] | null,
): Chip[] {
  if (completeness && plan.length > 0) {
    const out: Chip[] = [];
    for (const c of completeness.filter((x) => x.present > 0)) {
      const p = planOf(plan, c.n);
      const missing = new Set(c.missing.map(numOf));
      for (const ch of p ? p.chapters : c.missing)
        out.push({
          key: `${c.n}:${ch}`,
          text: chapterText(ch),
          ...(missing.has(numOf(ch))
            ? { missing: `Missing — needed to complete Vol. ${two(numOf(c.n))}` }
            : {}),
        });
    }
    return out;
  }
  return Array.from({ length: Math.max(0, chapters) }, (_, i) => ({ key: String(i + 1), text: two(i + 1) }));
}

export function chipLegend(chips: readonly Chip[]): string {
  const k = chips.filter((c) => c.missing).length;
  if (k === 0) return "";
  return `${k} missing ${plural(k, "chapter")} needed to complete ${k === 1 ? "its volume" : "their volumes"}`;
}

/** A series' organized formats: the scanned ones and those of its history entries, upper-cased. */
export function organizedFormats(
  series: { path?: string; organizedFormats?: unknown },
  history: readonly HistoryEntry[],
): string[] {
  const scanned = Array.isArray(series.organizedFormats) ? (series.organizedFormats as string[]) : [];
  const out = new Set(scanned.map((f) => String(f).toUpperCase()));
  for (const h of history) if (h.path === series.path) out.add((h.format || "cbz").toUpperCase());
  return [...out];
}

// ---------------------------------------------------------------------------------------------
// Gate texts

export function singleGateBody(name: string, partials: number): string {
  const many = partials > 1;
  return (
    (name ? `“${name}” is` : "This series is") +
    " matched to the catalog, but " +
    (many ? "some volumes aren't" : "a volume isn't") +
    " fully downloaded yet. Organizing now would pack " +
    (many ? "them" : "it") +
    " incomplete."
  );
}

export function bulkGateTitle(c: number): string {
  return c === 1 ? "1 series has missing chapters" : `${c} series have missing chapters`;
}

export const missingCount = (partials: readonly Completeness[]) =>
  partials.reduce((n, p) => n + p.missing.length, 0);

/** The run button's title when incomplete volumes are waiting. */
export function incompleteTitle(count: number, several: boolean): string {
  return (
    `${countOf(count, "volume")} ${plural(count, "is", "are")}` +
    (several
      ? " missing chapters across the selected series — you'll be asked how to proceed"
      : " missing chapters — you'll be asked how to proceed")
  );
}

// ---------------------------------------------------------------------------------------------
// History dialog texts

export function historyMeta(e: HistoryEntry, when: string): string {
  return `${e.volumes} ${(e.format || "cbz").toUpperCase()} ${plural(e.volumes, "volume")} · ${when}`;
}

export function historyConfirm(e: HistoryEntry): string {
  const f = (e.format || "cbz").toUpperCase();
  return `Delete the ${e.volumes} ${f} ${plural(e.volumes, "volume")} this run packed? Your chapters aren't touched.`;
}

export const dateTime = (ms: number) =>
  new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
