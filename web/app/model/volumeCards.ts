// Volume cards: whatever the back end knows of a series' volumes (an exact breakdown, the listing's
// chapter numbers, or only counts) turned into one list of cards, each knowing its chapter indices,
// its label and how much of it is read.
import { titleKey } from "../catalog/match";
import type { Completeness } from "../bridge/toolCommands";
import { countOf } from "../pieces/format";

export interface CardChapter {
  num: number | null;
  index: number;
}

export interface PlanVolume {
  n: number;
  chapters: number[];
  count?: number;
}

export interface VolumeSeries {
  path?: string;
  chapters?: unknown;
  vols?: unknown;
  volumesEstimated?: unknown;
  volumeArchives?: unknown;
  read?: unknown;
  volumePlan?: PlanVolume[] | null;
  volOverrides?: Record<string, boolean> | null;
  [field: string]: unknown;
}

export interface BreakdownVolume {
  n: number;
  chapters: CardChapter[];
  bytes: number;
}

export interface Pill {
  text: string;
  kind: "done" | "started" | "count";
}

export interface VolumeCard {
  n: string;
  startIndex: number;
  endIndex: number;
  chapters: CardChapter[];
  count: number;
  done: boolean;
  wholeVolume: boolean;
  chapterUnit: boolean;
  knownChapters: boolean;
  bytes: number;
  range: string;
  incomplete: boolean;
  ofTotal: number;
  chLabel: string;
  pill: Pill | null;
}

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

const SAME = 1e-6;

/** A number as people write it: 12 not 12.0, 7.5 as is. */
const plain = (n: number) => String(Number(n));

/** A card label: left-padded with "0" to two characters ("01", "7.5", "115"). */
export function cardLabel(n: number | string): string {
  return String(typeof n === "number" ? plain(n) : n).padStart(2, "0");
}

interface Draft {
  label: string;
  chapters: CardChapter[];
  bytes?: number;
  wholeVolume?: boolean;
  chapterUnit?: boolean;
  knownChapters?: boolean;
  ofTotal?: number;
}

function finish(d: Draft, read: number): VolumeCard {
  const chapters = d.chapters;
  const count = chapters.length;
  const startIndex = count > 0 ? chapters[0]!.index : 0;
  const endIndex = count > 0 ? chapters[count - 1]!.index : 0;
  const known = d.knownChapters ?? !(d.wholeVolume || d.chapterUnit);
  const ofTotal = d.ofTotal ?? 0;
  const done = count > 0 && endIndex < read;
  const incomplete = known && ofTotal > count;
  const nums = chapters
    .map((c) => c.num)
    .filter((x): x is number => typeof x === "number" && Number.isFinite(x));
  const range =
    known && nums.length > 0
      ? nums.length === 1 || nums[0] === nums[nums.length - 1]
        ? `Ch. ${plain(nums[0]!)}`
        : `Ch. ${plain(nums[0]!)}–${plain(nums[nums.length - 1]!)}`
      : "";
  let pill: Pill | null = null;
  if (done) pill = { text: "✓ Read", kind: "done" };
  else if (startIndex < read)
    pill = { text: `${Math.min(count, Math.max(0, read - startIndex))}/${count}`, kind: "started" };
  else if (known) pill = { text: `${count} ch`, kind: "count" };
  return {
    n: d.label,
    startIndex,
    endIndex,
    chapters,
    count,
    done,
    wholeVolume: !!d.wholeVolume,
    chapterUnit: !!d.chapterUnit,
    knownChapters: known,
    bytes: d.bytes ?? 0,
    range,
    incomplete,
    ofTotal,
    chLabel: incomplete
      ? `${count} of ${countOf(ofTotal, "chapter")}`
      : known
        ? countOf(count, "chapter")
        : "",
    pill,
  };
}

/** The listing's numbers when they fit the record (one per chapter), else null. */
function fittingNumbers(series: VolumeSeries, numbers: readonly (number | null)[] | null | undefined) {
  const n = num(series.chapters);
  return numbers && n > 0 && numbers.length === n ? numbers : null;
}

const listedOr = (numbers: readonly (number | null)[] | null, i: number): number => {
  const v = numbers?.[i];
  return typeof v === "number" && Number.isFinite(v) ? v : i + 1;
};

const planVolume = (series: VolumeSeries, n: number) =>
  (series.volumePlan ?? []).find((v) => Math.abs(num(v.n) - n) < SAME);

/** Builder B: the exact breakdown, renumbered from the plan when none of its numbers match it. */
function fromBreakdown(series: VolumeSeries, breakdown: readonly BreakdownVolume[]): Draft[] {
  return breakdown
    .filter((v) => v.chapters.length > 0)
    .map((v) => {
      let chapters = v.chapters.map((c) => ({ num: c.num, index: c.index }));
      const plan = planVolume(series, v.n);
      const planned = plan?.chapters ?? [];
      const matches = chapters.some(
        (c) => typeof c.num === "number" && planned.some((p) => Math.abs(p - c.num!) < SAME),
      );
      if (plan && planned.length > 0 && !matches)
        chapters = chapters.map((c, i) => (i < planned.length ? { num: planned[i]!, index: c.index } : c));
      return { label: cardLabel(v.n), chapters, bytes: num(v.bytes) };
    });
}

/**
 * The volume number of each whole-volume archive: the listing's numbers (a whole-volume archive is
 * numbered by its name's volume marker) when every one is known and none repeats, else positions.
 */
function archiveVolumeNumbers(series: VolumeSeries, numbers: readonly (number | null)[] | null): number[] {
  const count = num(series.chapters);
  const listed = numbers?.filter((n): n is number => typeof n === "number" && Number.isFinite(n)) ?? [];
  if (numbers && listed.length === count && new Set(listed).size === count) return listed;
  return Array.from({ length: count }, (_, i) => i + 1);
}

/** Builder W: every chapter of the listing is one whole-volume archive. */
function fromArchives(series: VolumeSeries, numbers: readonly (number | null)[] | null): Draft[] {
  return archiveVolumeNumbers(series, numbers).map((n, i) => {
    const planned = planVolume(series, n)?.chapters ?? [];
    return planned.length > 0
      ? {
          label: cardLabel(n),
          chapters: planned.map((x) => ({ num: x, index: i })),
          wholeVolume: true,
          knownChapters: true,
        }
      : { label: cardLabel(n), chapters: [{ num: n, index: i }], wholeVolume: true };
  });
}

/** Builder S: an even split of the chapters over the estimated volume count. */
function estimatedSplit(series: VolumeSeries, numbers: readonly (number | null)[] | null): Draft[] {
  const chapters = num(series.chapters);
  const vols = num(series.vols);
  const per = Math.ceil(chapters / Math.max(1, vols));
  const out: Draft[] = [];
  for (let a = 1; a <= vols; a++) {
    const list: CardChapter[] = [];
    for (let i = (a - 1) * per; i < Math.min(a * per, chapters); i++)
      list.push({ num: listedOr(numbers, i), index: i });
    // A guessed volume count can exceed what the chapters fill; an empty guess is no volume.
    if (list.length > 0) out.push({ label: cardLabel(a), chapters: list });
  }
  return out;
}

/** Builder E: one card per chapter; a repeated number gets its repeat count ("5 (2)"). */
function chapterUnits(series: VolumeSeries, numbers: readonly (number | null)[] | null): Draft[] {
  const seen = new Map<number, number>();
  const out: Draft[] = [];
  for (let i = 0; i < num(series.chapters); i++) {
    const n = listedOr(numbers, i);
    const k = (seen.get(n) ?? 0) + 1;
    seen.set(n, k);
    const label = k === 1 ? cardLabel(n) : `${plain(n)} (${k})`;
    out.push({ label, chapters: [{ num: n, index: i }], chapterUnit: true });
  }
  return out;
}

/**
 * Builder P: the catalogue plan laid over the listing. With numbers that fit, each planned number
 * takes the first unused chapter listed under it; otherwise a number stands for its position.
 */
function fromPlan(
  series: VolumeSeries,
  plan: readonly PlanVolume[],
  numbers: readonly (number | null)[] | null,
): Draft[] {
  const chapters = num(series.chapters);
  const taken = new Set<number>();
  const out: Draft[] = [];
  for (const v of plan) {
    const listed = Array.isArray(v.chapters) && v.chapters.length > 0 ? v.chapters : [v.n];
    const d = listed.map((x) => Number(x));
    const list: CardChapter[] = [];
    for (const x of d) {
      if (numbers) {
        const at = numbers.findIndex(
          (m, i) => !taken.has(i) && typeof m === "number" && Math.abs(m - x) < SAME,
        );
        if (at < 0) continue;
        taken.add(at);
        list.push({ num: x, index: at });
      } else {
        const index = Number.isFinite(x) ? Math.max(0, Math.floor(x) - 1) : 0;
        if (chapters > 0 && index >= chapters) continue;
        list.push({ num: Number.isFinite(x) ? x : null, index });
      }
    }
    if (list.length > 0) out.push({ label: cardLabel(num(v.n)), chapters: list, ofTotal: d.length });
  }
  return out;
}

/** The drafts without chapter units and without the final filter (what the owned checks use). */
function volumeDrafts(
  series: VolumeSeries,
  breakdown: readonly BreakdownVolume[] | null | undefined,
  numbers: readonly (number | null)[] | null,
): Draft[] {
  if (breakdown) return fromBreakdown(series, breakdown);
  if (series.volumeArchives) return fromArchives(series, numbers);
  const plan = Array.isArray(series.volumePlan) ? series.volumePlan : [];
  if (plan.length > 0) return fromPlan(series, plan, numbers);
  return estimatedSplit(series, numbers);
}

export function buildVolumeCards(
  series: VolumeSeries,
  breakdown: readonly BreakdownVolume[] | null | undefined,
  numbers?: readonly (number | null)[] | null,
): VolumeCard[] {
  const fit = fittingNumbers(series, numbers);
  const drafts =
    !breakdown && series.volumesEstimated && !series.volumeArchives
      ? chapterUnits(series, fit)
      : volumeDrafts(series, breakdown, fit);
  const read = num(series.read);
  const total = num(series.chapters);
  return drafts.map((d) => finish(d, read)).filter((c) => c.startIndex < total);
}

/** The chapter indices a card spans; a card without chapters reaches up to the next card. */
export function cardChapterIndices(card: VolumeCard, cards: readonly VolumeCard[]): number[] {
  if (card.chapters.length > 0) return card.chapters.map((c) => c.index);
  const later = cards.map((c) => c.startIndex).filter((s) => s > card.startIndex);
  if (later.length === 0) return [card.startIndex];
  const end = Math.min(...later);
  const out: number[] = [];
  for (let i = card.startIndex; i < end; i++) out.push(i);
  return out;
}

export interface ReadInputs {
  read: number;
  overrides?: Record<string, boolean> | null;
  /** Page count per chapter index, or null while unknown. */
  pageCounts?: readonly number[] | null;
  /** The last page shown per chapter index (as text). */
  chapterPages?: Record<string, number>;
}

/** How much of the card is read, 0 to 1, or null when it cannot be told. */
export function cardReadFraction(card: VolumeCard, inputs: ReadInputs): number | null {
  const o = inputs.overrides?.[card.n];
  if (typeof o === "boolean") return o ? 1 : 0;
  if (!inputs.pageCounts) return null;
  let s = 0;
  let t = 0;
  let p = -1;
  let h = 0;
  const seen = new Set<number>();
  for (const { index: v } of card.chapters) {
    if (seen.has(v)) continue; // whole-volume cards list several numbers under one index
    seen.add(v);
    const n = num(inputs.pageCounts[v]);
    const g = inputs.chapterPages?.[String(v)];
    if (typeof g === "number") p = s + (g + 2 >= n ? n : g + 1);
    if (v < inputs.read) h += n;
    s += n;
    t += n;
  }
  if (p < 0 || t <= 0) return null;
  return Math.min(1, Math.max(p, h) / t);
}

export function cardIsRead(card: VolumeCard, inputs: ReadInputs): boolean {
  const o = inputs.overrides?.[card.n];
  if (typeof o === "boolean") return o;
  const f = cardReadFraction(card, inputs);
  return f === null ? card.done : f >= 1;
}

/** What the owned checks need: the library and the series view's cached look-ups. */
export interface OwnedLookup {
  library: readonly (VolumeSeries & { title?: string })[];
  breakdown(path: string): Promise<readonly BreakdownVolume[] | null>;
  numbers(path: string, count: number): Promise<readonly (number | null)[] | null>;
  /** What the disk holds of each plan volume; an empty answer when it cannot be told. */
  completeness?(path: string, plan: PlanVolume[]): Promise<readonly Completeness[]>;
}

/** The library series holding the same title as a catalogue series. */
function librarySeries(series: { title?: unknown }, lookup: OwnedLookup) {
  const key = titleKey(series.title);
  return key ? lookup.library.find((s) => titleKey(s.title) === key) : undefined;
}

/** The cards of the library series holding the same title as a catalogue series (never chapter units). */
async function ownedCards(series: { title?: unknown }, lookup: OwnedLookup): Promise<VolumeCard[]> {
  const own = librarySeries(series, lookup);
  if (!own) return [];
  const path = typeof own.path === "string" ? own.path : "";
  const breakdown = path ? await lookup.breakdown(path).catch(() => null) : null;
  const numbers = !breakdown && path ? await lookup.numbers(path, num(own.chapters)).catch(() => null) : null;
  const read = num(own.read);
  return volumeDrafts(own, breakdown, fittingNumbers(own, numbers)).map((d) => finish(d, read));
}

/**
 * The library copy's plan and what the disk holds of it, when both are known. The back end's rule
 * (an archive named with a plan volume's marker holds that volume's chapters) decides then, so the
 * series view and the download views agree on what is owned.
 */
async function heldPlan(series: { title?: unknown }, lookup: OwnedLookup) {
  const own = librarySeries(series, lookup);
  const plan = (Array.isArray(own?.volumePlan) ? own.volumePlan : []).filter(
    (v) => Array.isArray(v.chapters) && v.chapters.length > 0,
  );
  const path = typeof own?.path === "string" ? own.path : "";
  if (!lookup.completeness || !path || plan.length === 0) return null;
  const held = await lookup.completeness(path, plan).catch((): Completeness[] => []);
  return held.length > 0 ? { plan, held } : null;
}

/** Complete volumes of the library's copy of a series, by number. */
export async function ownedVolumes(series: { title?: unknown }, lookup: OwnedLookup): Promise<number[]> {
  const known = await heldPlan(series, lookup);
  if (known)
    return known.held
      .filter((v) => num(v.expected) > 0 && (v.missing ?? []).length === 0)
      .map((v) => Number(v.n))
      .filter((n) => Number.isFinite(n));
  return (await ownedCards(series, lookup))
    .filter((c) => !c.incomplete)
    .map((c) => Number(c.n))
    .filter((n) => Number.isFinite(n));
}

/** Every chapter number the library's copy of a series holds. */
export async function ownedChapterNumbers(
  series: { title?: unknown },
  lookup: OwnedLookup,
): Promise<number[]> {
  const out = new Set<number>();
  const known = await heldPlan(series, lookup);
  const planned = known ? known.plan.flatMap((v) => v.chapters.map(Number)) : [];
  const inPlan = (n: number) => planned.some((p) => Math.abs(p - n) < SAME);
  if (known)
    for (const v of known.plan) {
      const held = known.held.find((h) => Math.abs(num(h.n) - num(v.n)) < SAME);
      const missing = (held?.missing ?? v.chapters).map(Number);
      for (const x of v.chapters.map(Number))
        if (Number.isFinite(x) && !missing.some((m) => Math.abs(m - x) < SAME)) out.add(x);
    }
  // Chapters beyond the plan count as the listing numbers them.
  for (const c of await ownedCards(series, lookup))
    for (const ch of c.chapters)
      if (typeof ch.num === "number" && Number.isFinite(ch.num) && !inPlan(ch.num)) out.add(ch.num);
  return [...out].sort((a, b) => a - b);
}
