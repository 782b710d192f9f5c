// What follows a signed-in user between devices: a fixed set of settings, the reading progress,
// the followed series, the collections and the log of finished downloads. Every failure here is
// silent; the next change, poll, focus or sign-in tries again.
import { dispatchAppEvent } from "../bridge/appEvents";
import { readFlagOn, readJson, writeJson } from "../bridge/storage";
import { authedRequest, deviceId } from "./client";
import { onAccountChange } from "./effects";

/** The account's request function: JSON in and out, failing with the service's message. */
export type SyncRequest = (path: string, options?: { method?: string; body?: string }) => Promise<unknown>;

let request: SyncRequest = (path, options) => authedRequest(path, options);

/** Another request function (tests). */
export function setSyncRequest(fn: SyncRequest): void {
  request = fn;
}

const put = (path: string, body: unknown, method = "PUT") =>
  request(path, { method, body: JSON.stringify(body) });
const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);

// ---------------------------------------------------------------------------------------------
// Settings

export const SYNCED_SETTINGS: readonly string[] = [
  "kavrel.reader.bg",
  "kavrel.reader.direction",
  "kavrel.reader.fit",
  "kavrel.reader.mode",
  "kavrel.reader.zoom",
  "kavrel.reader.pinBars",
  "kavrel.reader.spreadsSolo",
  "kavrel.reader.bookAnim",
  "kavrel.library.view",
  "kavrel.library.sort",
  "kavrel.library.excluded",
  "kavrel.downloads.autoFollow",
  "kavrel.downloads.autoFollowCheckHours",
  "kavrel.downloads.planOverrides",
  "kavrel.downloads.autoRetry",
  "kavrel.downloads.completeVolumesOnly",
  "kavrel.downloads.deleteLoose",
  "kavrel.downloads.rawChaptersFolder",
  "kavrel.downloads.volumesInRoot",
  "kavrel.downloads.preferredSources",
  "kavrel.downloads.spacingSec",
  "kavrel.a11y.uiScale",
  "kavrel.a11y.reduceMotion",
  "kavrel.a11y.contrast",
  "kavrel.optimize.profiles",
  "kavrel.optimize.threads",
  "kavrel.system.closeToTray",
  "kavrel.system.startMinimized",
  "kavrel.theme",
  "kavrel.theme.custom",
  "kavrel.theme.saved",
  "kavrel.theme.autoPair",
  "kavrel.theme.font",
  "kavrel.theme.backdrop",
  "kavrel.theme.coverColours",
];
const SYNCED = new Set(SYNCED_SETTINGS);
const SERIES_PREFIX = "kavrel.reader.series.";

/** Only these keys travel: an account document must not plant any other local key. */
export const isSyncedKey = (key: string): boolean => SYNCED.has(key) || key.startsWith(SERIES_PREFIX);

export const POLL_MS = 4000;
export const PUSH_DELAY_MS = 3000;
const FOCUS_PULL_MS = 60000;

type SettingsMap = Record<string, string>;

export function localSettings(): SettingsMap {
  const map: SettingsMap = {};
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key && isSyncedKey(key)) map[key] = localStorage.getItem(key) ?? "";
    }
  } catch {
    // no storage: nothing to sync
  }
  return map;
}

export const signature = (map: SettingsMap): string =>
  Object.keys(map)
    .sort()
    .map((k) => `${k}=${map[k]}`)
    .join("|");

class SettingsSync {
  enabled = false;
  private snapshot: SettingsMap = {};
  private sig = "";
  readonly dirty = new Set<string>();
  private lastPull = 0;
  private poll: ReturnType<typeof setInterval> | null = null;
  private pushTimer: ReturnType<typeof setTimeout> | null = null;
  private pushing = false;
  private pushAgain = false;

  private onUnload = () => void this.push();
  private onFocus = () => {
    if (Date.now() - this.lastPull > FOCUS_PULL_MS) void this.pull();
  };

  set(on: boolean): void {
    if (on === this.enabled) return;
    this.enabled = on;
    if (on) {
      this.takeSnapshot();
      this.dirty.clear();
      this.poll = setInterval(() => this.check(), POLL_MS);
      window.addEventListener("beforeunload", this.onUnload);
      window.addEventListener("focus", this.onFocus);
      void this.pull();
      return;
    }
    if (this.poll) clearInterval(this.poll);
    if (this.pushTimer) clearTimeout(this.pushTimer);
    this.poll = this.pushTimer = null;
    this.dirty.clear();
    window.removeEventListener("beforeunload", this.onUnload);
    window.removeEventListener("focus", this.onFocus);
  }

  private takeSnapshot(): void {
    this.snapshot = localSettings();
    this.sig = signature(this.snapshot);
  }

  check(): void {
    const local = localSettings();
    const sig = signature(local);
    if (sig !== this.sig) {
      this.sig = sig;
      for (const k of new Set([...Object.keys(local), ...Object.keys(this.snapshot)]))
        if (local[k] !== this.snapshot[k]) this.dirty.add(k);
    }
    if (this.dirty.size > 0) this.schedule();
  }

  private schedule(): void {
    if (this.pushTimer) clearTimeout(this.pushTimer);
    this.pushTimer = setTimeout(() => {
      this.pushTimer = null;
      void this.push();
    }, PUSH_DELAY_MS);
  }

  async pull(): Promise<void> {
    this.lastPull = Date.now();
    let doc: unknown;
    try {
      doc = await request("/api/settings");
    } catch {
      return;
    }
    if (!this.enabled) return;
    const settings = isObject(doc) && isObject(doc.settings) ? doc.settings : null;
    if (
      settings &&
      Object.keys(settings).length > 0 &&
      Number((doc as Record<string, unknown>).updatedAt) > 0
    ) {
      this.apply(settings);
      return;
    }
    for (const k of Object.keys(localSettings())) this.dirty.add(k);
    if (this.dirty.size > 0) this.schedule();
  }

  async push(): Promise<void> {
    if (!this.enabled || this.dirty.size === 0) return;
    if (this.pushing) {
      this.pushAgain = true;
      return;
    }
    this.pushing = true;
    try {
      const keys = [...this.dirty];
      let current: unknown;
      try {
        current = await request("/api/settings");
      } catch {
        // Without the account's document a PUT would drop other devices' keys: try again later.
        return;
      }
      const settings: Record<string, unknown> =
        isObject(current) && isObject(current.settings) ? { ...current.settings } : {};
      const local = localSettings();
      for (const k of keys) {
        if (k in local) settings[k] = local[k];
        else delete settings[k];
      }
      let answer: unknown;
      try {
        answer = await put("/api/settings", { settings, updatedAt: Date.now() });
      } catch {
        return;
      }
      for (const k of keys) this.dirty.delete(k);
      if (isObject(answer) && isObject(answer.settings)) this.apply(answer.settings);
    } finally {
      this.pushing = false;
      if (this.pushAgain) {
        this.pushAgain = false;
        this.schedule();
      }
    }
  }

  private apply(settings: Record<string, unknown>): void {
    const changed: string[] = [];
    for (const [k, v] of Object.entries(settings)) {
      if (typeof v !== "string" || !isSyncedKey(k) || this.dirty.has(k)) continue;
      try {
        if (localStorage.getItem(k) === v) continue;
        localStorage.setItem(k, v);
        changed.push(k);
      } catch {
        // a full storage keeps the old value
      }
    }
    this.takeSnapshot();
    if (changed.length > 0) dispatchAppEvent("kavrel:settings-synced", { keys: changed });
  }
}

const settingsSync = new SettingsSync();

export const setSettingsSync = (on: boolean): void => settingsSync.set(on);
export const pullSettings = (): Promise<void> => settingsSync.pull();
/** The synchroniser itself (tests). */
export const settingsSyncForTests = settingsSync;

// ---------------------------------------------------------------------------------------------
// Reading progress

const PROGRESS_KEY = "kavrel.progress";
type Entries = Record<string, Record<string, unknown>>;

const timeOf = (e: unknown): number => {
  const t = isObject(e) ? Number(e.updatedAt) : 0;
  return Number.isFinite(t) ? t : 0;
};

/** An incoming entry wins only when it is strictly newer; yields whether anything changed. */
export function mergeProgressEntries(local: Entries, incoming: unknown): boolean {
  if (!isObject(incoming)) return false;
  let changed = false;
  for (const [k, e] of Object.entries(incoming)) {
    if (!isObject(e)) continue;
    const mine = k in local ? timeOf(local[k]) : -1;
    if (timeOf(e) > mine) {
      local[k] = e;
      changed = true;
    }
  }
  return changed;
}

function mergeStoredProgress(incoming: unknown): void {
  const local = readJson<Entries>(PROGRESS_KEY, {}, "object");
  // Saved quietly: a merge must not look like a local change and push again.
  if (mergeProgressEntries(local, incoming)) {
    writeJson(PROGRESS_KEY, local);
    dispatchAppEvent("kavrel:progress-synced");
  }
}

const PROGRESS_PUSH_MS = 4000;
let progressOn = false;
let progressTimer: ReturnType<typeof setTimeout> | null = null;
let progressPushing = false;
let progressAgain = false;
const onProgressChanged = () => schedulePushProgress();

export function setProgressSync(on: boolean): void {
  if (on === progressOn) return;
  progressOn = on;
  if (on) window.addEventListener("kavrel:progress-changed", onProgressChanged);
  else {
    window.removeEventListener("kavrel:progress-changed", onProgressChanged);
    if (progressTimer) clearTimeout(progressTimer);
    progressTimer = null;
  }
}

export function schedulePushProgress(): void {
  if (progressTimer) clearTimeout(progressTimer);
  progressTimer = setTimeout(() => {
    progressTimer = null;
    void pushProgress();
  }, PROGRESS_PUSH_MS);
}

export async function pullProgress(): Promise<void> {
  try {
    const doc = await request("/api/progress");
    if (isObject(doc)) mergeStoredProgress(doc.entries);
  } catch {
    // tried again on the next change
  }
}

async function pushProgress(): Promise<void> {
  if (progressPushing) {
    progressAgain = true;
    return;
  }
  progressPushing = true;
  try {
    const local = readJson<Entries>(PROGRESS_KEY, {}, "object");
    const entries = Object.fromEntries(Object.entries(local).filter(([k]) => k.startsWith("t:")));
    const answer = await put("/api/progress", { entries });
    if (isObject(answer)) mergeStoredProgress(answer.entries);
  } catch {
    // tried again on the next change
  } finally {
    progressPushing = false;
    if (progressAgain) {
      progressAgain = false;
      schedulePushProgress();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Follows, collections, downloads log

export const FOLLOWS_KEY = "kavrel.discover.follows";

export async function getFollows(): Promise<string[] | null> {
  try {
    const doc = await request("/api/follows");
    return isObject(doc) && Array.isArray(doc.ids) ? doc.ids.map(String) : null;
  } catch {
    return null;
  }
}

export async function putFollows(ids: readonly unknown[]): Promise<boolean> {
  try {
    await put("/api/follows", { ids: ids.map(String) });
    return true;
  } catch {
    return false;
  }
}

export const readFollows = (): string[] => readJson<unknown[]>(FOLLOWS_KEY, [], "array").map(String);

/** The union of the local and the account's follows; yields it and whether the account lacks some. */
export function followsUnion(
  local: readonly string[],
  account: readonly string[],
): { ids: string[]; push: boolean } {
  const ids = [...new Set([...local.map(String), ...account.map(String)])];
  return { ids, push: ids.length !== account.length };
}

/** At sign-in: the account's follows and the local ones become one set on both sides. */
export async function mergeFollowsAtSignIn(): Promise<string[] | null> {
  const account = await getFollows();
  if (!account) return null;
  const { ids, push } = followsUnion(readFollows(), account);
  writeJson(FOLLOWS_KEY, ids);
  if (push) await putFollows(ids);
  return ids;
}

export interface CollectionsDoc {
  status?: unknown;
  collections?: unknown;
  updatedAt?: number;
}

export const COLLECTIONS_KEY = "kavrel.collections";

export async function getCollections(): Promise<CollectionsDoc | null> {
  try {
    const doc = await request("/api/collections");
    return isObject(doc) ? doc : null;
  } catch {
    return null;
  }
}

export async function putCollections(doc: CollectionsDoc): Promise<boolean> {
  try {
    await put("/api/collections", { status: doc.status, collections: doc.collections });
    return true;
  } catch {
    return false;
  }
}

/** At sign-in the later document wins whole; items are never merged. */
export async function syncCollectionsAtSignIn(): Promise<"pulled" | "pushed" | "same" | "failed"> {
  const account = await getCollections();
  if (!account) return "failed";
  const local = readJson<CollectionsDoc | null>(COLLECTIONS_KEY, null, "object");
  const theirs = Number(account.updatedAt) || 0;
  const mine = Number(local?.updatedAt) || 0;
  if (theirs > mine) {
    writeJson(COLLECTIONS_KEY, {
      status: account.status,
      collections: account.collections,
      updatedAt: theirs,
    });
    return "pulled";
  }
  if (local && mine > theirs) return (await putCollections(local)) ? "pushed" : "failed";
  return "same";
}

export interface DownloadEntry {
  id?: unknown;
  title?: unknown;
  cover?: unknown;
  volumes?: unknown;
  chapters?: unknown;
  at?: unknown;
  raw?: unknown;
}

let lastLog: unknown[] = [];

export async function fetchDownloadsLog(): Promise<unknown[]> {
  try {
    const doc = await request("/api/downloads");
    lastLog = isObject(doc) && Array.isArray(doc.items) ? doc.items : [];
  } catch {
    lastLog = [];
  }
  return lastLog;
}

export const lastDownloadsLog = (): unknown[] => lastLog;

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const num = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);

export async function logDownload(entry: DownloadEntry): Promise<boolean> {
  if (!str(entry.title)) return false;
  const device = await deviceId();
  const body = {
    id: str(entry.id),
    title: str(entry.title),
    cover: str(entry.cover),
    volumes: num(entry.volumes),
    chapters: num(entry.chapters),
    at: entry.at === undefined ? Date.now() : num(entry.at),
    raw: entry.raw === true,
    device,
  };
  try {
    await put("/api/downloads", body, "POST");
  } catch {
    return false;
  }
  dispatchAppEvent("kavrel:downloads-logged");
  return true;
}

/** A pulled close-to-tray choice must reach the shell too, not only local storage. */
export function forwardShellSettings(setCloseToTray: (on: boolean) => void): () => void {
  const listener = (e: Event) => {
    const keys = (e as CustomEvent<{ keys?: string[] } | undefined>).detail?.keys ?? [];
    if (keys.includes("kavrel.system.closeToTray")) setCloseToTray(readFlagOn("kavrel.system.closeToTray"));
  };
  window.addEventListener("kavrel:settings-synced", listener);
  return () => window.removeEventListener("kavrel:settings-synced", listener);
}

// Signing in switches both synchronisers on and brings the account's progress and collections in;
// the merged progress then goes back. Signing out switches them off.
onAccountChange({
  signedIn: () => {
    setProgressSync(true);
    void pullProgress().then(schedulePushProgress);
    setSettingsSync(true);
    // The collections document's own instance runs syncCollectionsAtSignIn, so it can take the result.
  },
  signedOut: () => {
    setProgressSync(false);
    setSettingsSync(false);
  },
});
