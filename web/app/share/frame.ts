// The frame's Share handling, alive for the whole run whatever view is shown: the start-up resume,
// the roots following the library, offers and arrivals as toasts, the auto-off check, and the
// operations other views use (open Share with a series picked, Read Together's two).
import { inDesktop } from "../bridge/bridge";
import type { SendableItem, ShareOffer } from "../bridge/shareCommands";
import { titleKey } from "../catalog/match";
import { notify } from "../notify/notify";
import { subscribeRoots, rootsState } from "../roots/roots";
import { push, toastError } from "../pieces/toasts";
import {
  answerOffer,
  autoOffMinutes,
  ensureShareRunning,
  isTrusted,
  learnShareState,
  listenShare,
  markShareActivity,
  onShareRunning,
  recordReceived,
  recordSent,
  resumeShare,
  sendItems,
  setShareRoots,
  sharePeers,
  shareIncoming,
  shareIdleMs,
  shareRunning,
  shareSeriesItems,
  shareStatus,
  shareTransfers,
  startShare,
  stopShare,
} from "./client";
import {
  autoOffDuration,
  countText,
  isInFlight,
  itemNumber,
  namesVolume,
  normLabel,
  prefixedNumber,
} from "./words";

export interface ShareFrame {
  shareShowing(): boolean;
  readerShowing(): boolean;
  goShare(): void;
  goLibrary(): void;
  library(): readonly { title: string; path?: string | null }[];
  windowFocused(): boolean;
}

let frame: ShareFrame | null = null;

export function bindShareFrame(f: ShareFrame | null): void {
  frame = f;
}

// ---------------------------------------------------------------------------------------------
// The Share page's seed: what "Send to a device…" picked

export interface ShareSeed {
  path: string;
  title: string;
  nums: number[];
  kind: "volume" | "chapter";
}

let seed: ShareSeed | null = null;

/** The seed once: the page consumes it when it opens. */
export function takeShareSeed(): ShareSeed | null {
  const s = seed;
  seed = null;
  return s;
}

export const peekShareSeed = () => seed;

export function openShareWith(
  series: { path?: string | null; title: string } | null,
  numbers: number[] = [],
  kind: "volume" | "chapter" = "volume",
): void {
  seed = series?.path ? { path: series.path, title: series.title, nums: numbers, kind } : null;
  frame?.goShare();
  ensureShareRunning().catch((e: unknown) => toastError(messageOf(e)));
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// ---------------------------------------------------------------------------------------------
// Read Together's two operations

/** This device's share id, starting Share when it is off; "" when there is none. */
export async function shareIdForRoom(): Promise<string> {
  if (!inDesktop()) return "";
  await ensureShareRunning().catch(() => {});
  markShareActivity();
  try {
    return (await shareStatus()).id ?? "";
  } catch {
    return "";
  }
}

export interface WantRequest {
  item: { series: string; label: string };
  device: string;
  name: string;
}

export type WantAnswer = "sending" | "missing" | "unreachable";

/** The item a wanted label names among a series' sendable items; null when none fits. */
export function wantedItem(items: readonly SendableItem[], label: string): SendableItem | null {
  const key = normLabel(label);
  const same = items.find((i) => normLabel(i.label || i.name) === key);
  if (same) return same;
  const kind = namesVolume(label) ? "volume" : "chapter";
  const wanted = prefixedNumber(label, kind);
  if (wanted === null) return null;
  return items.find((i) => i.kind === kind && itemNumber(i.label || i.name, kind) === wanted) ?? null;
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function sendWanted(request: WantRequest): Promise<WantAnswer> {
  if (!inDesktop()) return "unreachable";
  const key = titleKey(request.item.series);
  const series = (frame?.library() ?? []).find((s) => titleKey(s.title) === key);
  if (!series?.path) return "missing";
  const items = await shareSeriesItems(series.path, series.title).catch(() => [] as SendableItem[]);
  const item = wantedItem(items, request.item.label);
  if (!item) return "missing";
  await ensureShareRunning().catch(() => {});
  markShareActivity();
  let found = false;
  for (let i = 0; i < 5 && !found; i++) {
    if (i > 0) await pause(1500);
    found = (await sharePeers().catch(() => [])).some((p) => p.id === request.device);
  }
  if (!found) return "unreachable";
  try {
    await sendItems(request.device, [item]);
  } catch {
    return "unreachable";
  }
  push(`Sending ${item.label || item.name} to ${request.name}.`, {
    duration: 4200,
    action: { label: "View", onClick: () => frame?.goShare() },
  });
  return "sending";
}

// ---------------------------------------------------------------------------------------------
// Frame handling

let readerReload: (() => Promise<void>) | null = null;

/** The reader hands over its chapter-list reload while it is shown. */
export function onShareReceivedReload(reload: () => Promise<void>): () => void {
  readerReload = reload;
  return () => {
    if (readerReload === reload) readerReload = null;
  };
}

let libraryRefresh: () => void = () => {};

function offerArrived(offer: ShareOffer): void {
  markShareActivity();
  const name = offer.from?.name || "another device";
  const n = countText(offer.items?.length ?? 0);
  // The sender is not authenticated, so a trusted id alone must not let files in unasked: even a
  // trusted device's offer waits for "Accept".
  const trusted = isTrusted(offer.from?.id);
  const accept = () =>
    answerOffer(offer.id, true).then(
      () =>
        push(`Receiving ${n} from ${name}.`, {
          duration: 4200,
          action: { label: "View", onClick: () => frame?.goShare() },
        }),
      (e: unknown) => toastError(messageOf(e)),
    );
  if (trusted) {
    push(`${name} wants to send you ${n}.`, {
      duration: 12000,
      action: { label: "Accept", onClick: () => void accept() },
    });
  } else if (!frame?.shareShowing()) {
    push(`${name} wants to send you ${n}.`, {
      duration: 12000,
      action: { label: "Review", onClick: () => frame?.goShare() },
    });
  }
  if (frame && !frame.windowFocused())
    void notify("shareOffer", { title: "Kavrel Share", body: `${name} wants to send you ${n}.` });
}

async function received(count: number, from: string): Promise<void> {
  markShareActivity();
  if (frame?.readerShowing() && readerReload) await readerReload().catch(() => {});
  libraryRefresh();
  const message =
    count === 0
      ? `Already had everything ${from || "they"} sent.`
      : `Received ${countText(count)} from ${from || "another device"}.`;
  push(message, { duration: 5200, action: { label: "Library", onClick: () => frame?.goLibrary() } });
}

export const AUTO_OFF_EVERY_MS = 30_000;

let checking = false;

/** One auto-off check; the frame runs it every 30 s while Share is on. */
export async function autoOffCheck(): Promise<void> {
  // A check waiting on the back end is not overtaken by the next tick, or both would stop Share.
  if (checking || !shareRunning()) return;
  checking = true;
  try {
    await offCheck();
  } finally {
    checking = false;
  }
}

async function offCheck(): Promise<void> {
  const minutes = autoOffMinutes();
  if (minutes <= 0) return;
  if (frame?.shareShowing()) return markShareActivity();
  if (shareIdleMs() < minutes * 60_000) return;
  const [transfers, incoming] = await Promise.all([
    shareTransfers().catch(() => []),
    shareIncoming().catch(() => []),
  ]);
  if ([...transfers, ...incoming].some((x) => isInFlight(x.status))) return markShareActivity();
  try {
    await stopShare();
  } catch {
    return;
  }
  push(`Share turned off after ${autoOffDuration(minutes)} without use.`, {
    duration: 9000,
    action: {
      label: "Turn on",
      onClick: () => void startShare().catch((e: unknown) => toastError(messageOf(e))),
    },
  });
}

/**
 * Starts the frame's handling: resume (else read the status), the roots following the library,
 * the events and the auto-off clock. `refreshLibrary` re-reads the library after an arrival.
 */
export function startShareFrame(refreshLibrary: () => void): () => void {
  if (!inDesktop()) return () => {};
  libraryRefresh = refreshLibrary;
  learnShareState(resumeShare().then((status) => status ?? shareStatus()));
  // A node that is off has no roots to replace; the next start hands it the current ones.
  let lastRoots: string | null = null;
  const followRoots = () => {
    const roots = rootsState().roots;
    const key = JSON.stringify(roots);
    if (key === lastRoots || !shareRunning()) return;
    lastRoots = key;
    void setShareRoots([...roots]);
  };
  followRoots();
  const stopRoots = subscribeRoots(followRoots);
  const stopRunning = onShareRunning((on) => {
    if (on) lastRoots = JSON.stringify(rootsState().roots);
  });
  const stopEvents = listenShare({
    offer: offerArrived,
    transfer: (t) => {
      markShareActivity();
      recordSent(t);
    },
    incoming: (o) => {
      markShareActivity();
      recordReceived(o);
    },
    received: (r) => void received(Number(r?.count) || 0, r?.from?.name ?? ""),
  });
  const timer = setInterval(() => void autoOffCheck(), AUTO_OFF_EVERY_MS);
  return () => {
    stopRoots();
    stopRunning();
    stopEvents();
    clearInterval(timer);
    libraryRefresh = () => {};
  };
}
