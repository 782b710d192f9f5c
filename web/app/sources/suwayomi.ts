// The one gateway to the back end's Suwayomi commands: the connection settings, every operation
// with its answer outside the shell, the activity count that lets a managed server be turned off
// after a quiet spell and woken again on the next call, and the address helpers. Views call these,
// never the commands.
import { inDesktop, invoke, listen } from "../bridge/bridge";
import { ignore, swallow } from "../bridge/call";
import { describeFailure, type Failure } from "../pieces/failure";
import { openUrl } from "../plugins/opener";
import { readSecret, writeSecret } from "../bridge/secrets";
import { readText, writeText } from "../bridge/storage";

export const MANAGED_DEFAULT_URL = "http://127.0.0.1:4567";
export const DESKTOP_ONLY = "Desktop app only";

const URL_KEY = "kavrel.suwayomi.url";
const USER_KEY = "kavrel.suwayomi.user";
const PASS_KEY = "kavrel.suwayomi.pass";
const AUTO_OFF_KEY = "kavrel.suwayomi.autoOffMinutes";

// ---------------------------------------------------------------------------------------------
// Records

export interface SuwayomiConnection {
  url: string;
  username: string;
  password: string;
}

export interface PingResult {
  connected: boolean;
  version: string | null;
  sources: number;
  message: string | null;
}

export interface SuwayomiSource {
  id: string;
  name: string;
  lang: string;
  display_name: string;
  icon_url: string;
  base_url: string;
}

export interface SearchHit {
  id: number;
  title: string;
  url: string;
  thumbnail_url: string;
  in_library: boolean;
}

export interface ChapterPages {
  number: number;
  page_count: number;
  name: string;
}

export interface MangaMeta {
  title: string;
  author: string;
  artist: string;
  real_url: string;
}

export interface InstallSourceResult {
  installed: boolean;
  pkg_name: string;
  name: string;
}

export interface ManagedStatus {
  installed: boolean;
  running: boolean;
}

export interface UpdateInfo {
  current: string | null;
  latest: string | null;
  update_available: boolean;
}

export interface SetupProgress {
  phase: string;
  done: number;
  total: number;
  label: string;
}

export interface RedownloadRequest {
  libraryRoot: string;
  seriesName: string;
  chapters: number[];
  volumes: number[];
  format?: string;
  nameTemplate?: string | null;
  volumesInRoot?: boolean;
}

export interface RedownloadNames {
  chapters: string[];
  volumes: string[];
}

/** The download's own arguments; the connection is added here. */
export interface DownloadRequest {
  mangaId: number;
  libraryRoot: string;
  seriesName: string;
  plan: unknown[];
  format?: string;
  nameTemplate?: string | null;
  deleteLoose?: boolean;
  raw?: boolean;
  chaptersFolder?: boolean;
  volumesInRoot?: boolean;
  force?: boolean;
}

export interface DownloadResult {
  series_path: string;
  chapters_downloaded: number;
  volumes: { n: number; range: string; chapters: number[]; file: string }[];
  cancelled: boolean;
  volume_covers: [number, string][];
  skipped_pages: number;
  bytes_downloaded: number;
  partial_paths: string[];
}

export type DownloadEvent =
  ({ phase: string } & Record<string, unknown>) | { phase: "covers"; covers: [number, string][] };

// ---------------------------------------------------------------------------------------------
// Connection

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const trimSlashes = (s: string) => s.replace(/\/+$/, "");

/** The stored server address, else the managed default. */
export function suwayomiAddress(): string {
  return readText(URL_KEY) || MANAGED_DEFAULT_URL;
}

/**
 * A failed call to Suwayomi in the screens' words ("Couldn't reach Suwayomi at {address}", an
 * address that isn't one), the back end's text kept as the detail; the server's own answers
 * ("Suwayomi returned 401 …") read as they are.
 */
export function suwayomiFailure(e: unknown, address = suwayomiAddress()): Failure {
  return describeFailure(e, {
    service: "Suwayomi",
    address,
    unreachable: `Couldn't reach Suwayomi at ${address}`,
  });
}

// The password is read once from the protected store and kept for the run; saving replaces it.
let passwordRead: Promise<string> | null = null;

function storedPassword(): Promise<string> {
  passwordRead ??= readSecret(PASS_KEY).then(
    (p) => p ?? "",
    () => "",
  );
  return passwordRead;
}

/** The connection in force; a missing field or a storage failure gives its default. */
export async function suwayomiConnection(): Promise<SuwayomiConnection> {
  return { url: suwayomiAddress(), username: readText(USER_KEY) ?? "", password: await storedPassword() };
}

/** Writes only the fields given (null or absent leave a field alone); failures are ignored. */
export async function saveSuwayomiConnection(
  patch: Partial<Record<keyof SuwayomiConnection, string | null>>,
): Promise<void> {
  if (typeof patch.url === "string") writeText(URL_KEY, patch.url);
  if (typeof patch.username === "string") writeText(USER_KEY, patch.username);
  if (typeof patch.password === "string") {
    const password = patch.password;
    passwordRead = Promise.resolve(password);
    await writeSecret(PASS_KEY, password).catch(() => {});
  }
}

/** Minutes without use before the managed server is turned off; 0 means never. */
export function autoOffMinutes(): number {
  const text = readText(AUTO_OFF_KEY);
  if (text === null) return 30;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function setAutoOffMinutes(n: number | null | undefined): void {
  writeText(AUTO_OFF_KEY, n ? String(n) : "0");
}

/** Whether the address is the managed server's: loopback port 4567, "localhost" counting as 127.0.0.1. */
export function isManagedAddress(url: string | null | undefined): boolean {
  const address = trimSlashes(url || MANAGED_DEFAULT_URL).replace("//localhost:", "//127.0.0.1:");
  return address === MANAGED_DEFAULT_URL;
}

// ---------------------------------------------------------------------------------------------
// Activity, idle stop and wake-up

let lastActivity = Date.now();
let inFlight = 0;
let idleStopped = false;
let waking: Promise<void> | null = null;
type WakeListener = (starting: boolean, ok?: boolean) => void;
const wakeListeners = new Set<WakeListener>();

export const touchSuwayomi = (now = Date.now()) => void (lastActivity = now);
export const isIdleStopped = () => idleStopped;

export function onSuwayomiWake(callback: WakeListener): () => void {
  wakeListeners.add(callback);
  return () => wakeListeners.delete(callback);
}

function wakeUp(): Promise<void> {
  if (waking) return waking;
  for (const l of wakeListeners) l(true);
  waking = invoke<unknown>("suwayomi_install_and_start")
    .then(
      () => {
        idleStopped = false;
        for (const l of wakeListeners) l(false, true);
      },
      (e: unknown) => {
        for (const l of wakeListeners) l(false, false);
        throw e;
      },
    )
    .finally(() => {
      waking = null;
    });
  return waking;
}

/**
 * Runs a Suwayomi call: wakes an idle-stopped managed server first (one shared wake-up for calls
 * that overlap), and counts the call so the idle timer never stops the server under it.
 */
export async function withSuwayomi<T>(
  conn: SuwayomiConnection,
  call: () => Promise<T>,
  wake = true,
): Promise<T> {
  if (idleStopped && !wake) return call();
  // A failed wake-up leaves the call to fail on its own, with the back end's message.
  if (idleStopped && isManagedAddress(conn.url)) await wakeUp().catch(() => {});
  inFlight += 1;
  try {
    return await call();
  } finally {
    inFlight -= 1;
    lastActivity = Date.now();
  }
}

/** Turns the managed server off when it has been idle for `minutes`; true when it did. */
export async function idleStopIfDue(minutes: number, now = Date.now()): Promise<boolean> {
  if (!inDesktop() || !minutes || idleStopped) return false;
  const idle = inFlight > 0 ? 0 : now - lastActivity;
  if (idle < minutes * 60_000) return false;
  if (!isManagedAddress(suwayomiAddress())) return false;
  try {
    if ((await invoke<boolean>("suwayomi_idle_stop")) !== true) return false;
  } catch {
    return false;
  }
  idleStopped = true;
  return true;
}

/** "15 minutes", "1 hour", "2 hours". */
export function idleSpan(minutes: number): string {
  if (minutes < 60) return `${minutes} minutes`;
  const hours = minutes / 60;
  return minutes === 60 ? `${hours} hour` : `${hours} hours`;
}

export const idleStopMessage = (minutes: number) =>
  `Suwayomi turned off after ${idleSpan(minutes)} without use. It starts again when needed.`;

export const IDLE_CHECK_MS = 30_000;

/**
 * One tick of the frame's idle timer: while the Plug-ins page is open the card's polling must not
 * count as idle time, so it only touches; otherwise the server may be turned off.
 */
export async function idleTick(pluginsOpen: boolean, notify: (message: string) => void): Promise<void> {
  const minutes = autoOffMinutes();
  if (minutes === 0) return;
  if (pluginsOpen) return touchSuwayomi();
  if (await idleStopIfDue(minutes)) notify(idleStopMessage(minutes));
}

/** Clears the activity state (tests only). */
export function resetSuwayomiForTests(now = Date.now()): void {
  lastActivity = now;
  inFlight = 0;
  idleStopped = false;
  waking = null;
  wakeListeners.clear();
  passwordRead = null;
  iconCache.clear();
}

// ---------------------------------------------------------------------------------------------
// Operations

const connArgs = (c: SuwayomiConnection) => ({ baseUrl: c.url, username: c.username, password: c.password });

async function run<T>(
  command: string,
  extra: Record<string, unknown>,
  conn: SuwayomiConnection | undefined,
  wake = true,
): Promise<T> {
  const c = conn ?? (await suwayomiConnection());
  return withSuwayomi(c, () => invoke<T>(command, { ...connArgs(c), ...extra }), wake);
}

const offline = (message: string): PingResult => ({ connected: false, version: null, sources: 0, message });

export async function pingSuwayomi(
  conn?: SuwayomiConnection,
  { wake = true }: { wake?: boolean } = {},
): Promise<PingResult> {
  if (!inDesktop()) return offline(DESKTOP_ONLY);
  try {
    return await run<PingResult>("suwayomi_ping", {}, conn, wake);
  } catch (e) {
    return offline(messageOf(e));
  }
}

export async function listSources(conn?: SuwayomiConnection): Promise<SuwayomiSource[]> {
  if (!inDesktop()) return [];
  const list = await run<SuwayomiSource[]>("suwayomi_sources", {}, conn);
  return Array.isArray(list) ? list : [];
}

// Icon data by server and path, for the whole run; a failure is not kept, so a later look retries.
const iconCache = new Map<string, Promise<string>>();

/** The image at a server path as a data address; empty when there is none. Never wakes the server. */
export async function sourceIconData(path: string, conn?: SuwayomiConnection): Promise<string> {
  if (!inDesktop() || !path.trim()) return "";
  const c = conn ?? (await suwayomiConnection());
  const key = `${trimSlashes(c.url)}\n${c.username}\n${path}`;
  let pending = iconCache.get(key);
  if (!pending) {
    pending = run<string>("suwayomi_icon_data", { path }, c, false).then(
      (data) => (typeof data === "string" ? data : ""),
      () => "",
    );
    iconCache.set(key, pending);
  }
  const data = await pending;
  if (!data) iconCache.delete(key);
  return data;
}

export async function installSuwayomiSource(
  pkgName: string | null,
  conn?: SuwayomiConnection,
): Promise<InstallSourceResult> {
  if (!inDesktop()) return { installed: false, pkg_name: pkgName ?? "", name: "" };
  return run<InstallSourceResult>("suwayomi_install_source", { pkgName: pkgName || null }, conn);
}

export async function searchSource(
  sourceId: string | number,
  query: string,
  conn?: SuwayomiConnection,
): Promise<SearchHit[]> {
  if (!inDesktop()) return [];
  return run<SearchHit[]>("suwayomi_search", { sourceId: String(sourceId), query }, conn);
}

export async function searchSourceByAuthor(
  sourceId: string | number,
  author: string,
  conn?: SuwayomiConnection,
): Promise<SearchHit[]> {
  if (!inDesktop()) return [];
  return run<SearchHit[]>("suwayomi_search_author", { sourceId: String(sourceId), author }, conn);
}

export async function fetchChapterPages(
  mangaId: number | string,
  { online = true }: { online?: boolean } = {},
  conn?: SuwayomiConnection,
): Promise<ChapterPages[]> {
  if (!inDesktop()) return [];
  return run<ChapterPages[]>("suwayomi_chapter_pages", { mangaId: Number(mangaId), online }, conn);
}

export async function fetchMangaMeta(
  mangaId: number | string,
  { online = true }: { online?: boolean } = {},
  conn?: SuwayomiConnection,
): Promise<MangaMeta | null> {
  if (!inDesktop()) return null;
  return run<MangaMeta>("suwayomi_manga_meta", { mangaId: Number(mangaId), online }, conn);
}

const numbers = (list: readonly unknown[] | null | undefined) =>
  (list ?? []).map(Number).filter((n) => Number.isFinite(n));

/** The names new copies of on-disk chapters and volumes would get; null when unknown. */
export async function previewRedownloadNames(request: RedownloadRequest): Promise<RedownloadNames | null> {
  if (!request.libraryRoot) return null;
  return swallow<RedownloadNames | null>(
    "redownload_names",
    {
      libraryRoot: request.libraryRoot,
      seriesName: request.seriesName,
      chapters: numbers(request.chapters),
      volumes: numbers(request.volumes),
      format: request.format || "cbz",
      nameTemplate: request.nameTemplate || null,
      volumesInRoot: !!request.volumesInRoot,
    },
    null,
  );
}

/** Downloads a series; its progress and covers reach `onEvent` while the command runs. */
export async function downloadSeries(
  request: DownloadRequest,
  onEvent: (event: DownloadEvent) => void = () => {},
  conn?: SuwayomiConnection,
): Promise<DownloadResult | null> {
  if (!inDesktop()) return null;
  const stops = await Promise.all([
    listen<Record<string, unknown>>("suwayomi:progress", (p) => onEvent(p as DownloadEvent)),
    listen<{ covers?: [number, string][] }>("suwayomi:covers", (p) =>
      onEvent({ phase: "covers", covers: Array.isArray(p?.covers) ? p.covers : [] }),
    ),
  ]);
  try {
    return await run<DownloadResult>(
      "suwayomi_download_series",
      {
        mangaId: Number(request.mangaId),
        libraryRoot: request.libraryRoot,
        seriesName: request.seriesName,
        plan: request.plan ?? [],
        format: request.format || "cbz",
        nameTemplate: request.nameTemplate || null,
        deleteLoose: !!request.deleteLoose,
        raw: !!request.raw,
        chaptersFolder: !!request.chaptersFolder,
        volumesInRoot: !!request.volumesInRoot,
        force: !!request.force,
      },
      conn,
    );
  } finally {
    stops.forEach((s) => s());
  }
}

export const cancelSeriesDownload = () => ignore("suwayomi_cancel_download");

// MangaDex covers by volume: the command layer's wrapper, listed here with the other operations.
export { resolveVolumeCovers } from "../bridge/toolCommands";

export async function managedStatus(): Promise<ManagedStatus> {
  const s = await swallow<Partial<ManagedStatus> | null>("suwayomi_managed_status", undefined, null);
  return { installed: s?.installed === true, running: s?.running === true };
}

async function withSetupProgress<T>(command: string, onProgress?: (p: SetupProgress) => void): Promise<T> {
  if (!inDesktop()) throw new Error(DESKTOP_ONLY);
  const stop = await listen<SetupProgress>("suwayomi:setup", (p) => onProgress?.(p));
  try {
    return await invoke<T>(command);
  } finally {
    stop();
  }
}

export async function installAndStartManaged(
  onProgress?: (p: SetupProgress) => void,
): Promise<ManagedStatus> {
  const answer = await withSetupProgress<ManagedStatus>("suwayomi_install_and_start", onProgress);
  idleStopped = false;
  return answer;
}

export async function stopManaged(): Promise<void> {
  idleStopped = false;
  await ignore("suwayomi_managed_stop");
}

/** Starts an installed managed server that is not running (at sign-in); failures are ignored. */
export async function startManagedIfInstalled(): Promise<void> {
  idleStopped = false;
  const status = await managedStatus();
  if (status.installed && !status.running) await ignore("suwayomi_install_and_start");
}

export async function uninstallManaged(): Promise<ManagedStatus> {
  idleStopped = false;
  if (!inDesktop()) throw new Error(DESKTOP_ONLY);
  return invoke<ManagedStatus>("suwayomi_uninstall");
}

export async function checkManagedUpdate(): Promise<UpdateInfo> {
  const u = await swallow<Partial<UpdateInfo> | null>("suwayomi_check_update", undefined, null);
  return {
    current: typeof u?.current === "string" ? u.current : null,
    latest: typeof u?.latest === "string" ? u.latest : null,
    update_available: u?.update_available === true,
  };
}

export async function updateManaged(onProgress?: (p: SetupProgress) => void): Promise<ManagedStatus> {
  const answer = await withSetupProgress<ManagedStatus>("suwayomi_update", onProgress);
  idleStopped = false;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Addresses

const ABSOLUTE = /^https?:\/\//i;
const WEB_PAGE = /^https?:$/i;
// A scheme as the address parser reads one: a letter, then letters, digits, "+", "-" or ".".
const SCHEME = /^[a-z][a-z\d+.-]*:/i;

/**
 * The address of a server image for the web view: absolute ones as they are, others on the
 * server. It never carries the user name or password, which would sit in the page for any script
 * or image host to read; a server that asks for them serves its images through `suwayomiImage`.
 */
export function suwayomiAssetUrl(path: string, conn?: Pick<SuwayomiConnection, "url">): string {
  if (!path) return "";
  if (ABSOLUTE.test(path)) return path;
  const base = trimSlashes(conn?.url || suwayomiAddress());
  return base + (path.startsWith("/") ? "" : "/") + path;
}

const hasCredentials = (c: SuwayomiConnection) => c.username !== "" || c.password !== "";

/**
 * What an image element shows for a server image (a cover): an absolute address as it is; a
 * server path as its address while the server needs no sign-in, else as data fetched by the back
 * end with the credentials. Icons always come as data, through `sourceIconData`.
 */
export async function suwayomiImage(path: string, conn?: SuwayomiConnection): Promise<string> {
  if (!path) return "";
  if (ABSOLUTE.test(path)) return path;
  const c = conn ?? (await suwayomiConnection());
  return hasCredentials(c) ? sourceIconData(path, c) : suwayomiAssetUrl(path, c);
}

/** The manga's page on the Suwayomi server. */
export function suwayomiMangaUrl(mangaId: number | string, conn?: Pick<SuwayomiConnection, "url">): string {
  return `${trimSlashes(conn?.url || suwayomiAddress())}/manga/${Number(mangaId)}`;
}

/**
 * A source's address for a manga: absolute urls as they are, others under the source's base; ""
 * unless the result is an http or https address. A source lists whatever it likes, and a
 * "javascript:" or "file:" address must not pass for a relative one.
 */
export function joinSourceUrl(sourceBase: string | null | undefined, url: string | null | undefined): string {
  const u = (url ?? "").trim();
  if (!u) return "";
  if (ABSOLUTE.test(u)) return isWebPage(u) ? u : "";
  if (SCHEME.test(u)) return "";
  const base = trimSlashes((sourceBase ?? "").trim());
  if (!ABSOLUTE.test(base)) return "";
  const joined = base + (u.startsWith("/") ? "" : "/") + u;
  return isWebPage(joined) ? joined : "";
}

/** Whether an address is a web page the system browser may be handed (http or https only). */
export function isWebPage(address: string): boolean {
  try {
    return WEB_PAGE.test(new URL(address).protocol);
  } catch {
    return false;
  }
}

/**
 * The page that shows a manga of a source: the source's own page when that is a web address, else
 * the manga's page on the server. A source may list an address of any scheme, and the system
 * opener would run whatever program claims it.
 */
export function sourcePageAddress(
  sourceBase: string | null | undefined,
  url: string | null | undefined,
  mangaId: number | string,
  conn?: Pick<SuwayomiConnection, "url">,
): string {
  const own = joinSourceUrl(sourceBase, url);
  if (own && isWebPage(own)) return own;
  const server = suwayomiMangaUrl(mangaId, conn);
  return isWebPage(server) ? server : "";
}

/** Opens a web page in the system browser; anything but http and https is refused. */
export async function openWebPage(address: string): Promise<boolean> {
  if (!isWebPage(address)) return false;
  if (!inDesktop()) {
    window.open(address, "_blank", "noopener");
    return true;
  }
  await openUrl(address);
  return true;
}
