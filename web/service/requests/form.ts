// The contribution form's rules: its values and limits, the way a catalogue record, a link lookup
// and a contribution's fields become values and back, what counts as changed, the volume plan's
// guesses, completions and checks, and the draft.
import { FIELD_LABELS, sanitizeText, type ContribKind, type FieldName } from "../../app/account/contrib";
import type { CatalogRecord } from "../../app/catalog/match";
import { titleKey } from "../../app/catalog/match";
import { chapterKey, formatChapterRanges, parseChapterRanges, type Chapter } from "../../app/plan/plan";
import { readJson, readText, removeKey, writeJson, writeText } from "../../app/bridge/storage";

export type TextField = Exclude<FieldName, "volumePlan">;
export const TEXT_FIELDS: readonly TextField[] = [
  "title",
  "altTitles",
  "author",
  "status",
  "volumes",
  "chapters",
  "genres",
  "coverImage",
  "description",
];

export interface FormValues {
  title: string;
  altTitles: string;
  author: string;
  status: string;
  volumes: string;
  chapters: string;
  genres: string;
  coverImage: string;
  description: string;
  /** Volume number → the text of its chapters. */
  volumePlan: Record<string, string>;
}

export const emptyValues = (): FormValues => ({
  title: "",
  altTitles: "",
  author: "",
  status: "",
  volumes: "",
  chapters: "",
  genres: "",
  coverImage: "",
  description: "",
  volumePlan: {},
});

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown) =>
  typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "";

// ---------------------------------------------------------------------------------------------
// Limits while typing

const MULTILINE = new Set<string>(["altTitles", "description"]);
const LIMITS: Record<string, number> = { description: 3000, altTitles: 2000 };
export const NOTE_MAX = 500;
export const LINK_MAX = 500;
export const GENRE_MAX = 40;
export const PASTE_MAX = 20000;
export const CELL_MAX = 200;

/** A typed field value as the form keeps it. */
export function limitField(name: TextField | "note" | "link", text: string): string {
  if (name === "volumes" || name === "chapters") return text.replace(/\D/g, "").slice(0, 5);
  const clean = sanitizeText(text, MULTILINE.has(name) || name === "note");
  return clean.slice(0, LIMITS[name] ?? 500);
}

/** A plan cell keeps only digits, ".", ",", ";", spaces and dashes. */
export const limitCell = (text: string): string => text.replace(/[^0-9.,;\s–-]/g, "").slice(0, CELL_MAX);

/** A number followed only by a dash: what Enter leaves in the next row; it counts as empty. */
export const isOpenRange = (text: string): boolean => /^\s*\d+(?:\.\d+)?\s*[-–]\s*$/.test(text);
export const cellEmpty = (text: string | undefined): boolean =>
  !text || text.trim() === "" || isOpenRange(text);

/** The chapters of a filled cell; null for an empty, open or unreadable one. */
export function cellChapters(text: string | undefined): Chapter[] | null {
  if (cellEmpty(text)) return null;
  const list = parseChapterRanges(text!);
  return list && list.length > 0 ? list : null;
}

// ---------------------------------------------------------------------------------------------
// Links

/** An AniList manga address or a MangaDex title address: the two the lookup reads. */
export function acceptedLink(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  if (url.protocol !== "https:") return false;
  const host = url.hostname.toLowerCase();
  if (host === "anilist.co" || host === "www.anilist.co") return /^\/manga\/\d+(?:\/|$)/i.test(url.pathname);
  if (host === "mangadex.org") return /^\/title\/[0-9a-f-]{36}(?:\/|$)/i.test(url.pathname);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Records, lookups and contributed fields

const listText = (v: unknown, sep: string): string =>
  Array.isArray(v) ? v.map(str).filter(Boolean).join(sep) : str(v);

function planValues(plan: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!Array.isArray(plan)) return out;
  for (const v of plan) {
    if (!isObject(v) || !Array.isArray(v.chapters) || v.chapters.length === 0) continue;
    const n = Number(v.n);
    if (Number.isInteger(n) && n > 0) out[String(n)] = formatChapterRanges(v.chapters as Chapter[]);
  }
  return out;
}

/** Form values from contributed (or looked-up) fields: lists as text, numbers as digits. */
export function valuesFromFields(f: Record<string, unknown>): FormValues {
  const genres = f.genres ?? f.genre;
  return {
    title: str(f.title),
    altTitles: listText(f.altTitles, "\n"),
    author: str(f.author),
    status: str(f.status),
    volumes: str(f.volumes ?? f.vols).replace(/\D/g, ""),
    chapters: str(f.chapters ?? f.chaps).replace(/\D/g, ""),
    genres: Array.isArray(genres) ? genres.map(str).filter(Boolean).join(", ") : str(genres),
    coverImage: str(f.coverImage),
    description: str(f.description),
    volumePlan: planValues(f.volumePlan),
  };
}

/** A catalogue series as form values. */
export const valuesFromRecord = (r: CatalogRecord): FormValues =>
  valuesFromFields(r as Record<string, unknown>);

const splitList = (text: string, sep: RegExp) =>
  text
    .split(sep)
    .map((s) => s.trim())
    .filter(Boolean);

/** The plan's filled, readable volumes as {n, chapters}, by volume number. */
export function planList(plan: Record<string, string>): { n: number; chapters: Chapter[] }[] {
  return Object.entries(plan)
    .map(([n, text]) => ({ n: Number(n), chapters: cellChapters(text) }))
    .filter(
      (v): v is { n: number; chapters: Chapter[] } => Number.isInteger(v.n) && v.n > 0 && v.chapters !== null,
    )
    .sort((a, b) => a.n - b.n);
}

/** One field's contributed value, or undefined when it is empty. */
export function fieldValue(values: FormValues, name: FieldName): unknown {
  switch (name) {
    case "volumePlan": {
      const list = planList(values.volumePlan);
      return list.length > 0 ? list : undefined;
    }
    case "altTitles": {
      const list = splitList(values.altTitles, /\n/);
      return list.length > 0 ? list : undefined;
    }
    case "genres": {
      const list = splitList(values.genres, /,/);
      return list.length > 0 ? list : undefined;
    }
    case "volumes":
    case "chapters":
      return values[name].trim() === "" ? undefined : Number(values[name]);
    default:
      return values[name].trim() === "" ? undefined : values[name].trim();
  }
}

/** Every filled field, for a new series. */
export function contributedFields(values: FormValues): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const name of Object.keys(FIELD_LABELS) as FieldName[]) {
    const v = fieldValue(values, name);
    if (v !== undefined) out[name] = v;
  }
  return out;
}

/** A field's value in a form that compares two spellings of the same list or text as equal. */
function comparable(values: FormValues, name: TextField): string {
  const v = fieldValue(values, name);
  if (v === undefined) return "";
  if (Array.isArray(v)) return v.join("\n");
  return String(v);
}

export const fieldChanged = (values: FormValues, base: FormValues, name: TextField): boolean =>
  comparable(values, name) !== comparable(base, name);

const cellSig = (text: string | undefined) => {
  const list = cellChapters(text);
  return list ? formatChapterRanges(list) : "";
};

/** The volumes whose chapter list differs from the series' plan. */
export function changedVolumes(values: FormValues, base: FormValues): number[] {
  const ns = new Set([...Object.keys(values.volumePlan), ...Object.keys(base.volumePlan)].map(Number));
  return [...ns]
    .filter((n) => Number.isInteger(n) && n > 0)
    .filter((n) => cellSig(values.volumePlan[String(n)]) !== cellSig(base.volumePlan[String(n)]))
    .sort((a, b) => a - b);
}

export function changedFieldNames(values: FormValues, base: FormValues): FieldName[] {
  const out: FieldName[] = TEXT_FIELDS.filter((f) => fieldChanged(values, base, f));
  if (changedVolumes(values, base).length > 0) out.push("volumePlan");
  return out;
}

/** A correction's fields: only what changed, and of the plan only the volumes that differ. */
export function correctionFields(values: FormValues, base: FormValues): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const name of TEXT_FIELDS)
    if (fieldChanged(values, base, name)) out[name] = fieldValue(values, name) ?? null;
  const volumes = changedVolumes(values, base);
  if (volumes.length > 0)
    out.volumePlan = volumes.map((n) => ({ n, chapters: cellChapters(values.volumePlan[String(n)]) ?? [] }));
  return out;
}

export interface LookupMerge {
  values: FormValues;
  /** The fields the lookup filled or replaced. */
  filled: TextField[];
  /** How many plan volumes it filled. */
  planVolumes: number;
  /** The volume count the source lists, when it gives one. */
  sourceVolumes: number | null;
}

/**
 * Merges looked-up fields into the form: plan volumes only into empty cells; in a new series a
 * field only when empty; in a correction status, volumes and chapters are replaced unless the
 * found number is smaller, the rest only when empty.
 */
export function mergeLookup(
  values: FormValues,
  fields: Record<string, unknown>,
  kind: ContribKind,
): LookupMerge {
  const found = valuesFromFields(fields);
  const next: FormValues = { ...values, volumePlan: { ...values.volumePlan } };
  const filled: TextField[] = [];
  for (const name of TEXT_FIELDS) {
    const v = found[name];
    if (v.trim() === "" || v === values[name]) continue;
    let take = values[name].trim() === "";
    if (!take && kind === "edit") {
      if (name === "status") take = true;
      else if (name === "volumes" || name === "chapters") take = Number(v) >= Number(values[name]);
    }
    if (take) {
      next[name] = limitField(name, v);
      filled.push(name);
    }
  }
  let planVolumes = 0;
  for (const [n, text] of Object.entries(found.volumePlan))
    if (cellEmpty(next.volumePlan[n])) {
      next.volumePlan[n] = text;
      planVolumes++;
    }
  const count = Number(found.volumes);
  return { values: next, filled, planVolumes, sourceVolumes: found.volumes && count > 0 ? count : null };
}

// ---------------------------------------------------------------------------------------------
// Lists of numbers and of words

/** "1, 2 and 3"; beyond six items "1, 2, 3, 4, 5, 6 and 4 more". */
export function numberList(items: readonly (string | number)[]): string {
  const list = items.map(String);
  if (list.length > 6) return `${list.slice(0, 6).join(", ")} and ${list.length - 6} more`;
  if (list.length <= 1) return list.join("");
  return `${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
}

const volumeWord = (n: number) => (n === 1 ? "volume" : "volumes");

// ---------------------------------------------------------------------------------------------
// The plan editor's rows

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

// ---------------------------------------------------------------------------------------------
// Sending checks

export type ErrorField = "series" | "link" | "volumes" | "plan" | "title";

export interface SendCheck {
  errors: Partial<Record<ErrorField, string>>;
  /** The form's own message (a correction without a change). */
  message: string;
  /** Where focus goes: the first field in error. */
  first: ErrorField | null;
  /** The plan cell to focus. */
  planVolume: number | null;
}

const ERROR_ORDER: readonly ErrorField[] = ["series", "link", "volumes", "plan", "title"];

export function sendCheck(args: {
  kind: ContribKind;
  values: FormValues;
  base: FormValues | null;
  link: string;
  seriesPicked: boolean;
  checks: PlanChecks;
  shown: number;
}): SendCheck {
  const { kind, values, base, link, checks, shown } = args;
  const errors: Partial<Record<ErrorField, string>> = {};
  let message = "";
  let planVolume = checks.errorVolume;
  if (checks.errors.length > 0) errors.plan = checks.errors[0];
  if (kind === "new") {
    if (link.trim() === "") errors.link = "Add a link so the team can check the series.";
    if (!(Number(values.volumes) > 0) && shown === 0) errors.volumes = "How many volumes does it have?";
    const empty = emptyVolumes(values, shown);
    if (empty.length > 0 && !errors.plan) {
      errors.plan =
        empty.length === 1
          ? `Fill in the chapters of volume ${empty[0]}.`
          : `Fill in the chapters of volumes ${numberList(empty)}.`;
      planVolume = empty[0]!;
    }
    if (values.title.trim() === "") errors.title = "Add the series title.";
  } else if (!args.seriesPicked) errors.series = "Pick the series to fix.";
  else if (base && changedFieldNames(values, base).length === 0 && checks.errors.length === 0)
    message = "Change at least one field.";
  const first = ERROR_ORDER.find((f) => errors[f] !== undefined) ?? null;
  return { errors, message, first, planVolume };
}

// ---------------------------------------------------------------------------------------------
// Details header, footer and the source prompt

export function detailsStatus(kind: ContribKind, values: FormValues, base: FormValues | null): string {
  if (kind === "edit" && base)
    return `${TEXT_FIELDS.filter((f) => f !== "volumes" && fieldChanged(values, base, f)).length} changed`;
  if (values.title.trim() === "") return "Title missing";
  const details = TEXT_FIELDS.filter((f) => f !== "volumes");
  return `${details.filter((f) => values[f].trim() !== "").length} of ${details.length} filled`;
}

export function footerText(args: {
  kind: ContribKind;
  values: FormValues;
  base: FormValues | null;
  points: number;
  pending: number;
  max: number;
}): string {
  const { kind, values, base, points, pending, max } = args;
  const n =
    kind === "edit" && base
      ? changedFieldNames(values, base).length
      : (Object.keys(contributedFields(values)) as FieldName[]).length;
  if (n === 0) return "Nothing changed yet";
  const volumes = planList(values.volumePlan).length;
  const fields = `${n} ${n === 1 ? "field" : "fields"} ${kind === "edit" ? "changed" : "filled"}`;
  const review = pending > 0 ? ` · ${pending} of ${max} in review` : "";
  return `${fields} · ${volumes} ${volumeWord(volumes)} · +${points} pts if approved${review}`;
}

export const sourcePrompt = (source: string, listed: number, n: number): string =>
  `${source} lists ${listed} ${volumeWord(listed)} for this series. Are you sure it has ${n}? Add more only if they're out (or announced), and say where in the note.`;

export function lookupReport(source: string, merge: LookupMerge): string {
  const parts: string[] = merge.filled.map((f) => FIELD_LABELS[f].toLowerCase());
  if (merge.planVolumes > 0) parts.push(`chapters of ${merge.planVolumes} ${volumeWord(merge.planVolumes)}`);
  return parts.length > 0
    ? `Filled ${numberList(parts)} from ${source}. The changes are marked below.`
    : `${source} has nothing new for this series.`;
}

/** The found card's facts: status, "{n} vol." and "{m} ch.". */
export function foundFacts(fields: Record<string, unknown>): string {
  const v = valuesFromFields(fields);
  return [v.status, v.volumes && `${v.volumes} vol.`, v.chapters && `${v.chapters} ch.`]
    .filter(Boolean)
    .join(" · ");
}

// ---------------------------------------------------------------------------------------------
// Catalogue search and genres

/** Up to 8 series whose titles contain the typed key, in catalogue order. */
export function searchCatalog(query: string, list: readonly CatalogRecord[]): CatalogRecord[] | null {
  const key = titleKey(query);
  if (key.length < 2) return null;
  const out: CatalogRecord[] = [];
  for (const r of list) {
    const titles = [r.title, r.titleRomaji, ...(Array.isArray(r.altTitles) ? r.altTitles : [])];
    if (titles.some((t) => titleKey(t).includes(key))) out.push(r);
    if (out.length >= 8) break;
  }
  return out;
}

/** The catalogue's genres, most frequent first. */
export function knownGenres(list: readonly CatalogRecord[]): string[] {
  const counts = new Map<string, { name: string; n: number }>();
  for (const r of list) {
    const gs = Array.isArray(r.genres) ? r.genres : typeof r.genre === "string" ? r.genre.split(",") : [];
    for (const g of gs) {
      const name = String(g).trim();
      if (!name) continue;
      const e = counts.get(name.toLowerCase()) ?? { name, n: 0 };
      e.n++;
      counts.set(name.toLowerCase(), e);
    }
  }
  return [...counts.values()].sort((a, b) => b.n - a.n).map((e) => e.name);
}

/** The chosen genres with one more: spelled as the catalogue knows it, never twice. */
export function addGenre(chosen: readonly string[], typed: string, known: readonly string[]): string[] {
  const t = sanitizeText(typed).trim().slice(0, GENRE_MAX);
  if (!t) return [...chosen];
  const name = known.find((k) => k.toLowerCase() === t.toLowerCase()) ?? t;
  return chosen.some((c) => c.toLowerCase() === name.toLowerCase()) ? [...chosen] : [...chosen, name];
}

export function genreSuggestions(
  typed: string,
  chosen: readonly string[],
  known: readonly string[],
): string[] {
  const t = typed.trim().toLowerCase();
  const taken = new Set(chosen.map((c) => c.toLowerCase()));
  return known.filter((k) => !taken.has(k.toLowerCase()) && k.toLowerCase().includes(t)).slice(0, 6);
}

export function unknownGenresLine(chosen: readonly string[], known: readonly string[]): string {
  const k = new Set(known.map((g) => g.toLowerCase()));
  const unknown = chosen.filter((c) => !k.has(c.toLowerCase()));
  if (unknown.length === 0 || known.length === 0) return "";
  return `${numberList(unknown)} ${unknown.length === 1 ? "isn't a genre" : "aren't genres"} in the catalog yet. Check the spelling.`;
}

// ---------------------------------------------------------------------------------------------
// Draft and mode

export const DRAFT_KEY = "kavrel.contrib.draft";
export const PLAN_MODE_KEY = "kavrel.contrib.planMode";

export interface Draft {
  kind: ContribKind;
  seriesId?: string;
  values: FormValues;
  link: string;
  note: string;
  at: number;
}

export function readDraft(): Draft | null {
  const d = readJson<Record<string, unknown> | null>(DRAFT_KEY, null, "object");
  if (!d || (d.kind !== "new" && d.kind !== "edit") || !isObject(d.values)) return null;
  const v = d.values;
  const values = emptyValues();
  for (const f of TEXT_FIELDS) values[f] = limitField(f, str(v[f]));
  if (isObject(v.volumePlan))
    for (const [n, t] of Object.entries(v.volumePlan))
      if (Number.isInteger(Number(n)) && Number(n) > 0)
        values.volumePlan[String(Number(n))] = limitCell(str(t));
  return {
    kind: d.kind,
    ...(d.kind === "edit" ? { seriesId: str(d.seriesId) } : {}),
    values,
    link: limitField("link", str(d.link)),
    note: limitField("note", str(d.note)),
    at: Number(d.at) || 0,
  };
}

/** Keeps the form while it holds something worth keeping; removes the draft otherwise. */
export function storeDraft(d: Omit<Draft, "at">, base: FormValues | null, now = Date.now()): void {
  const holds =
    d.kind === "new"
      ? Object.keys(contributedFields(d.values)).length > 0 ||
        Object.values(d.values.volumePlan).some((t) => t.trim() !== "") ||
        d.link.trim() !== "" ||
        d.note.trim() !== ""
      : !!d.seriesId && !!base && (changedFieldNames(d.values, base).length > 0 || d.note.trim() !== "");
  if (holds) writeJson(DRAFT_KEY, { ...d, at: now });
  else removeKey(DRAFT_KEY);
}

export const removeDraft = (): void => removeKey(DRAFT_KEY);

export const readPlanMode = (): "rows" | "text" => (readText(PLAN_MODE_KEY) === "text" ? "text" : "rows");
export const storePlanMode = (mode: "rows" | "text"): void => void writeText(PLAN_MODE_KEY, mode);
