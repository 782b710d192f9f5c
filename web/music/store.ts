// The music player's state: one immutable record replaced on every change, its stored settings,
// lists and session, and the pure rules over it (library order, albums, the next playable entry).
import type { MusicTrackRecord } from "../app/bridge/mediaCommands";
import { readJson, readText, writeJson, writeText } from "../app/bridge/storage";

/** A file of the music library as the shell reports it, and the streams added from YouTube. */
export interface Track extends MusicTrackRecord {
  source?: "youtube";
  ytId?: string;
}

export interface Playlist {
  id: string;
  name: string;
  paths: string[];
}

export type SavedEntry =
  | { kind: "video"; key: string; path: string }
  | {
      kind: "playlist";
      key: string;
      listId: string;
      title: string;
      author: string;
      art: string;
      paths: string[];
      start?: string;
    };

export type Repeat = "off" | "all" | "one";
export const CROSSFADES = [0, 3, 6, 9, 12] as const;

export interface MusicState {
  folders: string[];
  tracks: Track[];
  byPath: Map<string, Track>;
  yt: Map<string, Track>;
  ytSaved: SavedEntry[];
  ytOn: boolean;
  unavailable: Map<string, string>;
  favorites: string[];
  playlists: Playlist[];
  loaded: boolean;
  scanning: boolean;
  queue: string[];
  original: string[] | null;
  index: number;
  playing: boolean;
  buffering: boolean;
  shuffle: boolean;
  repeat: Repeat;
  volume: number;
  crossfade: number;
  opacity: number;
  muted: boolean;
  time: number;
  duration: number;
  error: string;
}

export const KEYS = {
  folders: "kavrel.music.folders",
  prefs: "kavrel.music.prefs",
  session: "kavrel.music.session",
  lists: "kavrel.music.lists",
  youtube: "kavrel.music.youtube",
  dock: "kavrel.music.dock",
  mini: "kavrel.music.mini",
  pos: "kavrel.music.pos",
  ytTile: "kavrel.music.ytTile",
} as const;
export const LIBRARY_DB_KEY = "music-library";
/** Longer queues are not kept across runs: the session would be too large to store. */
export const SESSION_LIMIT = 3000;

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const strings = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];

export function clampOpacity(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0.3, v)) : 1;
}

export function readPrefs(): Pick<MusicState, "shuffle" | "repeat" | "volume" | "crossfade" | "opacity"> {
  const p = readJson<Record<string, unknown>>(KEYS.prefs, {}, "object");
  const repeat = p.repeat === "all" || p.repeat === "one" ? p.repeat : "off";
  const volume =
    typeof p.volume === "number" && Number.isFinite(p.volume) ? Math.min(1, Math.max(0, p.volume)) : 0.8;
  const crossfade = (CROSSFADES as readonly unknown[]).includes(p.crossfade) ? (p.crossfade as number) : 6;
  return { shuffle: p.shuffle === true, repeat, volume, crossfade, opacity: clampOpacity(p.opacity) };
}

export interface Session {
  queue: string[];
  index: number;
  time: number;
}

export function readSession(): Session {
  const s = readJson<Record<string, unknown>>(KEYS.session, {}, "object");
  const queue = strings(s.queue);
  const index = typeof s.index === "number" && Number.isInteger(s.index) ? s.index : -1;
  const time = typeof s.time === "number" && Number.isFinite(s.time) && s.time > 0 ? Math.floor(s.time) : 0;
  return { queue, index: index >= 0 && index < queue.length ? index : -1, time };
}

function readLists(): { favorites: string[]; playlists: Playlist[] } {
  const l = readJson<Record<string, unknown>>(KEYS.lists, {}, "object");
  const playlists = Array.isArray(l.playlists)
    ? l.playlists
        .filter(isObject)
        .filter((p) => typeof p.id === "string")
        .map((p) => ({
          id: p.id as string,
          name: typeof p.name === "string" ? p.name : "New playlist",
          paths: strings(p.paths),
        }))
    : [];
  return { favorites: strings(l.favorites), playlists };
}

function readYouTube(): { yt: Map<string, Track>; ytSaved: SavedEntry[] } {
  const y = readJson<Record<string, unknown>>(KEYS.youtube, {}, "object");
  const yt = new Map<string, Track>();
  if (isObject(y.tracks))
    for (const [k, t] of Object.entries(y.tracks))
      if (isObject(t) && typeof t.path === "string") yt.set(k, t as unknown as Track);
  const ytSaved = Array.isArray(y.items)
    ? (y.items.filter(
        (e) => isObject(e) && typeof e.key === "string" && (e.kind === "video" || e.kind === "playlist"),
      ) as SavedEntry[])
    : [];
  return { yt, ytSaved };
}

export function initialState(): MusicState {
  const session = readSession();
  return {
    folders: strings(readJson(KEYS.folders, [], "array")),
    tracks: [],
    byPath: new Map(),
    ...readYouTube(),
    ytOn: false,
    unavailable: new Map(),
    ...readLists(),
    loaded: false,
    scanning: false,
    queue: session.queue,
    original: null,
    index: session.index,
    playing: false,
    buffering: false,
    ...readPrefs(),
    muted: false,
    time: 0,
    duration: 0,
    error: "",
  };
}

// ---------------------------------------------------------------------------------------------
// The one store

let state: MusicState = initialState();
const listeners = new Set<() => void>();

export const getMusic = (): MusicState => state;

export function subscribeMusic(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setMusic(changes: Partial<MusicState>): void {
  state = { ...state, ...changes };
  for (const l of [...listeners]) l();
}

/** Back to the stored state (tests, and nothing else). */
export function resetMusicForTests(): void {
  state = initialState();
  listeners.clear();
}

export function storePrefs(): void {
  const { shuffle, repeat, volume, crossfade, opacity } = state;
  writeJson(KEYS.prefs, { shuffle, repeat, volume, crossfade, opacity });
}

export function storeLists(): void {
  writeJson(KEYS.lists, { favorites: state.favorites, playlists: state.playlists });
}

export function storeYouTube(): void {
  writeJson(KEYS.youtube, { items: state.ytSaved, tracks: Object.fromEntries(state.yt) });
}

export function storeFolders(): void {
  writeJson(KEYS.folders, state.folders);
}

export function saveSession(time = state.time): void {
  if (state.queue.length > SESSION_LIMIT) writeJson(KEYS.session, {});
  else
    writeJson(KEYS.session, {
      queue: state.queue,
      index: state.index,
      time: Math.floor(Math.max(0, time || 0)),
    });
}

export const readDock = (): "titlebar" | "float" => (readText(KEYS.dock) === "float" ? "float" : "titlebar");
export function writeDock(dock: "titlebar" | "float"): void {
  writeText(KEYS.dock, dock);
  window.dispatchEvent(new Event("kavrel:music-dock-changed"));
}

// ---------------------------------------------------------------------------------------------
// Pure rules

/** A queue key's track: the library first, then the YouTube tracks. */
export function resolveKey(s: MusicState, key: string | undefined): Track | undefined {
  if (key === undefined) return undefined;
  return s.byPath.get(key) ?? s.yt.get(key);
}

export const currentKey = (s: MusicState): string | undefined =>
  s.index >= 0 ? s.queue[s.index] : undefined;
export const currentTrack = (s: MusicState): Track | undefined => resolveKey(s, currentKey(s));
export const isYouTubeKey = (key: string | undefined): boolean => !!key && key.startsWith("yt:");

const collator = typeof Intl !== "undefined" ? new Intl.Collator() : null;
const compareText = (a: string, b: string) =>
  collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0;

/** Album artist (else artist), album, disc, track, title. */
export function compareTracks(a: Track, b: Track): number {
  return (
    compareText(
      (a.album_artist || a.artist || "").toLowerCase(),
      (b.album_artist || b.artist || "").toLowerCase(),
    ) ||
    compareText((a.album || "").toLowerCase(), (b.album || "").toLowerCase()) ||
    (a.disc || 0) - (b.disc || 0) ||
    (a.track || 0) - (b.track || 0) ||
    compareText(a.title || "", b.title || "")
  );
}

/** One record per path (at its first position, with the last record that had it), sorted. */
export function libraryOf(records: readonly Track[]): Track[] {
  const at = new Map<string, number>();
  const out: Track[] = [];
  for (const t of records) {
    const i = at.get(t.path);
    if (i === undefined) {
      at.set(t.path, out.length);
      out.push(t);
    } else out[i] = t;
  }
  return out.sort(compareTracks);
}

/** The library applied: the queue keeps what still resolves, the current entry followed by key. */
export function applyLibrary(s: MusicState, tracks: Track[]): Partial<MusicState> {
  const byPath = new Map(tracks.map((t) => [t.path, t]));
  const current = currentKey(s);
  const queue = s.queue.filter((k) => byPath.has(k) || s.yt.has(k));
  const original = s.original ? s.original.filter((k) => byPath.has(k) || s.yt.has(k)) : null;
  const index = current === undefined ? -1 : queue.indexOf(current);
  return { tracks, byPath, queue, original, index, loaded: true };
}

export interface Album {
  key: string;
  name: string;
  artist: string;
  art: string;
  tracks: Track[];
}

export function albumsOf(tracks: readonly Track[]): Album[] {
  const groups = new Map<string, Album>();
  for (const t of tracks) {
    const artist = t.album_artist || t.artist || "";
    const key = `${artist}\u0000${t.album || ""}`;
    let g = groups.get(key);
    if (!g) {
      g = { key, name: t.album || "Unknown album", artist: artist || "Unknown artist", art: "", tracks: [] };
      groups.set(key, g);
    }
    if (!g.art && t.art) g.art = t.art;
    g.tracks.push(t);
  }
  return [...groups.values()];
}

/** The next position after i whose entry is playable, wrapping or stopping at the end; -1 for none. */
export function nextPlayable(s: MusicState, i: number, wrap: boolean): number {
  const n = s.queue.length;
  if (n === 0) return -1;
  for (let step = 1; step <= n; step++) {
    const raw = i + step;
    if (!wrap && raw >= n) return -1;
    const pos = ((raw % n) + n) % n;
    if (!s.unavailable.has(s.queue[pos]!)) return pos;
  }
  return -1;
}

/** Whether a path lies inside a folder ("\" separators when the folder has them and no "/"). */
export function insideFolder(path: string, folder: string): boolean {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  const base = folder.endsWith(sep) ? folder : folder + sep;
  return path.startsWith(base);
}

/** Fisher–Yates with the platform's random numbers. */
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

export const countText = (n: number, one: string, many = one + "s") => `${n} ${n === 1 ? one : many}`;

/** m:ss, or h:mm:ss from one hour on; a negative or unknown time is 0:00. */
export function formatTime(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}
