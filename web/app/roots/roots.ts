// The roots logic the rail and the library page share: adding, removing and reconnecting library
// folders, the scanning flag and status line, each root's probe and byte size, and the two library
// dialogs. The frame hands in its operations once it is drawn (bindRootsFrame).
import { useSyncExternalStore } from "react";

import { inDesktop } from "../bridge/bridge";
import { chooseFolder as chooseFolderDialog, libraryBytes, netMount, watchLibrary } from "../bridge/commands";
import type { ConfirmAnswer, ConfirmRequest } from "../pieces/dialogs";
import { baseName } from "../pieces/format";
import {
  lastScanWasStopped,
  rescanSeries,
  runLibraryScan,
  scanStatusText,
  setReadErrorsHandler,
  setScanStatusHandler,
  watcherRescan,
  type ScanProgress,
  type SeriesRecord,
} from "../model/scan";
import type { SeriesCard } from "../model/series";
import { push, toastError, toastSuccess } from "../pieces/toasts";
import {
  currentRootInfo,
  forgetRoot,
  refreshRootInfo as probeRoots,
  remoteOf,
  setDownloadRoot,
  setInclude,
  setRemote,
  storedRoots,
  storeRoots,
  withRoot,
  type RemoteRecord,
  type RootState,
} from "./store";

export interface RootsFrame {
  library(): SeriesCard[];
  setLibrary(list: SeriesCard[]): void;
  showLibrary(): void;
  selectedRoot(): string | null;
  clearSelectedRoot(): void;
  askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer>;
}

export interface RootsState {
  roots: string[];
  scanning: boolean;
  scanStatus: string;
  /** Roots the last scan could not read, with the system's reason. */
  readErrors: Record<string, string>;
  rootInfo: Record<string, RootState>;
  libBytesByRoot: Record<string, number>;
  addLibraryOpen: boolean;
  seriesDialogRoot: string | null;
}

let state: RootsState = {
  roots: storedRoots(),
  scanning: false,
  scanStatus: "",
  readErrors: {},
  rootInfo: {},
  libBytesByRoot: {},
  addLibraryOpen: false,
  seriesDialogRoot: null,
};
const listeners = new Set<() => void>();

function update(patch: Partial<RootsState>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export const rootsState = () => state;
export function subscribeRoots(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
export const useRoots = (): RootsState => useSyncExternalStore(subscribeRoots, rootsState, rootsState);

const noFrame: RootsFrame = {
  library: () => [],
  setLibrary: () => {},
  showLibrary: () => {},
  selectedRoot: () => null,
  clearSelectedRoot: () => {},
  askConfirm: async () => false,
};
let frame: RootsFrame = noFrame;
export function bindRootsFrame(f: RootsFrame | null): void {
  frame = f ?? noFrame;
}

setScanStatusHandler((text) => update({ scanStatus: text }));
setReadErrorsHandler((errors) => update({ readErrors: errors }));

export const onScanProgress = (p: ScanProgress | null) => update({ scanStatus: scanStatusText(p) });
const setScanning = (on: boolean) => update(on ? { scanning: true } : { scanning: false, scanStatus: "" });

/** Volume breakdowns and chapter thumbnails other views keep per series, forgotten on re-scans. */
const forgetters = new Set<(path: string | null) => void>();
export function onSeriesCachesForgotten(forget: (path: string | null) => void): () => void {
  forgetters.add(forget);
  return () => void forgetters.delete(forget);
}
const forgetCaches = (path: string | null) => forgetters.forEach((f) => f(path));

export const watcherTarget = {
  replace(list: SeriesRecord[]) {
    frame.setLibrary(list);
    forgetCaches(null);
  },
};

export async function refreshRootInfo(roots: string[] = state.roots) {
  const map = await probeRoots(roots);
  update({ rootInfo: { ...currentRootInfo() } });
  return map;
}

export async function refreshLibBytes(root: string): Promise<void> {
  if (!root || currentRootInfo()[root]?.network) return;
  try {
    const bytes = await libraryBytes(root);
    update({ libBytesByRoot: { ...state.libBytesByRoot, [root]: bytes } });
  } catch {
    // the size stays unknown
  }
}

/** The roots changed: watch them, probe them, then size each local one. */
async function setRoots(roots: string[]): Promise<void> {
  update({ roots });
  if (!inDesktop()) return;
  void watchLibrary(roots);
  await refreshRootInfo(roots);
  for (const r of roots) await refreshLibBytes(r);
}

/** Scans every root with the status line and the partial lists shown as they come. */
async function scanAll(roots: string[], partial = true): Promise<SeriesRecord[]> {
  const list = await runLibraryScan(roots, onScanProgress, partial ? { onPartial: frame.setLibrary } : {});
  frame.setLibrary(list);
  return list;
}

export async function addLibraryFolder(
  root: string,
  remote: RemoteRecord | null = null,
  include: string[] | null = null,
): Promise<boolean> {
  if (!root) return false;
  if (remote) setRemote(root, remote);
  setInclude(root, include);
  setScanning(true);
  const roots = storeRoots(withRoot(storedRoots(), root));
  void setRoots(roots);
  frame.showLibrary();
  let list: SeriesRecord[];
  try {
    list = await scanAll(roots);
  } finally {
    setScanning(false);
  }
  if (lastScanWasStopped()) {
    const n = list.filter((s) => s.rootPath === root).length;
    const keep = await frame.askConfirm({
      title: "Scan stopped",
      body: `${n} series from ${baseName(root)} made it in before you stopped. Keep the library? The rest comes in on the next scan — or choose its series from the sidebar to bring in only some.`,
      detail: root,
      okLabel: "Keep it",
      cancelLabel: "Remove library",
    });
    if (keep !== true) await dropRoot(root);
  }
  return true;
}

async function dropRoot(root: string): Promise<void> {
  setScanning(true);
  try {
    const roots = storeRoots(storedRoots().filter((r) => r !== root));
    forgetRoot(root);
    const list = await runLibraryScan(roots, onScanProgress);
    frame.setLibrary(list);
    void setRoots(roots);
    if (frame.selectedRoot() === root) frame.clearSelectedRoot();
  } finally {
    setScanning(false);
  }
}

export async function removeLibraryFolder(root: string): Promise<void> {
  const yes = await frame.askConfirm({
    title: "Remove library",
    body: "This removes the folder from Kavrel only — your files stay on disk, and you can add it again anytime.",
    detail: root,
    okLabel: "Remove",
    cancelLabel: "Cancel",
    danger: true,
  });
  if (yes === true) await dropRoot(root);
}

/** The folder chooser; a chosen folder becomes a library. */
export async function chooseFolder(): Promise<void> {
  const picked = await chooseFolderDialog("Choose your manga folder");
  if (picked) await addLibraryFolder(picked);
}

export async function chooseDownloadFolder(): Promise<void> {
  const picked = await chooseFolderDialog("Choose your manga folder");
  if (!picked) return;
  setScanning(true);
  try {
    const roots = storeRoots(withRoot(storedRoots(), picked));
    setDownloadRoot(picked);
    void setRoots(roots);
    await scanAll(roots);
    toastSuccess("New downloads will be saved to this folder.");
  } finally {
    setScanning(false);
  }
}

export async function setLibrarySeries(root: string, include: string[] | null): Promise<void> {
  setInclude(root, include);
  setScanning(true);
  try {
    await scanAll(storedRoots());
  } finally {
    setScanning(false);
  }
}

/** Mounts a network root again; yields whether it came back. */
export async function reconnectRoot(root: string): Promise<boolean> {
  const remote = remoteOf(root);
  if (!remote?.url) return false;
  try {
    await netMount(remote.url, remote.user || null);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (message !== "cancelled") toastError(message);
    return false;
  }
  const info = await refreshRootInfo();
  if (info[root]?.online) {
    void watchLibrary(storedRoots());
    await watcherRescan(watcherTarget);
    toastSuccess(`${baseName(root)} is connected again.`);
    return true;
  }
  toastError(
    `Connected to ${remote.label || "the server"}, but ${baseName(root)} isn't there. It may be mounted under another name — remove the library and add it again.`,
  );
  return false;
}

/** A root can be reconnected when it was connected from an address. */
export const canReconnect = (root: string) => remoteOf(root) !== null;

/** Its series can be chosen when it is a network root or already brings in only some. */
export const canChooseSeries = (root: string, include: string[] | null) =>
  !!currentRootInfo()[root]?.network || include !== null;

export const openAddLibrary = () => update({ addLibraryOpen: true });
export const closeAddLibrary = () => update({ addLibraryOpen: false });
export const openLibrarySeries = (root: string) => update({ seriesDialogRoot: root });
export const closeLibrarySeries = () => update({ seriesDialogRoot: null });

/** The start-up scan over every root, partial lists shown as they come. */
export async function startupScan(): Promise<void> {
  const roots = storedRoots();
  void setRoots(roots);
  if (roots.length === 0 || !inDesktop()) return;
  setScanning(true);
  try {
    const list = await runLibraryScan(roots, onScanProgress, { onPartial: frame.setLibrary });
    if (list.length > 0) frame.setLibrary(list);
  } catch {
    // the cached list stays
  } finally {
    setScanning(false);
  }
}

/** Network roots: probed every 10 minutes and on focus (at most every 2), re-scanned on changes. */
export function pollNetworkRoots(): () => void {
  let last = Date.now();
  const check = async () => {
    const before = { ...currentRootInfo() };
    const roots = storedRoots();
    if (!roots.some((r) => before[r]?.network || before[r]?.online === false)) return;
    last = Date.now();
    const after = await refreshRootInfo(roots);
    if (roots.some((r) => (before[r]?.online ?? null) !== (after[r]?.online ?? null)))
      void watchLibrary(roots);
    if (roots.some((r) => after[r]?.network || before[r]?.online === false))
      await watcherRescan(watcherTarget);
  };
  const timer = setInterval(() => void check(), 600_000);
  const onFocus = () => {
    if (Date.now() - last >= 120_000) void check();
  };
  window.addEventListener("focus", onFocus);
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
  };
}

/** Reads one series again (the series view's "Re-scan"); the quiet form shows no success toast. */
export async function rescanOneSeries(card: SeriesCard, quiet = false): Promise<void> {
  if (!inDesktop() || !card.path) {
    push("Re-scan needs the desktop app with this series on disk.");
    return;
  }
  update({ scanning: true });
  try {
    const record = await rescanSeries(card.path);
    if (record) {
      frame.setLibrary(
        frame.library().map((s) => (s.path === card.path ? { ...s, ...record, id: s.id, bg: s.bg } : s)),
      );
      forgetCaches(card.path);
      if (!quiet) toastSuccess("Series re-scanned.");
    } else push("No chapters found in this folder.");
    void refreshLibBytes(storedRoots()[0] ?? "");
  } catch (e) {
    toastError(e instanceof Error ? e.message : String(e));
  } finally {
    update({ scanning: false });
  }
}
