// The contribution form's values and limits, and the way a catalogue record, a link lookup and a
// contribution's fields become values and back, and what counts as changed.
import { FIELD_LABELS, sanitizeText, type ContribKind, type FieldName } from "../../app/account/contrib";
import type { CatalogRecord } from "../../app/catalog/match";
import { formatChapterRanges, parseChapterRanges, type Chapter } from "../../app/plan/plan";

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

export const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
export const str = (v: unknown) =>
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

export const volumeWord = (n: number) => (n === 1 ? "volume" : "volumes");
