// Everything the front end keeps between runs: local-storage keys beginning "kavrel." and the
// indexed database "kavrel" (store "kv"). Reads never throw and fall back to the key's default;
// writes never throw either (a failed write is dropped), except where a caller asks to know.

// ---------------------------------------------------------------------------------------------
// Local storage

/** Sign-in secrets never go to local storage; they live in the protected store (secrets.ts). */
export const SECRET_KEYS: ReadonlySet<string> = new Set(["kavrel.opds.pass", "kavrel.suwayomi.pass"]);

function store(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null; // a blocked storage throws on access
  }
}

/** The stored text, or null when missing or unreadable. */
export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function readString(key: string, fallback: string): string {
  return readText(key) ?? fallback;
}

/** Stores the text; false when the write failed or the key is refused. */
export function writeText(key: string, value: string): boolean {
  if (SECRET_KEYS.has(key)) return false;
  const s = store();
  if (!s) return false;
  try {
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // dropped, like every failed write
  }
}

export function hasKey(key: string): boolean {
  return readText(key) !== null;
}

/** An on-by-default flag: on unless the stored text is exactly "0". */
export function readFlagOn(key: string): boolean {
  return readText(key) !== "0";
}

/** An off-by-default flag: on only when the stored text is exactly "1". */
export function readFlagOff(key: string): boolean {
  return readText(key) === "1";
}

export function writeFlag(key: string, on: boolean): void {
  writeText(key, on ? "1" : "0");
}

export interface NumberRange {
  min?: number;
  max?: number;
  integer?: boolean;
}

/** A number kept as text; missing, not a number or outside the range gives the default. */
export function readNumber(key: string, fallback: number, range: NumberRange = {}): number {
  const text = readText(key);
  if (text === null || text.trim() === "") return fallback;
  const n = Number(text);
  if (!Number.isFinite(n)) return fallback;
  if (range.integer && !Number.isInteger(n)) return fallback;
  if (range.min !== undefined && n < range.min) return fallback;
  if (range.max !== undefined && n > range.max) return fallback;
  return n;
}

export function writeNumber(key: string, value: number): void {
  writeText(key, String(value));
}

export type Shape = "array" | "object" | "any";

function hasShape(value: unknown, shape: Shape): boolean {
  if (shape === "array") return Array.isArray(value);
  if (shape === "object") return typeof value === "object" && value !== null && !Array.isArray(value);
  return value !== undefined;
}

/** Parsed JSON of the expected shape, else the default. */
export function readJson<T>(key: string, fallback: T, shape: Shape = "any"): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    const value: unknown = JSON.parse(text);
    return hasShape(value, shape) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeText(key, text);
}

// ---------------------------------------------------------------------------------------------
// Registry of key families and their owners, so a key's meaning is found in one step. An entry
// ending in "." owns every key with that prefix; "{tracker}" stands for any tracker's name.

export const KEY_FAMILIES: readonly { keys: readonly string[]; owner: string }[] = [
  {
    keys: [
      "kavrel.root",
      "kavrel.roots",
      "kavrel.downloadRoot",
      "kavrel.library.include",
      "kavrel.library.networkRoots",
      "kavrel.library.remotes",
    ],
    owner: "library roots",
  },
  { keys: ["kavrel.library", "kavrel.library.empty"], owner: "library scan" },
  {
    keys: ["kavrel.library.excluded", "kavrel.library.sort", "kavrel.library.view", "kavrel.anilistBanners"],
    owner: "library page",
  },
  {
    keys: [
      "kavrel.split.ratio",
      "kavrel.onboarding.done",
      "kavrel.system.closeToTray",
      "kavrel.system.startMinimized",
    ],
    owner: "frame",
  },
  { keys: ["kavrel.os", "kavrel.rail.layout", "kavrel.rail.drawers", "kavrel.rail.folders"], owner: "rail" },
  { keys: ["kavrel.system.keepAwake", "kavrel.thumbs.limitMb"], owner: "jobs" },
  { keys: ["kavrel.gamepad.bindings"], owner: "gamepad" },
  { keys: ["kavrel.recent."], owner: "recent searches" },
  { keys: ["kavrel.activityLog", "kavrel.remoteTasks.pending", "kavrel.phone.linkSources"], owner: "remote" },
  {
    keys: [
      "kavrel.theme.backdrop",
      "kavrel.theme.backdrop.stats",
      "kavrel.theme.coverColours",
      "kavrel.coverAccents",
    ],
    owner: "backdrop",
  },
  { keys: ["kavrel.theme", "kavrel.theme.", "kavrel.a11y."], owner: "theme" },
  {
    keys: ["kavrel.news.", "kavrel.notifications.", "kavrel.notify.", "kavrel.banner."],
    owner: "notifications",
  },
  { keys: ["kavrel.titlebar.sysMeter"], owner: "system meter" },
  { keys: ["kavrel.progress", "kavrel.readingLog"], owner: "reading progress" },
  { keys: ["kavrel.reader."], owner: "reader" },
  { keys: ["kavrel.translate."], owner: "translation" },
  { keys: ["kavrel.narrator."], owner: "narrator" },
  { keys: ["kavrel.learn."], owner: "learn" },
  { keys: ["kavrel.together."], owner: "read together" },
  { keys: ["kavrel.series.volView"], owner: "series view" },
  { keys: ["kavrel.organize."], owner: "organize" },
  { keys: ["kavrel.optimize."], owner: "optimize" },
  { keys: ["kavrel.dedup."], owner: "duplicates" },
  { keys: ["kavrel.pages.splitRtl"], owner: "page editor" },
  { keys: ["kavrel.collections", "kavrel.collections."], owner: "collections" },
  { keys: ["kavrel.suwayomi."], owner: "suwayomi" },
  { keys: ["kavrel.downloads."], owner: "downloads" },
  { keys: ["kavrel.discover.", "kavrel.favorites"], owner: "discover" },
  { keys: ["kavrel.flows", "kavrel.flows."], owner: "flows" },
  { keys: ["kavrel.desktop.auth"], owner: "account" },
  { keys: ["kavrel.catalog", "kavrel.catalog.", "kavrel.follows.noticed"], owner: "catalogue" },
  { keys: ["kavrel.contrib."], owner: "contributions" },
  { keys: ["kavrel.profile.noticed"], owner: "profile" },
  { keys: ["kavrel.badges."], owner: "badges" },
  { keys: ["kavrel.plugin.quillbrook"], owner: "catalogue updates" },
  { keys: ["kavrel.plugins.", "kavrel.new.seen"], owner: "plugins" },
  {
    keys: ["kavrel.anilist.", "kavrel.mal.", "kavrel.shikimori.", "kavrel.tracking.", "kavrel.{tracker}."],
    owner: "trackers",
  },
  { keys: ["kavrel.share."], owner: "share" },
  { keys: ["kavrel.opds."], owner: "opds" },
  { keys: ["kavrel.music."], owner: "music" },
  { keys: ["kavrel.discord", "kavrel.discord."], owner: "discord" },
];

const TRACKERS = ["anilist", "mal", "mangabaka", "kitsu", "mangaupdates", "shikimori"];

/** The owner of a key: an exact entry first, then the longest prefix. */
export function keyOwner(key: string): string | null {
  let best: { owner: string; length: number } | null = null;
  for (const family of KEY_FAMILIES) {
    for (let k of family.keys) {
      if (k === key) return family.owner;
      if (!k.endsWith(".")) continue;
      if (k.includes("{tracker}")) {
        const tracker = TRACKERS.find((t) => key.startsWith(`kavrel.${t}.`));
        if (!tracker) continue;
        k = `kavrel.${tracker}.`;
      }
      if (key.startsWith(k) && (!best || k.length > best.length))
        best = { owner: family.owner, length: k.length };
    }
  }
  return best?.owner ?? null;
}

// ---------------------------------------------------------------------------------------------
// Indexed database

const DB_NAME = "kavrel";
const DB_VERSION = 1;
const STORE = "kv";

let opening: Promise<IDBDatabase> | null = null;

function errorOf(request: IDBRequest | IDBTransaction | IDBOpenDBRequest, fallback: string): Error {
  const e = request.error;
  return e ? new Error(e.message || fallback) : new Error(fallback);
}

function openDb(): Promise<IDBDatabase> {
  if (opening) return opening;
  const attempt = new Promise<IDBDatabase>((resolve, reject) => {
    if (typeof indexedDB === "undefined" || !indexedDB) {
      reject(new Error("indexedDB unavailable"));
      return;
    }
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DB_NAME, DB_VERSION);
    } catch (e) {
      reject(e instanceof Error ? e : new Error("indexedDB open failed"));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(errorOf(request, "indexedDB open failed"));
    request.onblocked = () => reject(new Error("indexedDB open blocked"));
  });
  opening = attempt;
  // After a failure the next call tries again.
  attempt.catch(() => {
    if (opening === attempt) opening = null;
  });
  return attempt;
}

/** The value stored under the key, or null. */
export async function dbGet<T = unknown>(key: string): Promise<T | null> {
  const db = await openDb();
  return new Promise<T | null>((resolve, reject) => {
    try {
      const request = db.transaction(STORE, "readonly").objectStore(STORE).get(key);
      request.onsuccess = () => resolve((request.result as T | undefined) ?? null);
      request.onerror = () => reject(errorOf(request, "indexedDB get failed"));
    } catch (e) {
      reject(e instanceof Error ? e : new Error("indexedDB get failed"));
    }
  });
}

/** Stores the value; settles when the write transaction completes. */
export async function dbPut(key: string, value: unknown): Promise<void> {
  const db = await openDb();
  return new Promise<void>((resolve, reject) => {
    try {
      const tx = db.transaction(STORE, "readwrite");
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(errorOf(tx, "indexedDB put failed"));
      tx.onabort = () => reject(errorOf(tx, "indexedDB tx aborted"));
      tx.objectStore(STORE).put(value, key);
    } catch (e) {
      reject(e instanceof Error ? e : new Error("indexedDB put failed"));
    }
  });
}

/** Forgets the shared open (tests only). */
export function resetDbForTests(): void {
  opening = null;
}

// ---------------------------------------------------------------------------------------------
// Library cache: the series list in local storage (read synchronously at start) and in the
// indexed database (which survives a full local storage).

const LIBRARY_KEY = "kavrel.library";
const LIBRARY_DB_KEY = "library";
const CATALOG_KEYS = ["kavrel.catalog.index", "kavrel.catalog", "kavrel.catalog.ts"];

/** The local-storage copy alone (start-up, before anything asynchronous ran). */
export function readLibraryCacheSync<T = unknown>(): T[] | null {
  const list = readJson<T[] | null>(LIBRARY_KEY, null, "array");
  return list;
}

export async function loadLibraryCache<T = unknown>(): Promise<T[] | null> {
  try {
    const stored = await dbGet(LIBRARY_DB_KEY);
    if (Array.isArray(stored)) return stored as T[];
  } catch {
    // fall back to local storage
  }
  const list = readLibraryCacheSync<T>();
  if (!list || list.length === 0) return list;
  dbPut(LIBRARY_DB_KEY, list).catch(() => {});
  return list;
}

export async function saveLibraryCache(list: readonly unknown[]): Promise<void> {
  const text = JSON.stringify(list);
  if (!writeText(LIBRARY_KEY, text)) {
    for (const k of CATALOG_KEYS) removeKey(k);
    writeText(LIBRARY_KEY, text);
  }
  try {
    await dbPut(LIBRARY_DB_KEY, list);
  } catch (e) {
    console.warn("Could not save the library cache to IndexedDB:", e);
  }
}

function removeCounting(keys: readonly string[]): number {
  let present = 0;
  for (const k of keys) {
    if (hasKey(k)) present++;
    removeKey(k);
  }
  return present;
}

/** Drops the catalogue caches and the local copy of the library; the database copy stays. */
export function clearCatalogCache(): number {
  return removeCounting([...CATALOG_KEYS, LIBRARY_KEY]);
}

export function clearReadingProgress(): number {
  return removeCounting(["kavrel.progress"]);
}

export function forgetLibrary(): number {
  return removeCounting(["kavrel.root", LIBRARY_KEY]);
}
