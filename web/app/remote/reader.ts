// The reader's remote side as the frame sees it: the reader registers what it shows and how it
// carries out commands; the frame adds whether the reader is the view showing, and keeps the
// commands that make no sense elsewhere from reaching it.

export const STATE_DELAY_MS = 60;
export const STATE_EVERY_MS = 5_000;

export const READER_ACTIONS = new Set([
  "next",
  "prev",
  "nextChapter",
  "prevChapter",
  "first",
  "last",
  "autoTurn",
  "autoTurnSecs",
  "fullscreen",
  "close",
  "mode",
  "direction",
  "book",
  "open",
]);

/** What the reader hands the frame. */
export interface RemoteReader {
  /** The reader's part of the state: path, seriesId, title, chapter… (no `open`, no `recent`). */
  state(): Record<string, unknown> | null;
  command(action: string, value: unknown): void;
  subscribe(listener: () => void): () => void;
}

let reader: RemoteReader | null = null;
const readerListeners = new Set<() => void>();

/** The reader registers while it exists; the answer takes it back (only when still the one). */
export function registerRemoteReader(r: RemoteReader): () => void {
  reader = r;
  for (const l of readerListeners) l();
  return () => {
    if (reader !== r) return;
    reader = null;
    for (const l of readerListeners) l();
  };
}

export const remoteReader = () => reader;

export function onRemoteReaderChange(listener: () => void): () => void {
  readerListeners.add(listener);
  return () => void readerListeners.delete(listener);
}

export interface RecentSeries {
  id: string;
  title: string;
  path: string;
  read: number;
  chapters: number;
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The series read part of the way, furthest read first, at most eight. */
export function recentSeries(library: readonly Record<string, unknown>[]): RecentSeries[] {
  return library
    .filter((s) => count(s.read) > 0 && count(s.read) < count(s.chapters))
    .sort((a, b) => count(b.read) - count(a.read))
    .slice(0, 8)
    .map((s) => ({
      id: String(s.id ?? ""),
      title: String(s.title ?? ""),
      path: typeof s.path === "string" ? s.path : "",
      read: count(s.read),
      chapters: count(s.chapters),
    }));
}

/** The state pushed: the reader's own only while it is the view showing. */
export function readerStateOf(
  inReader: boolean,
  recent: RecentSeries[],
  r: RemoteReader | null = reader,
): Record<string, unknown> {
  const own = inReader && r ? r.state() : null;
  if (!own) return { open: false, recent };
  return { ...own, open: true, recent };
}

export interface CommandContext {
  inReader: boolean;
  /** Opens a series by id and then its reader; false when no series has that id. */
  open(seriesId: string): boolean;
  /** The auto-turn seconds while no reader exists. */
  setAutoTurnSecs(value: unknown): void;
  toast(message: string): void;
}

export const SERIES_GONE = "That series isn't in this library anymore.";

/** Carries out a remote reader command; only "open" and "autoTurnSecs" work outside the reader. */
export function handleRemoteCommand(
  payload: unknown,
  ctx: CommandContext,
  r: RemoteReader | null = reader,
): void {
  if (!payload || typeof payload !== "object") return;
  const { action, value } = payload as { action?: unknown; value?: unknown };
  if (typeof action !== "string" || !READER_ACTIONS.has(action)) return;
  if (action === "open") {
    const id = value === undefined || value === null ? "" : String(value);
    if (!id || !ctx.open(id)) ctx.toast(SERIES_GONE);
    return;
  }
  if (action === "autoTurnSecs") {
    if (r) r.command(action, value);
    else ctx.setAutoTurnSecs(value);
    return;
  }
  if (!ctx.inReader || !r) return;
  if (action === "mode" && value !== "single" && value !== "double" && value !== "webtoon") return;
  if (action === "direction" && value !== "ltr" && value !== "rtl") return;
  r.command(action, value);
}

/** Sends the state 60 ms after a change and every five seconds; `stop` clears both timers. */
export function startStatePush(send: () => void): { changed(): void; stop(): void } {
  let pending: ReturnType<typeof setTimeout> | null = null;
  const every = setInterval(send, STATE_EVERY_MS);
  return {
    changed() {
      if (pending !== null) return;
      pending = setTimeout(() => {
        pending = null;
        send();
      }, STATE_DELAY_MS);
    },
    stop() {
      if (pending !== null) clearTimeout(pending);
      clearInterval(every);
    },
  };
}
