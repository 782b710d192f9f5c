// The tracker store: per-site sign-ins, switches and matches, the automatic send queue and the list
// cache; the bulk send (bulkSend.ts) and the import (importList.ts) build on it. Built once when the
// front end loads; the frame wires it up.
import { onAppEvent } from "../bridge/appEvents";
import { openUrl } from "../plugins/opener";
import { readProgress, seriesKey, type ProgressMap } from "../model/progress";
import { readSecret } from "../bridge/secrets";
import { readFlagOn, removeKey, writeFlag, writeJson } from "../bridge/storage";
import { toastError } from "../pieces/toasts";
import { makeAniList } from "./anilist";
import {
  num,
  SITES,
  type Entry,
  type EntryPatch,
  type ListEntry,
  type Media,
  type MediaId,
  type MediaWithEntry,
  type SiteId,
  type TrackerAuth,
  type TrackerClient,
  type TrackerContext,
} from "./common";
import { detailOf, messageOf, statusOf, TrackerError } from "./core";
import { makeKitsu } from "./kitsu";
import { makeMal } from "./mal";
import { makeMangaBaka } from "./mangabaka";
import { makeMangaUpdates } from "./mangaupdates";
import {
  anilistIdFromCover,
  changeFor,
  normTitle,
  numbersRead,
  unitsOf,
  type LocalNumbers,
  type PlanVolumeLike,
} from "./rules";
import { makeShikimori } from "./shikimori";
import type {
  TrackerLink,
  ListCache,
  Prefs,
  SiteState,
  TrackerState,
  TrackedSeries,
  CollectionsBridge,
  CatalogLike,
} from "./records";
import { enqueue, freshSite, key, links, queueOf, secretName, sentOf, storeAuth } from "./siteStorage";
import { resetUnitsForTests, unitsTable } from "./units";

const SEND_DELAY = 20_000;
const ERROR_RETRY = 90_000;
const PARTIAL_RETRY = 2_000;
const START_SEND = 8_000;
const LIST_CHECK = 5_000;
const LIST_FRESH = 15 * 60_000;
const NONE_RETRY = 7 * 86_400_000;
const REFRESH_GRACE = 60 * 86_400_000;
const GLOBAL_KEY = "kavrel.plugins.tracking";

// ---------------------------------------------------------------------------------------------
// State

let state: TrackerState = {
  on: readFlagOn(GLOBAL_KEY),
  revision: 0,
  sites: Object.fromEntries(SITES.map((id) => [id, freshSite(id)])) as Record<SiteId, SiteState>,
};
const listeners = new Set<() => void>();

function bump(): void {
  state = { ...state, revision: state.revision + 1 };
  for (const l of listeners) l();
}
export function setSite(id: SiteId, patch: Partial<SiteState>): void {
  // A new message drops the details of the one before.
  if ("error" in patch && !("errorDetail" in patch)) patch = { ...patch, errorDetail: "" };
  state = { ...state, sites: { ...state.sites, [id]: { ...state.sites[id], ...patch } } };
  bump();
}

export const trackerState = () => state;
export function subscribeTrackers(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

// Tokens come from the protected store before the first request and are written through.
let secretsLoaded: Promise<void> | null = null;
let secretsRead = false;
export function loadTrackerSecrets(): Promise<void> {
  secretsLoaded ??= (async () => {
    for (const id of SITES) {
      const auth = state.sites[id].auth;
      if (!auth) continue;
      const [token, refresh] = await Promise.all([
        readSecret(secretName(id, "token")),
        readSecret(secretName(id, "refresh")),
      ]);
      const now = state.sites[id].auth;
      if (now && !now.token)
        setSite(id, { auth: { ...now, token: token ?? "", refresh: refresh ?? undefined } });
    }
    secretsRead = true;
    bump();
  })();
  return secretsLoaded;
}

// ---------------------------------------------------------------------------------------------
// Clients

export const clients = {} as Record<SiteId, TrackerClient>;
const makers: Record<SiteId, (ctx: TrackerContext) => TrackerClient> = {
  anilist: makeAniList,
  mal: makeMal,
  mangabaka: makeMangaBaka,
  kitsu: makeKitsu,
  mangaupdates: makeMangaUpdates,
  shikimori: makeShikimori,
};
let opener: (url: string) => void = (url) =>
  void openUrl(url).catch(() => window.open(url, "_blank", "noopener"));

/**
 * Opens a site's page in the browser. Addresses come from the sites' answers, so only web addresses
 * are opened (a "javascript:" one would otherwise run inside the app's own window).
 */
export function openTrackerPage(url: string): boolean {
  if (!/^https?:\/\//i.test(url)) return false;
  opener(url);
  return true;
}

function contextFor(id: SiteId): TrackerContext {
  return {
    getAuth: () => state.sites[id].auth,
    setAuth: (auth) => {
      storeAuth(id, auth);
      setSite(id, { auth });
    },
    openExternal: (url) => opener(url),
    failed: (message) => setSite(id, { error: message, pending: false }),
    refused: () => {
      setSite(id, { error: `${clients[id].name} didn't connect. Try again.`, pending: false });
      // The return may come while no tracker view is open.
      toastError(`Kavrel didn't start this ${clients[id].name} sign-in, so it was refused.`);
    },
    finishConnect: (auth) => void finishConnect(id, auth),
    signedOut: (message) => signOut(id, message),
  };
}
for (const id of SITES) clients[id] = makers[id](contextFor(id));

export const trackerClient = (id: SiteId): TrackerClient => clients[id];
export const allTrackers = (): TrackerClient[] => SITES.map((id) => clients[id]);

export function trackerConnected(id: SiteId, now = Date.now()): boolean {
  const a = state.sites[id].auth;
  // Until the protected store has been read, a stored sign-in counts on its user alone.
  if (!a || !a.user || (secretsRead && !a.token)) return false;
  if (a.expiresAt === null) return true;
  return now < a.expiresAt + (a.refresh ? REFRESH_GRACE : 0);
}
export const trackerActive = (id: SiteId) => state.on && state.sites[id].on && trackerConnected(id);
export const activeTrackers = () => SITES.filter(trackerActive).map((id) => clients[id]);
export const connectedTrackers = () => SITES.filter((id) => trackerConnected(id)).map((id) => clients[id]);
export function trackerFields(id: SiteId): { volumes: boolean; dates: boolean } {
  const f = clients[id].fields ?? {};
  return { volumes: f.volumes !== false, dates: f.dates !== false };
}

// ---------------------------------------------------------------------------------------------
// Switches, prefs, sign-in

export function setTrackingOn(on: boolean): void {
  writeFlag(GLOBAL_KEY, on);
  state = { ...state, on };
  bump();
  if (on) for (const id of SITES) schedule(id, 1000);
}
export function setTrackerOn(id: SiteId, on: boolean): void {
  writeFlag(key(id, "on"), on);
  setSite(id, { on });
  if (on) schedule(id, 1000);
}
export function setTrackerPrefs(id: SiteId, prefs: Partial<Prefs>): void {
  const next = { ...state.sites[id].prefs, ...prefs };
  writeJson(key(id, "prefs"), next);
  setSite(id, { prefs: next });
}

export async function connectTracker(id: SiteId): Promise<void> {
  const c = clients[id];
  if (!c.configured()) return setSite(id, { error: `${c.name} isn't set up in this build yet.` });
  setSite(id, { error: "", pending: true });
  await c.connect?.();
}
export async function connectTrackerWithToken(id: SiteId, token: string): Promise<void> {
  if (!token.trim()) throw new TrackerError("Paste your token first.", 0);
  setSite(id, { error: "" });
  await clients[id].connectWithToken?.(token.trim());
}
export async function connectTrackerWithPassword(
  id: SiteId,
  username: string,
  password: string,
): Promise<void> {
  if (!username.trim() || !password) throw new TrackerError("Fill in both fields first.", 0);
  setSite(id, { error: "" });
  await clients[id].connectWithPassword?.({ username: username.trim(), password });
}

// Resolves once the user check of a sign-in has ended, so password and token sign-ins can await it.
const connecting = new Map<SiteId, Promise<void>>();
function finishConnect(id: SiteId, auth: TrackerAuth): Promise<void> {
  const run = (async () => {
    setSite(id, { auth: { ...auth, user: null }, error: "", pending: true });
    try {
      const user = await clients[id].me();
      const full = { ...auth, user };
      storeAuth(id, full);
      setSite(id, { auth: full, pending: false });
      schedule(id, 2000);
      void refreshTrackerList(id, true).catch(() => {});
    } catch (e) {
      storeAuth(id, null);
      setSite(id, {
        auth: null,
        pending: false,
        error: messageOf(e) || `${clients[id].name} didn't connect. Try again.`,
        errorDetail: detailOf(e),
      });
    }
  })();
  connecting.set(id, run);
  return run;
}
/** The user check of the sign-in under way (resolved at once when none). */
export const trackerConnecting = (id: SiteId) => connecting.get(id) ?? Promise.resolve();

function signOut(id: SiteId, message: string): void {
  storeAuth(id, null);
  removeKey(key(id, "list"));
  cancel(id);
  setSite(id, { auth: null, list: null, error: message, pending: false });
}
export const disconnectTracker = (id: SiteId) => signOut(id, "");

export function handleTrackerUrl(url: string): boolean {
  for (const id of SITES) if (clients[id].handleUrl(url)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Library wiring

export let library = new Map<string, TrackedSeries>();
export let catalogByAnilist = new Map<number, string>();
export let catalogByTitle = new Map<string, string>();
export let catalogList: CatalogLike[] = [];
export let bridge: CollectionsBridge | null = null;

export const chapterCount = (s: TrackedSeries) => num(s.chapters);
export function setTrackerLibrary(list: readonly TrackedSeries[]): void {
  const next = new Map<string, TrackedSeries>();
  for (const s of list) {
    const k = seriesKey(s);
    if (!k) continue;
    const had = next.get(k);
    if (!had || chapterCount(s) > chapterCount(had)) next.set(k, s);
  }
  library = next;
  // Series that newly appear start from what they have, so only later reading counts as new.
  const progress = readProgress();
  for (const [k, s] of next) if (!snapshot.has(k)) snapshot.set(k, readCount(s, progress));
}
export function setTrackerCatalog(list: readonly CatalogLike[]): void {
  catalogList = [...list];
  catalogByAnilist = new Map();
  catalogByTitle = new Map();
  for (const r of list) {
    const id = String(r.id ?? "");
    if (!id) continue;
    const al = anilistIdFromCover(r.coverImage);
    if (al && !catalogByAnilist.has(al)) catalogByAnilist.set(al, id);
    const t = normTitle(r.title);
    if (t && !catalogByTitle.has(t)) catalogByTitle.set(t, id);
  }
}
export const setCollectionsBridge = (b: CollectionsBridge) => void (bridge = b);

/** `progress` saves a pass over many series from reading the stored record once per series. */
export function readCount(s: TrackedSeries, progress: ProgressMap = readProgress()): number {
  return Math.max(num(s.read), num(progress[seriesKey(s)]?.read));
}

export const planOf = (s: TrackedSeries): PlanVolumeLike[] =>
  Array.isArray(s.volumePlan) ? (s.volumePlan as PlanVolumeLike[]) : [];
export function localNumbers(s: TrackedSeries): LocalNumbers {
  return numbersRead(readCount(s), unitsOf(unitsTable[seriesKey(s)]), !!s.volumeArchives, planOf(s));
}

// ---------------------------------------------------------------------------------------------
// Links and matching

function setLink(id: SiteId, series: TrackedSeries, link: TrackerLink | null): void {
  const all = links(id);
  const k = seriesKey(series);
  if (link) all[k] = link;
  else delete all[k];
  writeJson(key(id, "links"), all);
  bump();
}

export function trackerLinkOf(id: SiteId, series: TrackedSeries) {
  const k = seriesKey(series);
  return { link: links(id)[k] ?? null, sent: sentOf(id)[k] ?? null, queued: queueOf(id).includes(k) };
}
export function setTrackerMatch(id: SiteId, series: TrackedSeries, media: Media | null): void {
  if (media) {
    setLink(id, series, { id: media.id, title: media.title, how: "manual", at: Date.now() });
    enqueue(id, [seriesKey(series)]);
    schedule(id, SEND_DELAY);
  } else setLink(id, series, { id: null, title: "", how: "off", at: Date.now() });
}
export const clearTrackerMatch = (id: SiteId, series: TrackedSeries) => setLink(id, series, null);

export async function searchTracker(id: SiteId, query: string, adult: boolean): Promise<Media[]> {
  if (!query.trim()) return [];
  await loadTrackerSecrets();
  return clients[id].search(query.trim(), { adult });
}

export function titlesOf(s: TrackedSeries): string[] {
  const alt = Array.isArray(s.altTitles) ? s.altTitles : [];
  return [s.title, s.titleRomaji, ...alt].map(normTitle).filter(Boolean);
}

export async function resolveOrThrow(id: SiteId, series: TrackedSeries): Promise<MediaId | null> {
  const link = links(id)[seriesKey(series)];
  if (link?.how === "off") return null;
  if (link?.id !== null && link?.id !== undefined) return link.id;
  if (link?.how === "none" && Date.now() - link.at < NONE_RETRY) return null;
  const alLink = links("anilist")[seriesKey(series)];
  const malLink = links("mal")[seriesKey(series)];
  const anilistId =
    alLink && alLink.how !== "off" && alLink.id ? num(alLink.id) : anilistIdFromCover(series.coverImage);
  const malId = malLink && malLink.how !== "off" && malLink.id ? num(malLink.id) : null;
  if (anilistId || malId) {
    const found = await clients[id].idFromHints({ anilistId, malId });
    if (found !== null && found !== undefined && found !== "") {
      setLink(id, series, { id: found, title: series.title, how: "catalog", at: Date.now() });
      return found;
    }
  }
  const wanted = new Set(titlesOf(series));
  if (wanted.size === 0 || !series.title) return null;
  const results = await clients[id].search(series.title, { adult: true });
  const ordered = [...results.filter((m) => !m.novel), ...results.filter((m) => m.novel)];
  const hit = ordered.find((m) => [m.title, ...m.titles].some((t) => wanted.has(normTitle(t))));
  setLink(
    id,
    series,
    hit
      ? { id: hit.id, title: hit.title, how: "search", at: Date.now() }
      : { id: null, title: "", how: "none", at: Date.now() },
  );
  return hit ? hit.id : null;
}

export async function resolveTrackerId(id: SiteId, series: TrackedSeries): Promise<MediaId | null> {
  if (!trackerActive(id)) return null;
  try {
    await loadTrackerSecrets();
    return await resolveOrThrow(id, series);
  } catch {
    return null;
  }
}

export function trackerSeriesRows(id: SiteId) {
  const all = links(id);
  return [...library.entries()]
    .map(([k, series]) => ({ key: k, series, read: readCount(series), link: all[k] ?? null }))
    .sort((a, b) => Number(b.read > 0) - Number(a.read > 0) || a.series.title.localeCompare(b.series.title));
}

export async function matchUnmatched(id: SiteId, onProgress: (p: { done: number; total: number }) => void) {
  const todo = trackerSeriesRows(id).filter((r) => r.read > 0 && !r.link);
  let matched = 0;
  let done = 0;
  for (const r of todo) {
    if ((await resolveTrackerId(id, r.series)) !== null) matched++;
    onProgress({ done: ++done, total: todo.length });
  }
  return { matched, total: todo.length };
}

// ---------------------------------------------------------------------------------------------
// Entries

export async function refreshTrackerList(id: SiteId, force = false): Promise<ListCache | null> {
  const s = state.sites[id];
  if (!trackerConnected(id) || !s.auth?.user) return s.list;
  const fresh = s.list && s.list.userId === s.auth.user.id && Date.now() - s.list.at < LIST_FRESH;
  if (!force && (fresh || s.listLoading)) return s.list;
  setSite(id, { listLoading: true });
  try {
    await loadTrackerSecrets();
    const entries = await clients[id].fetchList(s.auth.user);
    const list = { at: Date.now(), userId: s.auth.user.id, entries };
    writeJson(key(id, "list"), list);
    setSite(id, { list, listLoading: false });
    return list;
  } catch (e) {
    setSite(id, { listLoading: false });
    throw e;
  }
}
export const trackerListEntry = (id: SiteId, mediaId: MediaId) =>
  state.sites[id].list?.entries.find((e) => String(e.id) === String(mediaId)) ?? null;
export async function trackerEntry(id: SiteId, mediaId: MediaId): Promise<MediaWithEntry> {
  await loadTrackerSecrets();
  return clients[id].getEntry(mediaId);
}

export function recordSent(
  id: SiteId,
  series: TrackedSeries,
  mediaId: MediaId,
  entry: Entry | null,
  patch: EntryPatch | null,
) {
  const all = sentOf(id);
  const k = seriesKey(series);
  if (entry) {
    all[k] = {
      id: mediaId,
      progress: entry.progress ?? patch?.progress ?? 0,
      volumes: entry.volumes ?? patch?.volumes ?? 0,
      status: entry.status ?? patch?.status ?? "",
      at: Date.now(),
    };
  } else delete all[k];
  writeJson(key(id, "sent"), all);
}
function cacheEntry(id: SiteId, media: Media, entry: Entry | null): void {
  const list = state.sites[id].list;
  if (!list) return;
  const rest = list.entries.filter((e) => String(e.id) !== String(media.id));
  const had = list.entries.find((e) => String(e.id) === String(media.id));
  const entries = entry
    ? [
        ...rest,
        {
          ...(had ?? {
            ...media,
            titles: media.titles.slice(0, 8),
            mediaStatus: media.status,
            mediaVolumes: media.volumes,
            lists: [],
          }),
          status: entry.status,
          progress: entry.progress,
          volumes: entry.volumes,
          updatedAt: Math.floor(Date.now() / 1000),
        } as ListEntry,
      ]
    : rest;
  const next = { ...list, entries };
  writeJson(key(id, "list"), next);
  setSite(id, { list: next });
}

export async function saveTrackerEntry(
  id: SiteId,
  series: TrackedSeries,
  media: Media,
  entry: Entry | null,
  patch: EntryPatch,
): Promise<Entry> {
  const p: EntryPatch = { ...patch };
  if (p.progress !== undefined) p.progress = Math.max(0, Math.floor(p.progress));
  if (p.volumes !== undefined) p.volumes = Math.max(0, Math.floor(p.volumes));
  if (p.score !== undefined) p.score = Math.min(100, Math.max(0, Math.round(p.score)));
  if (!entry && !p.status) p.status = "reading";
  await loadTrackerSecrets();
  const saved = await clients[id].save(media.id, p, entry);
  cacheEntry(id, media, saved);
  recordSent(id, series, media.id, saved, p);
  bump();
  return saved;
}
export async function removeTrackerEntry(
  id: SiteId,
  series: TrackedSeries,
  media: Media,
  entry: Entry | null,
) {
  await loadTrackerSecrets();
  await clients[id].remove(media.id, entry);
  cacheEntry(id, media, null);
  recordSent(id, series, media.id, null, null);
  bump();
}

// ---------------------------------------------------------------------------------------------
// Automatic sending

const timers = new Map<SiteId, ReturnType<typeof setTimeout>>();
export const running = new Set<SiteId>();
let snapshot = new Map<string, number>();
let applyingImport = false;

function schedule(id: SiteId, ms: number): void {
  cancel(id);
  if (!trackerActive(id)) return;
  timers.set(
    id,
    setTimeout(() => {
      timers.delete(id);
      void sendQueue(id);
    }, ms),
  );
}
function cancel(id: SiteId): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
}
/** Runs `apply` (an import raising read counts) without the automatic send taking what it
 * changes for reading done here. */
export function withoutSending(apply: () => void): void {
  applyingImport = true;
  try {
    apply();
  } finally {
    applyingImport = false;
  }
  snapshot = takeSnapshot();
}

/** Whether a send of the site is waiting for its timer (for tests and views). */
export const trackerSendScheduled = (id: SiteId) => timers.has(id);

function takeSnapshot(): Map<string, number> {
  const m = new Map<string, number>();
  const progress = readProgress();
  for (const [k, s] of library) m.set(k, readCount(s, progress));
  return m;
}

export async function sendQueue(id: SiteId): Promise<void> {
  if (running.has(id) || !trackerActive(id)) return;
  const queue = queueOf(id);
  if (queue.length === 0) return;
  running.add(id);
  setSite(id, { syncing: true });
  await loadTrackerSecrets();
  const c = clients[id];
  const left = new Set(queue);
  let error = "";
  let stopped = false;
  let sent = 0;
  const fail = (e: unknown) => {
    error ||= messageOf(e) || `${c.name} didn't answer.`;
    if (statusOf(e) === 401 || statusOf(e) === 429) stopped = true;
  };
  const ids = new Map<string, MediaId>();
  for (const k of queue) {
    if (stopped) break;
    const series = library.get(k);
    if (!series) continue;
    try {
      const found = await resolveOrThrow(id, series);
      if (found === null) left.delete(k);
      else ids.set(k, found);
    } catch (e) {
      fail(e);
    }
  }
  let answers = new Map<string, MediaWithEntry>();
  if (!stopped && ids.size > 0) {
    try {
      answers = await c.getEntries([...new Set(ids.values())]);
    } catch (e) {
      fail(e);
    }
  }
  for (const [k, mediaId] of ids) {
    if (stopped) break;
    const series = library.get(k)!;
    const got = answers.get(String(mediaId));
    if (!got) {
      if (!error) left.delete(k);
      continue;
    }
    const patch = changeFor(localNumbers(series), got.media, got.entry, trackerFields(id));
    if (!patch || (!got.entry && !state.sites[id].prefs.autoAdd)) {
      left.delete(k);
      continue;
    }
    try {
      const saved = await c.save(mediaId, patch, got.entry);
      recordSent(id, series, mediaId, saved, patch);
      cacheEntry(id, got.media, saved);
      sent++;
      left.delete(k);
    } catch (e) {
      fail(e);
    }
  }
  const remaining = queue.filter((k) => left.has(k));
  writeJson(key(id, "queue"), remaining);
  running.delete(id);
  setSite(id, {
    syncing: false,
    lastSync: { at: Date.now(), sent, error },
    ...(trackerConnected(id) ? { error } : {}),
  });
  if (remaining.some((k) => library.has(k)) && trackerActive(id))
    schedule(id, error ? ERROR_RETRY : PARTIAL_RETRY);
}

export function startTrackers(): () => void {
  snapshot = takeSnapshot();
  void loadTrackerSecrets();
  const stops = [
    onAppEvent("kavrel:progress-changed", () => {
      if (applyingImport) return;
      const next = takeSnapshot();
      const grown = [...next].filter(([k, n]) => n > (snapshot.get(k) ?? 0)).map(([k]) => k);
      snapshot = next;
      if (grown.length === 0) return;
      for (const id of SITES) {
        if (!trackerActive(id)) continue;
        enqueue(id, grown);
        schedule(id, SEND_DELAY);
      }
    }),
    onAppEvent("kavrel:progress-synced", () => void (snapshot = takeSnapshot())),
  ];
  const online = () => SITES.forEach((id) => schedule(id, 3000));
  window.addEventListener("online", online);
  for (const id of SITES) if (queueOf(id).length > 0) schedule(id, START_SEND);
  const listTimer = setTimeout(() => {
    for (const id of SITES) if (trackerActive(id)) void refreshTrackerList(id).catch(() => {});
  }, LIST_CHECK);
  return () => {
    stops.forEach((s) => s());
    window.removeEventListener("online", online);
    clearTimeout(listTimer);
    for (const id of SITES) cancel(id);
  };
}

/** For tests: forget everything in memory and read storage again. */
export function resetTrackerStoreForTests(open?: (url: string) => void): void {
  for (const id of SITES) cancel(id);
  running.clear();
  secretsLoaded = null;
  secretsRead = false;
  library = new Map();
  snapshot = new Map();
  resetUnitsForTests();
  state = {
    on: readFlagOn(GLOBAL_KEY),
    revision: 0,
    sites: Object.fromEntries(SITES.map((id) => [id, freshSite(id)])) as Record<SiteId, SiteState>,
  };
  if (open) opener = open;
}
