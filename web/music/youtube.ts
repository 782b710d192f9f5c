// YouTube in the music player: the framed local player page and its messages, link parsing,
// search, playlists, the saved entries, and where the video shows on screen.
import { inDesktop } from "../app/bridge/bridge";
import { youtubeEmbedUrl, youtubeOembed, youtubeSearch } from "../app/bridge/mediaCommands";
import {
  currentKey,
  currentTrack,
  getMusic,
  isYouTubeKey,
  nextPlayable,
  saveSession,
  setMusic,
  storeYouTube,
  type SavedEntry,
  type Track,
} from "./store";

/** What this module asks of the player. The player hands it over as it loads, so the two
 * modules do not import each other. */
export interface PlayerHooks {
  next(automatic?: boolean): void;
  pauseAudioForYouTube(): void;
  playAt(i: number): void;
  playNext(keys: readonly string[]): void;
  playTracks(keys: readonly string[], start?: number): void;
  setMetadata(track: Track | undefined): void;
  takeResumePosition(): number;
  updatePosition(): void;
}

let hooks: PlayerHooks | null = null;
export function connectPlayer(player: PlayerHooks): void {
  hooks = player;
}
const player = (): PlayerHooks => hooks!;

export const NOT_HERE = "YouTube plays in the desktop app.";
const WEB = "https://www.youtube.com";
const IMAGES = "https://i.ytimg.com";
const ID = /^[A-Za-z0-9_-]{11}$/;

export function youtubeTrack(
  id: string,
  info: { title?: string; author?: string; duration?: number } = {},
): Track {
  return {
    path: "yt:" + id,
    src: "",
    art: `${IMAGES}/vi/${id}/hqdefault.jpg`,
    title: info.title || "YouTube video",
    artist: info.author || "",
    album: "",
    album_artist: "",
    track: 0,
    disc: 0,
    duration: info.duration || 0,
    mtime: 0,
    source: "youtube",
    ytId: id,
  };
}

// ---------------------------------------------------------------------------------------------
// Links

export function parseYouTubeLink(text: string): { videoId?: string; listId?: string } | null {
  const t = (text ?? "").trim();
  if (ID.test(t)) return { videoId: t };
  let url: URL;
  try {
    url = new URL(/^https?:\/\//i.test(t) ? t : "https://" + t);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase().replace(/^(www|m|music)\./, "");
  const segs = url.pathname.split("/").filter(Boolean);
  let video: string | undefined;
  if (host === "youtu.be") video = segs[0];
  else if (host === "youtube.com" || host === "youtube-nocookie.com") {
    if (url.pathname === "/watch") video = url.searchParams.get("v") ?? undefined;
    else if (["shorts", "embed", "live", "v"].includes(segs[0] ?? "")) video = segs[1];
  } else return null;
  const list = url.searchParams.get("list");
  const out: { videoId?: string; listId?: string } = {};
  if (list && !list.startsWith("RD")) out.listId = list;
  if (video && ID.test(video)) out.videoId = video;
  return out.videoId || out.listId ? out : null;
}

// ---------------------------------------------------------------------------------------------
// The framed page

interface Page {
  frame: HTMLIFrameElement;
  host: HTMLDivElement;
  origin: string;
}

let page: Page | null = null;
let starting: Promise<Page> | null = null;
let onMessage: ((e: MessageEvent) => void) | null = null;
let readyWait: (() => void) | null = null;
let loadedId: string | null = null;
let generation = 0;
let errorGeneration = -1;
let loadMeantPlay = false;
let expandReq = 0;
const expansions = new Map<number, (answer: { ids?: unknown; error?: unknown }) => void>();
let skipTimer: ReturnType<typeof setTimeout> | null = null;
let lastTimeSave = 0;

export const ytHolds = (id: string) => loadedId === id;

function post(message: Record<string, unknown>): void {
  page?.frame.contentWindow?.postMessage(message, page.origin);
}

export function ytCommand(message: Record<string, unknown>): void {
  post(message);
}

export function ytStop(): void {
  post({ cmd: "stop" });
  loadedId = null;
}

export function cancelYouTubeSkip(): void {
  if (skipTimer) clearTimeout(skipTimer);
  skipTimer = null;
}

export function ensurePlayerPage(): Promise<Page> {
  if (!inDesktop()) return Promise.reject(new Error(NOT_HERE));
  if (starting) return starting;
  let stopHello: (() => void) | null = null;
  const attempt = (async () => {
    const url = await youtubeEmbedUrl();
    const origin = new URL(url).origin;
    const host = document.createElement("div");
    host.className = "yt-host";
    const frame = document.createElement("iframe");
    frame.title = "YouTube player";
    frame.allow = "autoplay; encrypted-media; picture-in-picture";
    frame.referrerPolicy = "strict-origin-when-cross-origin";
    frame.src = url;
    host.append(frame);
    const candidate: Page = { frame, host, origin };
    onMessage = (e: MessageEvent) => {
      if (e.source !== frame.contentWindow || e.origin !== origin) return;
      const data = e.data as Record<string, unknown> | null;
      if (!data || typeof data !== "object") return;
      if (data.type === "ready") readyWait?.();
      else if (data.type === "playlist") {
        const done = expansions.get(Number(data.req));
        expansions.delete(Number(data.req));
        done?.(data);
      } else handlePlayerMessage(data);
    };
    window.addEventListener("message", onMessage);
    document.body.append(host);
    placeVideo();
    await new Promise<void>((resolve, reject) => {
      const hello = setInterval(() => frame.contentWindow?.postMessage({ cmd: "hello" }, origin), 400);
      const giveUp = setTimeout(
        () => reject(new Error("YouTube didn't load. Check your connection.")),
        20000,
      );
      stopHello = () => {
        clearInterval(hello);
        clearTimeout(giveUp);
      };
      readyWait = () => resolve();
    });
    page = candidate;
    return candidate;
  })();
  starting = attempt.then(
    (p) => {
      stopHello?.();
      readyWait = null;
      return p;
    },
    (e: unknown) => {
      stopHello?.();
      readyWait = null;
      if (onMessage) window.removeEventListener("message", onMessage);
      onMessage = null;
      document.querySelector(".yt-host")?.remove();
      page = null;
      starting = null;
      throw e instanceof Error ? e : new Error(String(e));
    },
  );
  return starting;
}

export function loadYouTube(track: Track, playIt: boolean): void {
  player().pauseAudioForYouTube();
  const start = player().takeResumePosition();
  const id = track.ytId ?? track.path.slice(3);
  loadedId = id;
  const gen = ++generation;
  loadMeantPlay = playIt;
  setMusic({ time: start, duration: track.duration || 0, error: "", buffering: playIt, playing: false });
  ensurePlayerPage().then(
    () => {
      if (gen !== generation) return;
      post({ cmd: "load", id, autoplay: playIt, start });
      const s = getMusic();
      post({ cmd: "volume", v: s.volume });
      post({ cmd: "mute", on: s.muted });
      setMusic({ ytOn: true });
    },
    (e: Error) => {
      if (gen !== generation) return;
      loadedId = null;
      setMusic({ buffering: false, playing: false, error: e.message });
    },
  );
  player().setMetadata(track);
  saveSession(start);
}

const ERRORS: Record<number, string> = {
  2: "That isn't a valid YouTube video.",
  5: "YouTube couldn't play this video here.",
  100: "This video was removed or is private.",
  101: "That video is private, removed, or its owner doesn't allow playing it outside YouTube.",
  150: "That video is private, removed, or its owner doesn't allow playing it outside YouTube.",
};

export const youtubeErrorText = (code: unknown): string =>
  ERRORS[Number(code)] ?? "YouTube couldn't play this video.";

export function handlePlayerMessage(data: Record<string, unknown>): void {
  const s = getMusic();
  const key = currentKey(s);
  if (!isYouTubeKey(key)) return;
  switch (data.type) {
    case "state": {
      const st = Number(data.state);
      if (st === 1) {
        const unavailable = new Map(s.unavailable);
        unavailable.delete(key!);
        setMusic({ unavailable, playing: true, buffering: false, error: "" });
      } else if (st === 2 || st === 5) setMusic({ playing: false, buffering: false });
      else if (st === 3) setMusic({ buffering: true });
      else if (st === 0) {
        if (s.repeat === "one") {
          post({ cmd: "seek", t: 0 });
          post({ cmd: "play" });
        } else player().next(true);
      }
      return;
    }
    case "time": {
      const t = Number(data.t);
      const d = Number(data.d);
      setMusic({
        time: Number.isFinite(t) ? t : s.time,
        duration: Number.isFinite(d) && d > 0 ? d : s.duration,
      });
      const now = Date.now();
      if (now - lastTimeSave > 5000) {
        lastTimeSave = now;
        saveSession(t);
      }
      player().updatePosition();
      return;
    }
    case "meta": {
      const t = currentTrack(s);
      if (
        !t ||
        data.id !== t.ytId ||
        typeof data.title !== "string" ||
        !data.title ||
        t.title !== "YouTube video"
      )
        return;
      const copy = {
        ...t,
        title: data.title,
        ...(typeof data.author === "string" && data.author ? { artist: data.author } : {}),
      };
      const yt = new Map(s.yt);
      yt.set(copy.path, copy);
      setMusic({ yt });
      storeYouTube();
      player().setMetadata(copy);
      return;
    }
    case "error": {
      if (errorGeneration === generation) return;
      errorGeneration = generation;
      const message = youtubeErrorText(data.code);
      loadedId = null;
      const unavailable = new Map(s.unavailable);
      unavailable.set(key!, message);
      setMusic({ playing: false, buffering: false, error: message, unavailable });
      if (!loadMeantPlay) return;
      const after = getMusic();
      const target = after.repeat === "one" ? -1 : nextPlayable(after, after.index, after.repeat === "all");
      if (target < 0) {
        post({ cmd: "stop" });
        const all = after.queue.length > 1 && after.queue.every((k) => after.unavailable.has(k));
        setMusic({
          ytOn: false,
          ...(all ? { error: "None of the songs in the queue can be played here." } : {}),
        });
        return;
      }
      const gen = generation;
      cancelYouTubeSkip();
      skipTimer = setTimeout(() => {
        skipTimer = null;
        if (gen === generation) player().playAt(target);
      }, 2000);
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Search, playlists and saved entries

export async function searchYouTube(text: string): Promise<Track[]> {
  if (!inDesktop()) throw new Error(NOT_HERE);
  try {
    const results = await youtubeSearch(text);
    return (Array.isArray(results) ? results : [])
      .filter((r) => r && typeof r.id === "string" && ID.test(r.id))
      .map((r) => youtubeTrack(r.id, { title: r.title, author: r.author, duration: r.duration }));
  } catch (e) {
    throw new Error("YouTube didn't answer. Check your connection and try again.", { cause: e });
  }
}

async function expandList(list: string): Promise<string[]> {
  await ensurePlayerPage();
  const req = ++expandReq;
  const answer = await new Promise<{ ids?: unknown; error?: unknown }>((resolve) => {
    expansions.set(req, resolve);
    post({ cmd: "expand", req, list });
  });
  const ids = Array.isArray(answer.ids)
    ? answer.ids.filter((x): x is string => typeof x === "string" && ID.test(x))
    : [];
  if (ids.length > 0) return ids;
  if (answer.error === "timeout") throw new Error("YouTube didn't answer. Try again.");
  if (Number(answer.error) === 150 || Number(answer.error) === 101)
    throw new Error(
      "This playlist's owner doesn't allow playing it outside YouTube. Many official music playlists are like that.",
    );
  throw new Error("That playlist is private, empty or doesn't exist.");
}

export async function resolveYouTubeLink(text: string): Promise<SavedEntry> {
  const link = parseYouTubeLink(text);
  if (!link) throw new Error("That isn't a YouTube link.");
  if (!inDesktop()) throw new Error(NOT_HERE);
  if (link.listId) {
    const listId = link.listId;
    const [ids, info] = await Promise.all([
      expandList(listId),
      youtubeOembed(`${WEB}/playlist?list=${encodeURIComponent(listId)}`).catch(() => null),
    ]);
    const tracks: (Track | null)[] = new Array(ids.length).fill(null);
    let cursor = 0;
    const worker = async () => {
      while (cursor < ids.length) {
        const i = cursor++;
        const id = ids[i]!;
        try {
          const v = await youtubeOembed(`${WEB}/watch?v=${id}`);
          tracks[i] = youtubeTrack(id, { title: v.title, author: v.author });
        } catch (e) {
          tracks[i] =
            (e instanceof Error ? e.message : String(e)) === "unavailable" ? null : youtubeTrack(id);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(6, ids.length) }, worker));
    const kept = tracks.filter((t): t is Track => t !== null);
    if (kept.length === 0) throw new Error("None of that playlist's videos can be played here.");
    const paths = kept.map((t) => t.path);
    const start = link.videoId && paths.includes("yt:" + link.videoId) ? "yt:" + link.videoId : undefined;
    const entry: SavedEntry = {
      kind: "playlist",
      key: "ytl:" + listId,
      listId,
      title: info?.title || "YouTube playlist",
      author: info?.author || "",
      art: kept[0]!.art,
      paths,
      ...(start ? { start } : {}),
    };
    saveYouTubeEntry(entry, kept);
    return entry;
  }
  const id = link.videoId!;
  let track = youtubeTrack(id);
  try {
    const v = await youtubeOembed(`${WEB}/watch?v=${id}`);
    track = youtubeTrack(id, { title: v.title, author: v.author });
  } catch (e) {
    if ((e instanceof Error ? e.message : String(e)) === "unavailable")
      throw new Error(
        "That video is private, removed, or its owner doesn't allow playing it outside YouTube.",
        {
          cause: e,
        },
      );
  }
  const entry: SavedEntry = { kind: "video", key: track.path, path: track.path };
  saveYouTubeEntry(entry, [track]);
  return entry;
}

export function saveYouTubeEntry(entry: SavedEntry, tracks: readonly Track[]): void {
  const s = getMusic();
  const yt = new Map(s.yt);
  for (const t of tracks) yt.set(t.path, t);
  setMusic({ yt, ytSaved: [entry, ...s.ytSaved.filter((e) => e.key !== entry.key)] });
  storeYouTube();
}

export function forgetYouTubeEntry(key: string): void {
  const s = getMusic();
  const ytSaved = s.ytSaved.filter((e) => e.key !== key);
  const used = new Set<string>([...s.queue, ...s.favorites, ...s.playlists.flatMap((p) => p.paths)]);
  for (const e of ytSaved) for (const k of e.kind === "video" ? [e.path] : e.paths) used.add(k);
  const yt = new Map([...s.yt].filter(([k]) => used.has(k)));
  setMusic({ ytSaved, yt });
  storeYouTube();
}

export function entryKeys(entry: SavedEntry): string[] {
  if (entry.kind === "video") return [entry.path];
  const yt = getMusic().yt;
  return entry.paths.filter((k) => yt.has(k));
}

export function playYouTubeEntry(entry: SavedEntry): void {
  const keys = entryKeys(entry);
  const start = entry.kind === "playlist" && entry.start ? Math.max(0, keys.indexOf(entry.start)) : 0;
  player().playTracks(keys, start);
}

export function playSearchResult(track: Track): void {
  saveYouTubeEntry({ kind: "video", key: track.path, path: track.path }, [track]);
  const s = getMusic();
  if (s.index < 0) player().playTracks([track.path]);
  else {
    player().playNext([track.path]);
    player().playAt(getMusic().index + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Where the video shows

type SpotKind = "panel" | "tile";
const spots: { el: HTMLElement; kind: SpotKind }[] = [];
const spotListeners = new Set<() => void>();
let follow: number | null = null;
let lastRect = "";

function activeSpot(): HTMLElement | null {
  for (let i = spots.length - 1; i >= 0; i--) if (spots[i]!.kind === "panel") return spots[i]!.el;
  return spots.length ? spots[spots.length - 1]!.el : null;
}

function placeVideo(): void {
  const host = page?.host ?? (document.querySelector(".yt-host") as HTMLElement | null);
  if (!host) return;
  const spot = activeSpot();
  if (!spot) {
    host.classList.remove("shown");
    host.removeAttribute("style");
    lastRect = "";
    return;
  }
  const r = spot.getBoundingClientRect();
  const key = `${r.left},${r.top},${r.width},${r.height}`;
  if (key === lastRect && host.classList.contains("shown")) return;
  lastRect = key;
  host.classList.add("shown");
  Object.assign(host.style, {
    left: `${r.left}px`,
    top: `${r.top}px`,
    width: `${r.width}px`,
    height: `${r.height}px`,
  });
}

function followSpots(): void {
  if (follow !== null) return;
  const tick = () => {
    placeVideo();
    follow = spots.length ? requestAnimationFrame(tick) : null;
  };
  follow = requestAnimationFrame(tick);
}

export function registerVideoSpot(el: HTMLElement, kind: SpotKind): () => void {
  const spot = { el, kind };
  spots.push(spot);
  placeVideo();
  followSpots();
  spotListeners.forEach((l) => l());
  return () => {
    const i = spots.indexOf(spot);
    if (i >= 0) spots.splice(i, 1);
    placeVideo();
    spotListeners.forEach((l) => l());
  };
}

export function onVideoSpotsChanged(listener: () => void): () => void {
  spotListeners.add(listener);
  return () => spotListeners.delete(listener);
}

export const hasPanelSpot = (): boolean => spots.some((s) => s.kind === "panel");

/** Whether a YouTube track is current and loaded in the page. */
export function youtubeShowing(): boolean {
  const t = currentTrack(getMusic());
  return !!t && t.source === "youtube" && getMusic().ytOn && !!t.ytId && loadedId === t.ytId;
}

export function resetYouTubeForTests(): void {
  page = null;
  starting = null;
  loadedId = null;
  generation = 0;
  errorGeneration = -1;
  cancelYouTubeSkip();
  spots.length = 0;
}
