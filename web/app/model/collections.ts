// The collections document: one reading status per catalogue series and the user's own named
// collections. It lives in local storage for good and, while someone is signed in, goes whole to
// the account after every change. The frame owns the one instance; the series view, Discover and
// the Collections view use it. The rules of its lists (sorts, ages, mosaics) live here too.
import { putCollections, syncCollectionsAtSignIn } from "../account/sync";
import { onAccountChange } from "../account/effects";
import { readJson, readText, writeJson, writeText } from "../bridge/storage";

export const COLLECTIONS_KEY = "kavrel.collections";
export const SORT_KEY = "kavrel.collections.sort";
export const SERIES_SORT_KEY = "kavrel.collections.seriesSort";

export type StatusKey = "reading" | "planning" | "completed" | "onhold" | "dropped";

export const STATUSES: readonly { key: StatusKey; label: string }[] = [
  { key: "reading", label: "Reading" },
  { key: "planning", label: "Plan to Read" },
  { key: "completed", label: "Completed" },
  { key: "onhold", label: "On Hold" },
  { key: "dropped", label: "Dropped" },
];

export const statusLabel = (key: string | null | undefined): string | null =>
  STATUSES.find((s) => s.key === key)?.label ?? null;

export interface Collection {
  id: string;
  name: string;
  ids: string[];
  createdAt: number;
  updatedAt: number;
}

export interface CollectionsDoc {
  status: Record<string, string>;
  collections: Collection[];
  updatedAt: number;
}

export const EMPTY_DOC: CollectionsDoc = { status: {}, collections: [], updatedAt: 0 };

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** A stored or received document; whatever part is unreadable takes its empty value. */
export function readDoc(raw: unknown): CollectionsDoc {
  if (!isObject(raw)) return { status: {}, collections: [], updatedAt: 0 };
  const status: Record<string, string> = {};
  if (isObject(raw.status))
    for (const [id, key] of Object.entries(raw.status)) if (typeof key === "string" && key) status[id] = key;
  // Entries that are not collections would break every list that shows them, so they are dropped.
  const collections: Collection[] = Array.isArray(raw.collections)
    ? raw.collections.filter(isObject).flatMap((c) =>
        typeof c.id === "string" && c.id
          ? [
              {
                id: c.id,
                name: typeof c.name === "string" ? c.name : "",
                ids: Array.isArray(c.ids) ? [...new Set(c.ids.map(String))] : [],
                createdAt: finite(c.createdAt),
                updatedAt: finite(c.updatedAt),
              },
            ]
          : [],
      )
    : [];
  return { status, collections, updatedAt: finite(raw.updatedAt) };
}

const B36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** "c", the time in base 36 and five random base-36 characters. */
export function newCollectionId(now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += B36[Math.floor(random() * 36) % 36];
  return `c${now.toString(36)}${tail}`;
}

/** When a collection was made: its own field, else the time its id carries, else 0. */
export function creationTime(c: Pick<Collection, "id" | "createdAt">): number {
  if (c.createdAt > 0) return c.createdAt;
  const m = /^c([0-9a-z]{8})/.exec(c.id);
  if (!m) return 0;
  const t = parseInt(m[1]!, 36);
  return t >= 1.5e12 && t <= 4e12 ? t : 0;
}

export const updateTime = (c: Collection): number => (c.updatedAt > 0 ? c.updatedAt : creationTime(c));

// ---------------------------------------------------------------------------------------------
// Changes: each yields the next document, or null when nothing changes.

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function withStatus(doc: CollectionsDoc, id: unknown, status: string | null): CollectionsDoc {
  const next = { ...doc.status };
  if (status) next[String(id)] = status;
  else delete next[String(id)];
  return { ...doc, status: next };
}

export function withNewCollection(
  doc: CollectionsDoc,
  name: string,
  id: string,
  now: number,
): CollectionsDoc | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  return {
    ...doc,
    collections: [...doc.collections, { id, name: trimmed, ids: [], createdAt: now, updatedAt: now }],
  };
}

function mapCollection(doc: CollectionsDoc, id: string, change: (c: Collection) => Collection | null) {
  let changed = false;
  const collections = doc.collections.map((c) => {
    if (c.id !== id) return c;
    const next = change(c);
    if (!next) return c;
    changed = true;
    return next;
  });
  return changed ? { ...doc, collections } : null;
}

export function withRename(doc: CollectionsDoc, id: string, name: string, now: number) {
  const trimmed = name.trim();
  if (!trimmed) return null;
  return mapCollection(doc, id, (c) => ({ ...c, name: trimmed, updatedAt: now }));
}

export function withoutCollection(doc: CollectionsDoc, id: string): CollectionsDoc | null {
  const collections = doc.collections.filter((c) => c.id !== id);
  return collections.length === doc.collections.length ? null : { ...doc, collections };
}

export function withToggle(doc: CollectionsDoc, id: string, seriesId: unknown, now: number) {
  const sid = String(seriesId);
  return mapCollection(doc, id, (c) => ({
    ...c,
    ids: c.ids.includes(sid) ? c.ids.filter((x) => x !== sid) : [...c.ids, sid],
    updatedAt: now,
  }));
}

export interface BulkImport {
  status?: Record<string, string | null | undefined>;
  collections?: readonly { name: string; ids: readonly unknown[] }[];
}

/** Statuses overwrite; a collection joins the one of the same name (trimmed, any case) or is new. */
export function withImport(
  doc: CollectionsDoc,
  bulk: BulkImport,
  now: number,
  makeId: () => string,
): CollectionsDoc {
  const status = { ...doc.status };
  for (const [id, key] of Object.entries(bulk.status ?? {})) if (key) status[String(id)] = key;
  const collections = [...doc.collections];
  for (const given of bulk.collections ?? []) {
    const name = String(given.name ?? "").trim();
    const ids = [...new Set((given.ids ?? []).map(String))];
    if (!name || ids.length === 0) continue;
    const at = collections.findIndex((c) => sameName(c.name, name));
    if (at >= 0) {
      const c = collections[at]!;
      collections[at] = { ...c, ids: [...new Set([...c.ids, ...ids])], updatedAt: now };
    } else collections.push({ id: makeId(), name, ids, createdAt: now, updatedAt: now });
  }
  return { ...doc, status, collections };
}

// ---------------------------------------------------------------------------------------------
// The instance the frame owns.

export interface CollectionsDeps {
  signedIn(): boolean;
  put?(doc: CollectionsDoc): Promise<boolean>;
  now?(): number;
}

export class CollectionsStore {
  private doc: CollectionsDoc;
  private listeners = new Set<() => void>();
  private stopAccount: (() => void) | null = null;

  constructor(private deps: CollectionsDeps) {
    this.doc = readDoc(readJson<unknown>(COLLECTIONS_KEY, null));
  }

  snapshot = (): CollectionsDoc => this.doc;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  private notify(): void {
    for (const l of this.listeners) l();
  }

  /** Every change: a later time than the last (so it wins at the next sign-in), stored, sent. */
  private commit(next: CollectionsDoc | null): boolean {
    if (!next) return false;
    this.doc = { ...next, updatedAt: Math.max(this.now(), this.doc.updatedAt + 1) };
    writeJson(COLLECTIONS_KEY, this.doc); // a refused write leaves the document in memory
    this.notify();
    if (this.deps.signedIn()) void (this.deps.put ?? putCollections)(this.doc).catch(() => false);
    return true;
  }

  statusOf(seriesId: unknown): StatusKey | null {
    const key = this.doc.status[String(seriesId)];
    return statusLabel(key) ? (key as StatusKey) : null;
  }

  setStatus(seriesId: unknown, status: StatusKey | "" | null): void {
    const id = String(seriesId);
    if ((this.doc.status[id] ?? "") === (status ?? "")) return;
    this.commit(withStatus(this.doc, id, status || null));
  }

  /** The new collection's id; nothing for a blank name. */
  createCollection(name: string): string | null {
    const id = newCollectionId(this.now());
    return this.commit(withNewCollection(this.doc, name, id, this.now())) ? id : null;
  }

  renameCollection(id: string, name: string): void {
    this.commit(withRename(this.doc, id, name, this.now()));
  }

  deleteCollection(id: string): void {
    this.commit(withoutCollection(this.doc, id));
  }

  toggleInCollection(id: string, seriesId: unknown): void {
    this.commit(withToggle(this.doc, id, seriesId, this.now()));
  }

  importBulk(bulk: BulkImport): void {
    this.commit(withImport(this.doc, bulk, this.now(), () => newCollectionId(this.now())));
  }

  /** Takes the stored document again (after the account's copy replaced it). */
  reload(): void {
    this.doc = readDoc(readJson<unknown>(COLLECTIONS_KEY, null));
    this.notify();
  }

  /** At sign-in the later of the two documents wins whole. */
  async syncAtSignIn(): Promise<void> {
    // What is in memory is what counts, even when local storage refused the last write.
    writeJson(COLLECTIONS_KEY, this.doc);
    if ((await syncCollectionsAtSignIn()) === "pulled") this.reload();
  }

  start(): void {
    this.stopAccount ??= onAccountChange({ signedIn: () => void this.syncAtSignIn() });
  }

  stop(): void {
    this.stopAccount?.();
    this.stopAccount = null;
  }
}

// ---------------------------------------------------------------------------------------------
// Stored view settings

export const COLLECTION_SORTS = [
  { value: "updated", label: "Recently updated" },
  { value: "oldest", label: "Oldest first" },
  { value: "newest", label: "Newest first" },
  { value: "name", label: "Name A–Z" },
  { value: "nameDesc", label: "Name Z–A" },
  { value: "size", label: "Most series" },
  { value: "sizeAsc", label: "Fewest series" },
] as const;
export type CollectionSort = (typeof COLLECTION_SORTS)[number]["value"];

export const SERIES_SORTS = [
  { value: "added", label: "Date added" },
  { value: "title", label: "Title A–Z" },
  { value: "volumes", label: "Most volumes" },
  { value: "chapters", label: "Most chapters" },
  { value: "ongoing", label: "Ongoing first" },
] as const;
export type SeriesSort = (typeof SERIES_SORTS)[number]["value"];

function storedChoice<T extends string>(key: string, choices: readonly { value: T }[], fallback: T): T {
  const v = readText(key);
  return choices.some((c) => c.value === v) ? (v as T) : fallback;
}

export const storedSort = (): CollectionSort => storedChoice(SORT_KEY, COLLECTION_SORTS, "updated");
export const storedSeriesSort = (): SeriesSort => storedChoice(SERIES_SORT_KEY, SERIES_SORTS, "added");
export const storeSort = (v: CollectionSort) => void writeText(SORT_KEY, v);
export const storeSeriesSort = (v: SeriesSort) => void writeText(SERIES_SORT_KEY, v);

/** A status list has no order of adding; its "Date added" shows as "Title A–Z". */
export const effectiveSeriesSort = (sort: SeriesSort, statusList: boolean): SeriesSort =>
  statusList && sort === "added" ? "title" : sort;

// ---------------------------------------------------------------------------------------------
// Sorting, searching, ages and mosaics

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
export const compareNames = (a: string, b: string) => collator.compare(a, b);

export function sortCollections(list: readonly Collection[], sort: CollectionSort): Collection[] {
  const by = (f: (a: Collection, b: Collection) => number) => [...list].sort(f);
  switch (sort) {
    case "oldest":
      return by((a, b) => creationTime(a) - creationTime(b));
    case "newest":
      // Reversed first, so collections of one time come newest-made first as well.
      return [...list].reverse().sort((a, b) => creationTime(b) - creationTime(a));
    case "name":
      return by((a, b) => compareNames(a.name, b.name));
    case "nameDesc":
      return by((a, b) => compareNames(b.name, a.name));
    case "size":
      return by((a, b) => b.ids.length - a.ids.length);
    case "sizeAsc":
      return by((a, b) => a.ids.length - b.ids.length);
    default:
      return by((a, b) => updateTime(b) - updateTime(a));
  }
}

/** What the lists need of a catalogue series. */
export interface ListedSeries {
  id?: string | number;
  title?: string;
  titleRomaji?: string;
  altTitles?: unknown;
  author?: string;
  status?: string;
  vols?: unknown;
  chaps?: unknown;
  volumePlan?: unknown;
  [field: string]: unknown;
}

const count = (v: unknown) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Number(v) : 0);
export const volumesOf = (r: ListedSeries) =>
  count(r.vols) || (Array.isArray(r.volumePlan) ? r.volumePlan.length : 0);
export const chaptersOf = (r: ListedSeries) => count(r.chaps);

/** "{v} vols · {c} ch", each part only when above 0. */
export const countsLine = (r: ListedSeries) =>
  [volumesOf(r) > 0 ? `${volumesOf(r)} vols` : "", chaptersOf(r) > 0 ? `${chaptersOf(r)} ch` : ""]
    .filter(Boolean)
    .join(" · ");

/** The series in the chosen order; `list` comes in the order they were added. */
export function sortSeries<T extends ListedSeries>(list: readonly T[], sort: SeriesSort): T[] {
  const title = (a: T, b: T) => compareNames(String(a.title ?? ""), String(b.title ?? ""));
  const by = (f: (a: T, b: T) => number) => [...list].sort((a, b) => f(a, b) || title(a, b));
  switch (sort) {
    case "title":
      return by(() => 0);
    case "volumes":
      return by((a, b) => volumesOf(b) - volumesOf(a));
    case "chapters":
      return by((a, b) => chaptersOf(b) - chaptersOf(a));
    case "ongoing":
      return by((a, b) => Number(b.status === "Ongoing") - Number(a.status === "Ongoing"));
    default:
      return [...list];
  }
}

export function matchesSearch(r: ListedSeries, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const alts = Array.isArray(r.altTitles) ? r.altTitles : [];
  return [r.title, r.titleRomaji, r.author, ...alts].some((t) =>
    String(t ?? "")
      .toLowerCase()
      .includes(q),
  );
}

const UNITS: readonly [number, string][] = [
  [31536000, "y"],
  [2592000, "mo"],
  [604800, "w"],
  [86400, "d"],
  [3600, "h"],
  [60, "m"],
];

/** "just now" below a minute, else the largest whole unit reached: "3d ago". */
export function ageText(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  for (const [size, unit] of UNITS) if (s >= size) return `${Math.floor(s / size)}${unit} ago`;
  return "just now";
}

export type MosaicKind = "empty" | "one" | "two" | "grid";

/** How a tile shows its first four series: nothing, one filling it, two side by side, or 2 × 2. */
export function mosaic<T>(series: readonly T[]): { kind: MosaicKind; cells: (T | null)[] } {
  const first = series.slice(0, 4);
  if (first.length === 0) return { kind: "empty", cells: [] };
  if (first.length === 1) return { kind: "one", cells: first };
  if (first.length === 2) return { kind: "two", cells: first };
  return { kind: "grid", cells: [...first, ...Array<T | null>(4 - first.length).fill(null)] };
}
