// The Share client: the node's start and stop with what they store, the running flag, the activity
// clock, the back end's share events, the trusted devices and the history of finished transfers.
import { inDesktop, listen } from "../bridge/bridge";
import {
  shareCancelCmd,
  shareIncomingCmd,
  sharePeersCmd,
  shareRespondCmd,
  shareSendCmd,
  shareSeriesItemsCmd,
  shareSetRootsCmd,
  shareStartCmd,
  shareStatusCmd,
  shareStopCmd,
  shareTransfersCmd,
  type SendableItem,
  type ShareDevice,
  type ShareOffer,
  type ShareOfferItem,
  type SharePeer,
  type ShareReceived,
  type ShareTransfer,
} from "../bridge/shareCommands";
import { storedRoots } from "../roots/store";
import {
  readFlagOff,
  readJson,
  readNumber,
  readText,
  writeFlag,
  writeJson,
  writeText,
} from "../bridge/storage";
import { isFinished } from "./words";

export const SHARE_KEYS = {
  enabled: "kavrel.share.enabled",
  name: "kavrel.share.name",
  trusted: "kavrel.share.trusted",
  autoOff: "kavrel.share.autoOffMinutes",
  history: "kavrel.share.history",
  sort: "kavrel.share.sort",
  sortReversed: "kavrel.share.sortReversed",
  tab: "kavrel.share.tab",
} as const;

export const HISTORY_CAP = 300;
export const NEEDS_DESKTOP = "Kavrel Share needs the desktop app.";

// ---------------------------------------------------------------------------------------------
// Running flag and activity clock

let running = false;
const runningListeners = new Set<(on: boolean) => void>();
let lastActivity = Date.now();

export const shareRunning = () => running;

/** Subscribers hear only changes of the flag. */
export function onShareRunning(listener: (on: boolean) => void): () => void {
  runningListeners.add(listener);
  return () => void runningListeners.delete(listener);
}

function setRunning(on: boolean): void {
  if (on === running) return;
  if (on) lastActivity = Date.now();
  running = on;
  for (const l of [...runningListeners]) l(on);
}

export const markShareActivity = () => void (lastActivity = Date.now());
export const shareIdleMs = () => Date.now() - lastActivity;

// ---------------------------------------------------------------------------------------------
// The node

export const storedShareName = () => readText(SHARE_KEYS.name) ?? "";

export async function startShare(name: string = storedShareName()): Promise<ShareDevice> {
  if (!inDesktop()) throw new Error(NEEDS_DESKTOP);
  const status = await shareStartCmd(name, storedRoots());
  setRunning(status?.running ?? true);
  writeFlag(SHARE_KEYS.enabled, true);
  writeText(SHARE_KEYS.name, name);
  return status;
}

export async function stopShare(): Promise<ShareDevice> {
  writeFlag(SHARE_KEYS.enabled, false);
  const status = await shareStopCmd();
  setRunning(!!status?.running);
  return status;
}

/** Starts the node again when it was left on; nothing when it was not, or the start failed. */
export async function resumeShare(): Promise<ShareDevice | null> {
  if (!readFlagOff(SHARE_KEYS.enabled) || !inDesktop()) return null;
  try {
    const status = await shareStartCmd(storedShareName(), storedRoots());
    setRunning(status?.running ?? true);
    return status;
  } catch {
    return null;
  }
}

// Until the start-up resume (or status) answers, whether the node is on is not known: a start asked
// for meanwhile waits for it, so a node that is on is not started (and so restarted) again.
let learning: Promise<unknown> | null = null;
let starting: Promise<ShareDevice> | null = null;

/** The start-up's look at the node; `ensureShareRunning` waits for it. */
export function learnShareState(look: Promise<unknown>): void {
  const mine: Promise<unknown> = look
    .catch(() => null)
    .finally(() => {
      if (learning === mine) learning = null;
    });
  learning = mine;
}

/** Starts the node unless it is on, once that is known; starts asked for together make one. */
export async function ensureShareRunning(): Promise<void> {
  if (learning) await learning;
  if (running) return;
  starting ??= startShare().finally(() => (starting = null));
  await starting;
}

export async function shareStatus(): Promise<ShareDevice> {
  const status = await shareStatusCmd();
  setRunning(!!status?.running);
  return status;
}

export const setShareRoots = (roots: string[]) => shareSetRootsCmd(roots);
export const sharePeers = () => sharePeersCmd();
export const shareIncoming = () => shareIncomingCmd();
export const shareTransfers = () => shareTransfersCmd();
export const answerOffer = (id: string, accept: boolean) => shareRespondCmd(id, accept);
export const shareSeriesItems = (path: string, title: string) => shareSeriesItemsCmd(path, title);
export const sendItems = (peerId: string, items: SendableItem[]) => shareSendCmd(peerId, items);
export const cancelShare = (id: string) => shareCancelCmd(id);

export interface ShareHandlers {
  peers?(peers: SharePeer[]): void;
  offer?(offer: ShareOffer): void;
  incoming?(offer: ShareOffer): void;
  transfer?(transfer: ShareTransfer): void;
  received?(received: ShareReceived): void;
}

/** Listens to "share:{name}" for each handler given; yields the un-listen operation. */
export function listenShare(handlers: ShareHandlers): () => void {
  let live = true;
  const stops: (() => void)[] = [];
  for (const [name, handler] of Object.entries(handlers) as [keyof ShareHandlers, (p: unknown) => void][]) {
    if (!handler) continue;
    void listen<unknown>(`share:${name}`, (p) => live && handler(p)).then((stop) => {
      // A listener that arrives after the un-listen is undone at once.
      if (live) stops.push(stop);
      else stop();
    });
  }
  return () => {
    live = false;
    stops.splice(0).forEach((s) => s());
  };
}

// ---------------------------------------------------------------------------------------------
// Trusted devices

export const trustedDevices = (): Record<string, string> => {
  const map = readJson<Record<string, unknown>>(SHARE_KEYS.trusted, {}, "object");
  const out: Record<string, string> = {};
  for (const [id, name] of Object.entries(map)) if (typeof name === "string") out[id] = name;
  return out;
};

export function setTrusted(id: string, name: string, on: boolean): Record<string, string> {
  const map = trustedDevices();
  if (on) map[id] = name || id;
  else delete map[id];
  writeJson(SHARE_KEYS.trusted, map);
  return map;
}

export const isTrusted = (id: string | null | undefined) => !!id && id in trustedDevices();

// ---------------------------------------------------------------------------------------------
// History

export interface HistoryRecord {
  id: string;
  dir: "sent" | "received";
  status: string;
  device: { id: string; name: string; platform: string };
  items: ShareOfferItem[];
  total: number;
  count: number;
  delivered: number;
  skipped?: number;
  error: string;
  at: number;
  folders: string[];
}

const historyListeners = new Set<(list: HistoryRecord[]) => void>();

export const shareHistory = (): HistoryRecord[] =>
  readJson<unknown[]>(SHARE_KEYS.history, [], "array").filter(
    (r): r is HistoryRecord => !!r && typeof r === "object" && typeof (r as HistoryRecord).id === "string",
  );

export function onShareHistory(listener: (list: HistoryRecord[]) => void): () => void {
  historyListeners.add(listener);
  return () => void historyListeners.delete(listener);
}

function storeHistory(list: HistoryRecord[]): void {
  writeJson(SHARE_KEYS.history, list);
  for (const l of [...historyListeners]) l(list);
}

const atOf = (created: unknown) => (typeof created === "number" && created > 0 ? created * 1000 : Date.now());
const text = (v: unknown) => (typeof v === "string" ? v : "");
const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);

function record(entry: HistoryRecord): void {
  const list = [entry, ...shareHistory().filter((r) => r.id !== entry.id)];
  list.sort((a, b) => b.at - a.at);
  storeHistory(list.slice(0, HISTORY_CAP));
}

export function recordSent(t: ShareTransfer): void {
  if (!t || !isFinished(t.status)) return;
  record({
    id: `out:${t.id}`,
    dir: "sent",
    status: t.status,
    device: { id: text(t.peer), name: text(t.peer_name), platform: text(t.peer_platform) },
    items: Array.isArray(t.items) ? t.items : [],
    total: Number(t.total) || 0,
    count: Number(t.count) || 0,
    delivered: Number(t.done) || 0,
    error: text(t.error),
    at: atOf(t.created),
    folders: [],
  });
}

export function recordReceived(o: ShareOffer): void {
  if (!o || !isFinished(o.status)) return;
  record({
    id: `in:${o.id}`,
    dir: "received",
    status: o.status,
    device: { id: text(o.from?.id), name: text(o.from?.name), platform: text(o.from?.platform) },
    items: Array.isArray(o.items) ? o.items : [],
    total: Number(o.total) || 0,
    count: count(o.items),
    delivered: count(o.received),
    skipped: count(o.skipped),
    error: "",
    at: atOf(o.created),
    folders: Array.isArray(o.folders) ? o.folders.filter((f) => typeof f === "string") : [],
  });
}

export const forgetHistoryItem = (id: string) => storeHistory(shareHistory().filter((r) => r.id !== id));
export const clearShareHistory = () => storeHistory([]);

export const autoOffMinutes = () => readNumber(SHARE_KEYS.autoOff, 0, { min: 0 });

export function resetShareClientForTests(): void {
  running = false;
  learning = null;
  starting = null;
  runningListeners.clear();
  historyListeners.clear();
  lastActivity = Date.now();
}
