// The music engine: the library scan through the back end, the queue and its rules, two audio
// elements for local files (the second only for crossfades), the hand-off to the YouTube player,
// media keys, favourites and playlists, and the state remote clients see.
import { inDesktop, mediaUrl } from "../app/bridge/bridge";
import { musicScan, musicSetRoots, onMusicCommand, opdsSetMusicState } from "../app/bridge/mediaCommands";
import { open as openDialog } from "../app/plugins/dialog";
import { dbGet, dbPut, writeFlag } from "../app/bridge/storage";
import {
  applyLibrary,
  clampOpacity,
  CROSSFADES,
  currentKey,
  currentTrack,
  getMusic,
  insideFolder,
  isYouTubeKey,
  KEYS,
  LIBRARY_DB_KEY,
  libraryOf,
  nextPlayable,
  readSession,
  resolveKey,
  saveSession,
  setMusic,
  shuffled,
  storeFolders,
  storeLists,
  storePrefs,
  storeYouTube,
  subscribeMusic,
  type MusicState,
  type Track,
} from "./store";
import { cancelYouTubeSkip, connectPlayer, loadYouTube, ytCommand, ytHolds, ytStop } from "./youtube";
import { remoteChanged, remoteStateOf, type RemoteState } from "./remoteState";

export type Item = Track | string;

const keyOf = (item: Item): string => (typeof item === "string" ? item : item.path);

/** Keys of the items; YouTube tracks not yet known are added to the known ones. */
function keysOf(items: readonly Item[]): string[] {
  const s = getMusic();
  let yt: Map<string, Track> | null = null;
  for (const item of items) {
    if (typeof item !== "string" && item.source === "youtube" && !s.yt.has(item.path)) {
      yt ??= new Map(s.yt);
      yt.set(item.path, item);
    }
  }
  if (yt) {
    setMusic({ yt });
    storeYouTube();
  }
  return items.map(keyOf);
}

// ---------------------------------------------------------------------------------------------
// Audio elements

let elements: [HTMLAudioElement, HTMLAudioElement] | null = null;
let currentEl = 0;
/** The resume position of the first load (the stored session's time), forgotten once used. */
let resumeAt = readSession().time;
let lastTimeSave = 0;
let fade: { timer: ReturnType<typeof setInterval>; old: HTMLAudioElement } | null = null;

export function takeResumePosition(): number {
  const t = resumeAt;
  resumeAt = 0;
  return t;
}

function audios(): [HTMLAudioElement, HTMLAudioElement] {
  if (elements) return elements;
  const make = () => {
    const a = new Audio();
    a.preload = "auto";
    // In the document (hidden), so the page's own tools and tests can find the elements.
    a.hidden = true;
    a.className = "mp-audio";
    document.body.append(a);
    const mine = () => elements?.[currentEl] === a && !isYouTubeKey(currentKey(getMusic()));
    a.addEventListener("play", () => mine() && setMusic({ playing: true, error: "" }));
    a.addEventListener("pause", () => mine() && setMusic({ playing: false }));
    a.addEventListener("waiting", () => mine() && setMusic({ buffering: true }));
    a.addEventListener("playing", () => mine() && setMusic({ buffering: false }));
    a.addEventListener("loadedmetadata", () => {
      if (!mine()) return;
      const d = Number.isFinite(a.duration) ? a.duration : 0;
      const resume = takeResumePosition();
      if (resume > 0 && resume < d) a.currentTime = resume;
      setMusic({ duration: d });
    });
    a.addEventListener("timeupdate", () => {
      if (!mine()) return;
      setMusic({ time: a.currentTime });
      const now = Date.now();
      if (now - lastTimeSave > 5000) {
        lastTimeSave = now;
        saveSession(a.currentTime);
      }
      updatePosition();
      checkCrossfade();
    });
    a.addEventListener("ended", () => {
      if (!mine()) return;
      if (getMusic().repeat === "one") {
        a.currentTime = 0;
        a.play().catch(() => setMusic({ buffering: false }));
      } else next(true);
    });
    a.addEventListener("error", () => {
      if (!mine() || !a.getAttribute("src")) return;
      setMusic({ playing: false, buffering: false, error: "This file can't be played here." });
    });
    return a;
  };
  elements = [make(), make()];
  return elements;
}

export const audioElements = (): [HTMLAudioElement, HTMLAudioElement] => audios();
const current = (): HTMLAudioElement => audios()[currentEl]!;

function clearSource(a: HTMLAudioElement) {
  a.pause();
  a.removeAttribute("src");
  a.load();
}

export function pauseAudioForYouTube(): void {
  const a = current();
  a.pause();
  if (a.getAttribute("src")) clearSource(a);
}

function endCrossfade(): void {
  if (!fade) return;
  clearInterval(fade.timer);
  clearSource(fade.old);
  fade = null;
  const v = getMusic().volume;
  for (const a of audios()) a.volume = v;
}

function checkCrossfade(): void {
  const s = getMusic();
  const a = current();
  if (fade || s.crossfade <= 0 || !s.playing || !(s.duration > 0)) return;
  const windowS = Math.min(s.crossfade, s.duration / 3);
  const remaining = s.duration - a.currentTime;
  if (remaining > windowS) return;
  if (s.repeat === "one" || s.queue.length === 0) return;
  let target = -1;
  if (s.index + 1 < s.queue.length) target = s.index + 1;
  else if (s.repeat === "all") target = 0;
  if (target < 0) return;
  const track = resolveKey(s, s.queue[target]);
  if (!track || track.source === "youtube" || !track.src) return;
  const old = a;
  currentEl = 1 - currentEl;
  const next = current();
  next.src = mediaUrl(track.src);
  next.muted = s.muted;
  next.volume = 0;
  next.play().catch(() => setMusic({ buffering: false }));
  setMusic({ index: target, time: 0, duration: track.duration || 0, error: "" });
  setMetadata(track);
  saveSession(0);
  const length = Math.max(500, remaining * 1000);
  const started = Date.now();
  const timer = setInterval(() => {
    const p = Math.min(1, (Date.now() - started) / length);
    const v = getMusic().volume;
    next.volume = v * Math.sin((p * Math.PI) / 2);
    old.volume = v * Math.cos((p * Math.PI) / 2);
    if (p >= 1) endCrossfade();
  }, 40);
  fade = { timer, old };
}

// ---------------------------------------------------------------------------------------------
// Media session

function mediaSession(): MediaSession | null {
  return typeof navigator !== "undefined" && "mediaSession" in navigator ? navigator.mediaSession : null;
}

export function setMetadata(track: Track | undefined): void {
  const ms = mediaSession();
  if (!ms || !track || typeof MediaMetadata === "undefined") return;
  try {
    ms.metadata = new MediaMetadata({
      title: track.title,
      artist: track.artist,
      album: track.album,
      artwork: track.art ? [{ src: mediaUrl(track.art) }] : [],
    });
  } catch {
    // the session refused; media keys still work
  }
}

export function updatePosition(): void {
  const ms = mediaSession();
  const s = getMusic();
  if (!ms || !Number.isFinite(s.duration) || s.duration <= 0) return;
  try {
    ms.setPositionState?.({ duration: s.duration, position: Math.min(s.time, s.duration), playbackRate: 1 });
  } catch {
    // ignored
  }
}

function installMediaKeys(): void {
  const ms = mediaSession();
  if (!ms) return;
  const set = (action: MediaSessionAction, handler: MediaSessionActionHandler) => {
    try {
      ms.setActionHandler(action, handler);
    } catch {
      // this action is not offered here
    }
  };
  set("play", () => play());
  set("pause", () => pause());
  set("nexttrack", () => next());
  set("previoustrack", () => previous());
  set("seekto", (d) => d.seekTime !== undefined && seek(d.seekTime));
}

// ---------------------------------------------------------------------------------------------
// Loading and transport

function load(playIt: boolean): void {
  endCrossfade();
  cancelYouTubeSkip();
  const s = getMusic();
  const track = currentTrack(s);
  if (track && track.source === "youtube") {
    loadYouTube(track, playIt);
    return;
  }
  if (s.ytOn) {
    ytStop();
    setMusic({ ytOn: false });
  }
  const a = current();
  if (!track) {
    if (a.getAttribute("src")) clearSource(a);
    setMusic({ time: 0, duration: 0 });
    return;
  }
  setMusic({ time: 0, duration: track.duration || 0, error: "", buffering: playIt });
  a.src = mediaUrl(track.src);
  a.volume = s.volume;
  a.muted = s.muted;
  if (playIt) a.play().catch(() => setMusic({ buffering: false }));
  setMetadata(track);
  saveSession(0);
}

export function playTracks(items: readonly Item[], start = 0): void {
  if (items.length === 0) return;
  const keys = keysOf(items);
  const at = Math.min(Math.max(0, start), keys.length - 1);
  if (!getMusic().shuffle) setMusic({ queue: keys, original: null, index: at });
  else {
    const first = keys[at]!;
    const rest = keys.filter((_, i) => i !== at);
    setMusic({ queue: [first, ...shuffled(rest)], original: keys, index: 0 });
  }
  load(true);
}

export function playAt(i: number): void {
  const s = getMusic();
  if (!Number.isInteger(i) || i < 0 || i >= s.queue.length) return;
  setMusic({ index: i });
  load(true);
}

export function playNext(items: readonly Item[]): void {
  const keys = keysOf(items);
  if (keys.length === 0) return;
  const s = getMusic();
  const at = s.index >= 0 ? s.index + 1 : 0;
  const queue = [...s.queue.slice(0, at), ...keys, ...s.queue.slice(at)];
  setMusic({ queue, original: s.original ? [...s.original, ...keys] : null });
  saveSession();
  if (s.index < 0) playAt(0);
}

export function addToQueue(items: readonly Item[]): void {
  const keys = keysOf(items);
  if (keys.length === 0) return;
  const s = getMusic();
  const old = s.queue.length;
  setMusic({ queue: [...s.queue, ...keys], original: s.original ? [...s.original, ...keys] : null });
  saveSession();
  if (s.index < 0) playAt(old);
}

export function removeFromQueue(i: number): void {
  const s = getMusic();
  if (i === s.index || i < 0 || i >= s.queue.length) return;
  const queue = s.queue.filter((_, j) => j !== i);
  setMusic({ queue, index: i < s.index ? s.index - 1 : s.index });
  saveSession();
}

export function play(): void {
  const s = getMusic();
  const key = currentKey(s);
  if (isYouTubeKey(key)) {
    const t = currentTrack(s);
    if (t?.ytId && s.ytOn && ytHolds(t.ytId)) ytCommand({ cmd: "play" });
    else load(true);
    return;
  }
  const a = current();
  if (!a.getAttribute("src") && key !== undefined) load(true);
  else if (key === undefined && s.tracks.length > 0) playTracks(s.tracks);
  else if (key !== undefined) a.play().catch(() => setMusic({ buffering: false }));
}

export function pause(): void {
  endCrossfade();
  cancelYouTubeSkip();
  if (elements) current().pause();
  if (getMusic().ytOn) ytCommand({ cmd: "pause" });
}

export const togglePlay = (): void => (getMusic().playing ? pause() : play());

export function next(automatic = false): void {
  const s = getMusic();
  const n = s.queue.length;
  if (n === 0) return;
  const found = nextPlayable(s, s.index, !automatic || s.repeat === "all");
  if (found >= 0) playAt(found);
  else if (automatic) {
    pause();
    setMusic({ index: 0, playing: false });
    load(false);
  } else playAt((s.index + 1) % n);
}

/** The position in the current track: YouTube's last report, else the element's. */
function position(): number {
  const s = getMusic();
  return isYouTubeKey(currentKey(s)) ? s.time : elements ? current().currentTime : s.time;
}

export function previous(): void {
  const s = getMusic();
  if (position() > 3 || s.index <= 0) seek(0);
  else playAt(s.index - 1);
}

export function seek(seconds: number): void {
  if (!Number.isFinite(seconds)) return;
  const s = getMusic();
  if (isYouTubeKey(currentKey(s))) {
    const t = Math.max(0, seconds);
    ytCommand({ cmd: "seek", t });
    setMusic({ time: t });
    return;
  }
  endCrossfade();
  const a = current();
  const d = Number.isFinite(a.duration) && a.duration > 0 ? a.duration : 0;
  const t = d > 0 ? Math.min(d, Math.max(0, seconds)) : seconds;
  a.currentTime = t;
  setMusic({ time: t });
}

export function setVolume(value: number): void {
  if (!Number.isFinite(value)) return;
  const v = Math.min(1, Math.max(0, value));
  const [a, b] = audios();
  if (!fade) current().volume = v;
  a.muted = false;
  b.muted = false;
  if (getMusic().ytOn) {
    ytCommand({ cmd: "volume", v });
    ytCommand({ cmd: "mute", on: false });
  }
  setMusic({ volume: v, muted: false });
  storePrefs();
}

export function toggleMute(): void {
  const muted = !getMusic().muted;
  for (const a of audios()) a.muted = muted;
  if (getMusic().ytOn) ytCommand({ cmd: "mute", on: muted });
  setMusic({ muted });
}

export function toggleShuffle(): void {
  const s = getMusic();
  const key = currentKey(s);
  if (!s.shuffle) {
    const rest = key === undefined ? s.queue : s.queue.filter((_, i) => i !== s.index);
    const queue = key === undefined ? shuffled(rest) : [key, ...shuffled(rest)];
    setMusic({ shuffle: true, original: s.queue, queue, index: key === undefined ? -1 : 0 });
  } else {
    const queue = s.original ?? s.queue;
    setMusic({ shuffle: false, original: null, queue, index: key === undefined ? -1 : queue.indexOf(key) });
  }
  storePrefs();
  saveSession();
}

export function cycleRepeat(): void {
  const r = getMusic().repeat;
  setMusic({ repeat: r === "off" ? "all" : r === "all" ? "one" : "off" });
  storePrefs();
}

export function cycleCrossfade(): void {
  const i = CROSSFADES.indexOf(getMusic().crossfade as (typeof CROSSFADES)[number]);
  setMusic({ crossfade: CROSSFADES[(i + 1) % CROSSFADES.length] });
  storePrefs();
}

export function setOpacity(value: number): void {
  const opacity = clampOpacity(value);
  document.documentElement.style.setProperty("--mp-alpha", `${Math.round(opacity * 100)}%`);
  setMusic({ opacity });
  storePrefs();
}

// ---------------------------------------------------------------------------------------------
// Favourites and playlists

export function toggleFavorite(item: Item): void {
  const [key] = keysOf([item]);
  const favs = getMusic().favorites;
  setMusic({ favorites: favs.includes(key!) ? favs.filter((k) => k !== key) : [key!, ...favs] });
  storeLists();
}

const unique = (keys: string[]) => [...new Set(keys)];

export function createPlaylist(name: string, items: readonly Item[] = []): string {
  const id = "pl" + Date.now().toString(36) + Math.random().toString(36).slice(2, 6).padEnd(4, "0");
  const playlist = { id, name: name.trim() || "New playlist", paths: unique(keysOf(items)) };
  setMusic({ playlists: [...getMusic().playlists, playlist] });
  storeLists();
  return id;
}

export function renamePlaylist(id: string, name: string): void {
  const n = name.trim();
  if (!n) return;
  setMusic({ playlists: getMusic().playlists.map((p) => (p.id === id ? { ...p, name: n } : p)) });
  storeLists();
}

export function addToPlaylist(id: string, items: readonly Item[]): number {
  const list = getMusic().playlists.find((p) => p.id === id);
  if (!list) return 0;
  const added = unique(keysOf(items)).filter((k) => !list.paths.includes(k));
  if (added.length === 0) return 0;
  setMusic({
    playlists: getMusic().playlists.map((p) => (p.id === id ? { ...p, paths: [...p.paths, ...added] } : p)),
  });
  storeLists();
  return added.length;
}

export function removeFromPlaylist(id: string, key: string): void {
  setMusic({
    playlists: getMusic().playlists.map((p) =>
      p.id === id ? { ...p, paths: p.paths.filter((k) => k !== key) } : p,
    ),
  });
  storeLists();
}

export function deletePlaylist(id: string): void {
  setMusic({ playlists: getMusic().playlists.filter((p) => p.id !== id) });
  storeLists();
}

// ---------------------------------------------------------------------------------------------
// Library and folders

let started = false;
let scanRunning = false;
let scanAgain = false;

function applyTracks(tracks: Track[]): void {
  setMusic(applyLibrary(getMusic(), tracks));
}

export async function scanMusic(): Promise<void> {
  if (!inDesktop()) return;
  if (scanRunning) {
    scanAgain = true;
    return;
  }
  scanRunning = true;
  setMusic({ scanning: true });
  try {
    do {
      scanAgain = false;
      const folders = getMusic().folders;
      await musicSetRoots(folders);
      const records = await musicScan(folders);
      const tracks = libraryOf(Array.isArray(records) ? (records as Track[]) : []);
      applyTracks(tracks);
      await dbPut(LIBRARY_DB_KEY, tracks).catch(() => {});
    } while (scanAgain);
  } catch (e) {
    console.warn("music scan failed", e);
  } finally {
    scanRunning = false;
    setMusic({ scanning: false });
  }
}

function loadLocalIfIdle(): void {
  const s = getMusic();
  const t = currentTrack(s);
  if (t && t.source !== "youtube" && !current().getAttribute("src")) load(false);
}

export async function startMusic(): Promise<void> {
  if (started) return;
  started = true;
  if (!inDesktop()) return;
  startRemote();
  installMediaKeys();
  const folders = getMusic().folders;
  if (folders.length === 0) {
    setMusic({ loaded: true });
    return;
  }
  await musicSetRoots(folders).catch(() => {});
  const cached = await dbGet<Track[]>(LIBRARY_DB_KEY).catch(() => null);
  if (Array.isArray(cached)) {
    applyTracks(cached);
    loadLocalIfIdle();
  }
  await scanMusic();
  loadLocalIfIdle();
}

export async function addMusicFolders(): Promise<void> {
  if (!inDesktop()) return;
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ directory: true, multiple: true, title: "Choose your music folder" });
  } catch {
    return;
  }
  const list = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter(
    (p) => typeof p === "string" && p,
  );
  const folders = getMusic().folders;
  const added = list.filter((p, i) => !folders.includes(p) && list.indexOf(p) === i);
  if (added.length === 0) return;
  setMusic({ folders: [...folders, ...added] });
  storeFolders();
  await scanMusic();
}

export async function removeMusicFolder(path: string): Promise<void> {
  const folders = getMusic().folders.filter((f) => f !== path);
  setMusic({ folders });
  storeFolders();
  const s = getMusic();
  const key = currentKey(s);
  // Only a local track is tied to a folder; a YouTube entry keeps playing.
  if (key !== undefined && !isYouTubeKey(key) && !folders.some((f) => insideFolder(key, f))) {
    pause();
    setMusic({ queue: [], original: null, index: -1, playing: false });
    load(false);
    saveSession();
  }
  await scanMusic();
}

// ---------------------------------------------------------------------------------------------
// The plug-in switch and remote control

let enabled = true;

export function setMusicEnabled(on: boolean): void {
  writeFlag("kavrel.plugins.music", on);
  enabled = on;
  if (!on) pause();
  pushRemote();
}

/** The frame's copy of the switch, told at start and on every change. */
export function musicEnabledIs(on: boolean): void {
  const was = enabled;
  enabled = on;
  if (!on && was) {
    pause();
    if (started) pushRemote();
  }
}

export function musicRemoteState(s: MusicState = getMusic(), on = enabled): RemoteState | null {
  return remoteStateOf(s, on);
}

let lastPushed: RemoteState | null | undefined;

function pushRemote(): void {
  if (!inDesktop()) return;
  lastPushed = musicRemoteState();
  void opdsSetMusicState(lastPushed);
}

export function handleMusicCommand(payload: { action?: unknown; value?: unknown }): void {
  if (!enabled) return;
  const value = typeof payload?.value === "number" ? payload.value : Number(payload?.value);
  switch (payload?.action) {
    case "play":
      play();
      break;
    case "pause":
      pause();
      break;
    case "toggle":
      togglePlay();
      break;
    case "next":
      next();
      break;
    case "prev":
      previous();
      break;
    case "volume":
      if (Number.isFinite(value) && payload.value !== null && payload.value !== "") setVolume(value);
      break;
    case "seek":
      if (Number.isFinite(value) && payload.value !== null && payload.value !== "") seek(value);
      break;
    case "mute":
      toggleMute();
      break;
    case "shuffle":
      toggleShuffle();
      break;
    case "repeat":
      cycleRepeat();
      break;
    default:
      break;
  }
  pushRemote();
}

function startRemote(): void {
  pushRemote();
  setInterval(pushRemote, 5000);
  subscribeMusic(() => {
    const next = musicRemoteState();
    if (remoteChanged(lastPushed, next)) pushRemote();
  });
  void onMusicCommand(handleMusicCommand);
}

// The YouTube side steers playback through these.
connectPlayer({
  next,
  pauseAudioForYouTube,
  playAt,
  playNext,
  playTracks,
  setMetadata,
  takeResumePosition,
  updatePosition,
});

/** Test hook: forget the run's start and the elements. */
export function resetPlayerForTests(): void {
  started = false;
  scanRunning = false;
  scanAgain = false;
  enabled = true;
  endCrossfade();
  elements = null;
  currentEl = 0;
  resumeAt = readSession().time;
  lastPushed = undefined;
}

export { KEYS };
