// The records every tracking-site client maps a site's answers to (media, entries, list entries,
// the sign-in), the client's interface, and the small readers they share: fuzzy dates and numbers.

export type SiteId = "anilist" | "mal" | "mangabaka" | "kitsu" | "mangaupdates" | "shikimori";
export const SITES: readonly SiteId[] = ["anilist", "mal", "mangabaka", "kitsu", "mangaupdates", "shikimori"];

export type MediaId = string | number;
export type EntryStatus = "reading" | "planning" | "completed" | "rereading" | "paused" | "dropped";
export type MediaStatus = "releasing" | "finished" | "upcoming" | "cancelled" | "hiatus" | "";

export interface FuzzyDate {
  year: number;
  month: number | null;
  day: number | null;
}

export interface Media {
  id: MediaId;
  title: string;
  subtitle: string;
  titles: string[];
  cover: string;
  coverLarge: string;
  status: MediaStatus;
  chapters: number;
  volumes: number;
  format: string;
  novel: boolean;
  year: number;
  adult: boolean;
  url: string;
  anilistId?: number;
  malId?: number;
}

export interface Entry {
  entryId?: MediaId;
  status: EntryStatus;
  progress: number;
  volumes: number;
  score: number;
  startedAt: FuzzyDate | null;
  completedAt: FuzzyDate | null;
}

export interface ListEntry extends Omit<Media, "status"> {
  status: EntryStatus;
  progress: number;
  volumes: number;
  mediaStatus: MediaStatus;
  mediaVolumes: number;
  updatedAt: number;
  lists: string[];
}

export interface EntryPatch {
  status?: EntryStatus;
  progress?: number;
  volumes?: number;
  score?: number;
  startedAt?: FuzzyDate | null;
  completedAt?: FuzzyDate | null;
}

export interface TrackerUser {
  id: MediaId;
  name: string;
  avatar: string;
  url: string;
  ratingSteps?: number;
}

export interface TrackerAuth {
  token: string;
  refresh?: string;
  expiresAt: number | null;
  user: TrackerUser | null;
  uid?: MediaId;
}

export interface MediaWithEntry {
  media: Media;
  entry: Entry | null;
}

/** What the store hands each client. */
export interface TrackerContext {
  getAuth(): TrackerAuth | null;
  setAuth(auth: TrackerAuth | null): void;
  openExternal(url: string): void;
  failed(message: string): void;
  /** A sign-in return that no sign-in of this app is waiting for: refused, and the user is told. */
  refused(): void;
  finishConnect(auth: TrackerAuth): void;
  signedOut(message: string): void;
}

export interface LoginField {
  name: string;
  label: string;
  type: string;
  autoComplete: string;
}

export interface TrackerClient {
  id: SiteId;
  name: string;
  site: string;
  color: string;
  bg: string;
  scoreStep: 5 | 10;
  customLists: boolean;
  login: "oauth" | "token" | "password";
  fields?: { volumes?: boolean; dates?: boolean };
  configured(): boolean;
  tokenHelp?: { url: string; label: string };
  loginFields?: LoginField[];
  loginNote?: string;
  connect?(): Promise<void>;
  connectWithToken?(token: string): Promise<void>;
  connectWithPassword?(login: { username: string; password: string }): Promise<void>;
  handleUrl(url: string): boolean;
  me(): Promise<TrackerUser>;
  idFromHints(hints: { anilistId?: number | null; malId?: number | null }): Promise<MediaId | null>;
  search(query: string, options: { adult: boolean }): Promise<Media[]>;
  getMedia(id: MediaId): Promise<Media | null>;
  getEntry(id: MediaId): Promise<MediaWithEntry>;
  getEntries(ids: readonly MediaId[]): Promise<Map<string, MediaWithEntry>>;
  save(id: MediaId, patch: EntryPatch, current: Entry | null): Promise<Entry>;
  remove(id: MediaId, current: Entry | null): Promise<void>;
  fetchList(user: TrackerUser): Promise<ListEntry[]>;
}

export function readFuzzyDate(text: unknown): FuzzyDate | null {
  const m = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?/.exec(typeof text === "string" ? text : "");
  if (!m) return null;
  return { year: Number(m[1]), month: m[2] ? Number(m[2]) : null, day: m[3] ? Number(m[3]) : null };
}

export function writeFuzzyDate(date: FuzzyDate | null | undefined): string {
  if (!date || !date.year) return "";
  const two = (n: number | null) => String(n || 1).padStart(2, "0");
  return `${date.year}-${two(date.month)}-${two(date.day)}`;
}

/** A date record from {year, month, day} fields of a site; null without a year. */
export function fuzzyFromParts(
  d: { year?: unknown; month?: unknown; day?: unknown } | null | undefined,
): FuzzyDate | null {
  const year = Number(d?.year);
  if (!d || !Number.isFinite(year) || year <= 0) return null;
  const part = (v: unknown) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Number(v) : null);
  return { year, month: part(d.month), day: part(d.day) };
}

export function today(now = new Date()): FuzzyDate {
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

export const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};
export const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));

export function emptyMedia(id: MediaId): Media {
  return {
    id,
    title: "",
    subtitle: "",
    titles: [],
    cover: "",
    coverLarge: "",
    status: "",
    chapters: 0,
    volumes: 0,
    format: "",
    novel: false,
    year: 0,
    adult: false,
    url: "",
  };
}

/** The entry with the patch applied (for sites that answer a write without the entry). */
export function patched(current: Entry | null, patch: EntryPatch): Entry {
  const base: Entry = current ?? {
    status: "reading",
    progress: 0,
    volumes: 0,
    score: 0,
    startedAt: null,
    completedAt: null,
  };
  return { ...base, ...patch } as Entry;
}

/** One line of a user's list: the series (with at most 8 of its titles) and the user's entry. */
export function listEntry(media: Media, entry: Entry, updatedAt: number): ListEntry {
  return {
    ...media,
    titles: media.titles.slice(0, 8),
    status: entry.status,
    progress: entry.progress,
    volumes: entry.volumes,
    mediaStatus: media.status,
    mediaVolumes: media.volumes,
    updatedAt,
    lists: [],
  };
}

/** Seconds since 1970 of a date text; 0 when it is not one. */
export const secondsOf = (text: unknown): number => Math.floor((Date.parse(str(text)) || 0) / 1000);
