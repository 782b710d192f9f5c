// The music player's views: the title-bar player, the floating pill or disc, the YouTube video
// tile and the panel with its library tabs. They read the music store and call its operations.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

import { mediaUrl } from "../app/bridge/bridge";
import { readJson, readText, writeJson, writeText } from "../app/bridge/storage";
import * as P from "./player";
import {
  albumsOf,
  countText,
  currentTrack,
  formatTime,
  getMusic,
  KEYS,
  readDock,
  resolveKey,
  subscribeMusic,
  writeDock,
  type Album,
  type MusicState,
  type Playlist,
  type SavedEntry,
  type Track,
} from "./store";
import * as Y from "./youtube";
import "./music.css";

// Drawn glyphs: the installed fonts lack the media symbols.
const ICON_PATHS = {
  play: ["M8 5v14l11-7z", true],
  pause: ["M6 5h4v14H6zM14 5h4v14h-4z", true],
  prev: ["M6 6h2v12H6zM9.5 12 18 18V6z", true],
  next: ["M16 6h2v12h-2zM6 18l8.5-6L6 6z", true],
  shuffle: ["M16 3h5v5M4 20 21 3M21 16v5h-5M15 15l6 6M4 4l5 5", false],
  repeat: ["M17 1l4 4-4 4M3 11V9a4 4 0 0 1 4-4h14M7 23l-4-4 4-4M21 13v2a4 4 0 0 1-4 4H3", false],
  volume: ["M11 5 6 9H2v6h4l5 4V5zM15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14", false],
  mute: ["M11 5 6 9H2v6h4l5 4V5zM23 9l-6 6M17 9l6 6", false],
  folder: ["M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z", false],
  float: ["M3 5h18v14H3zM12 12h6v4h-6z", false],
  dock: ["M3 5h18v14H3zM3 9h18", false],
  trash: ["M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14", false],
  pencil: ["M4 20h4L20 8l-4-4L4 16z", false],
} as const;

function Icon({ name }: { name: keyof typeof ICON_PATHS }) {
  const [d, filled] = ICON_PATHS[name];
  return (
    <svg
      viewBox="0 0 24 24"
      width="15"
      height="15"
      aria-hidden="true"
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={d} />
    </svg>
  );
}

export const useMusic = (): MusicState => useSyncExternalStore(subscribeMusic, getMusic);

function useDock(): "titlebar" | "float" {
  const [dock, setDock] = useState(readDock);
  useEffect(() => {
    const read = () => setDock(readDock());
    window.addEventListener("kavrel:music-dock-changed", read);
    return () => window.removeEventListener("kavrel:music-dock-changed", read);
  }, []);
  return dock;
}

function useSpotsVersion(): number {
  const [v, setV] = useState(0);
  useEffect(() => Y.onVideoSpotsChanged(() => setV((x) => x + 1)), []);
  return v;
}

const setUp = (s: MusicState) => s.folders.length > 0 || s.ytSaved.length > 0;
const songs = (n: number) => countText(n, "song");

function Art({ src, size }: { src: string; size: number }) {
  const [failed, setFailed] = useState("");
  return (
    <span className="mp-art" style={{ width: size, height: size }} aria-hidden="true">
      {src && failed !== src ? <img src={mediaUrl(src)} alt="" onError={() => setFailed(src)} /> : "♪"}
    </span>
  );
}

function Btn({
  label,
  onClick,
  children,
  disabled,
  className,
  pressed,
}: {
  label: string;
  onClick: () => void;
  children: ReactNode;
  disabled?: boolean;
  className?: string;
  pressed?: boolean;
}) {
  return (
    <button
      type="button"
      className={"mp-btn" + (className ? " " + className : "")}
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function Transport({ s }: { s: MusicState }) {
  const t = currentTrack(s);
  const playLabel = s.playing ? "Pause" : t ? "Play" : "Play your music";
  return (
    <>
      <Btn label="Previous" onClick={P.previous}>
        <Icon name="prev" />
      </Btn>
      <Btn
        label={playLabel}
        onClick={P.togglePlay}
        disabled={!t && s.tracks.length === 0}
        className="mp-play"
      >
        {s.playing ? <Icon name="pause" /> : <Icon name="play" />}
      </Btn>
      <Btn label="Next" onClick={() => P.next()} disabled={!t}>
        <Icon name="next" />
      </Btn>
    </>
  );
}

const progressOf = (s: MusicState) => (s.duration > 0 ? Math.min(1, Math.max(0, s.time / s.duration)) : 0);

// ---------------------------------------------------------------------------------------------
// Panel opening, shared by the docks

function usePanel(opener: React.RefObject<HTMLElement | null>) {
  const [open, setOpen] = useState(false);
  const panelRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const inside = panelRef.current?.contains(document.activeElement);
      setOpen(false);
      if (inside) opener.current?.focus();
    };
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (panelRef.current?.contains(t) || opener.current?.closest(".mp-dock")?.contains(t)) return;
      if ((t as Element).closest?.(".mp-picker")) return;
      setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onDown);
    };
  }, [open, opener]);
  return { open, setOpen, panelRef };
}

// ---------------------------------------------------------------------------------------------
// Title bar

export function MusicTitleBarPlayer({ on }: { on: boolean }) {
  const s = useMusic();
  const dock = useDock();
  const opener = useRef<HTMLButtonElement | null>(null);
  const { open, setOpen, panelRef } = usePanel(opener);
  if (!on || dock !== "titlebar") return null;
  const t = currentTrack(s);
  const ready = setUp(s);
  const tip = t
    ? t.artist
      ? `${t.title} — ${t.artist}`
      : t.title || "Music"
    : ready
      ? "Music"
      : "Set up Music";
  return (
    <div className="mp-dock mp-tb">
      <button
        ref={opener}
        type="button"
        className="mp-tb-info"
        title={tip}
        aria-label={open ? "Close the music player" : "Open the music player"}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Art src={t?.art ?? ""} size={22} />
        <span className="mp-tb-text">
          <span className="mp-tb-title">{t ? t.title || "Music" : ready ? "Music" : "Choose a folder"}</span>
          {t?.artist && <span className="mp-tb-artist">{t.artist}</span>}
        </span>
        {t && (
          <span className="mp-bar" aria-hidden="true">
            <span style={{ width: `${progressOf(s) * 100}%` }} />
          </span>
        )}
      </button>
      {ready && <Transport s={s} />}
      {open && (
        <div ref={panelRef} className="mp-pop mp-pop-tb">
          <MusicPanel onClose={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}

/** Mounted in the title-bar slot; draws the player into the title bar's own spot for it. */
export function MusicTitleBarSlot({ on }: { on: boolean }) {
  const [target, setTarget] = useState<Element | null>(null);
  // The title bar is a sibling drawn in the same commit: its spot exists once this runs.
  useLayoutEffect(() => {
    const find = () => setTarget(document.querySelector(".kav-titlebar .tb-music-slot"));
    find();
    const watch = new MutationObserver(() => {
      const found = document.querySelector(".kav-titlebar .tb-music-slot");
      setTarget((t) => (t === found ? t : found));
    });
    watch.observe(document.body, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, []);
  return target ? createPortal(<MusicTitleBarPlayer on={on} />, target) : null;
}

// ---------------------------------------------------------------------------------------------
// Floating player

interface Pos {
  left: number;
  bottom: number;
}
const HOME: Pos = { left: 16, bottom: 16 };
const MARGIN = 12;

export function readPos(): Pos {
  const p = readJson<Record<string, unknown>>(KEYS.pos, {}, "object");
  return typeof p.left === "number" &&
    Number.isFinite(p.left) &&
    typeof p.bottom === "number" &&
    Number.isFinite(p.bottom)
    ? { left: p.left, bottom: p.bottom }
    : { ...HOME };
}

export function clampPos(p: Pos, w: number, h: number, pw: number, ph: number): Pos {
  return {
    left: Math.round(Math.min(Math.max(MARGIN, p.left), Math.max(MARGIN, pw - w - MARGIN))),
    bottom: Math.round(Math.min(Math.max(MARGIN, p.bottom), Math.max(MARGIN, ph - h - MARGIN))),
  };
}

/** The position after changing size from (w0,h0) to (w1,h1), keeping the nearest corner in place. */
export function anchorResize(
  p: Pos,
  w0: number,
  h0: number,
  w1: number,
  h1: number,
  pw: number,
  ph: number,
): Pos {
  const midX = p.left + w0 / 2;
  const midYFromTop = ph - p.bottom - h0 / 2;
  const right = midX > pw / 2;
  const below = midYFromTop < ph / 2; // in the upper half: anchored by its top
  return {
    left: right ? p.left + w0 - w1 : p.left,
    bottom: below ? p.bottom + h0 - h1 : p.bottom,
  };
}

interface PageArea {
  /** Its left edge from the window's left, its bottom edge from the window's bottom. */
  left: number;
  bottom: number;
  width: number;
  height: number;
}

const windowArea = (): PageArea => ({
  left: 0,
  bottom: 0,
  width: window.innerWidth,
  height: window.innerHeight,
});

/** The frame's page area (`.kav-main`), measured again whenever it or the window changes size. */
function usePageArea(watching: boolean): PageArea {
  const measure = (): PageArea => {
    const main = document.querySelector(".kav-main");
    if (!main) return windowArea();
    const r = main.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return windowArea();
    return { left: r.left, bottom: window.innerHeight - r.bottom, width: r.width, height: r.height };
  };
  const [area, setArea] = useState(measure);
  useLayoutEffect(() => {
    if (!watching) return;
    const update = () =>
      setArea((a) => {
        const b = measure();
        return a.left === b.left && a.bottom === b.bottom && a.width === b.width && a.height === b.height
          ? a
          : b;
      });
    update();
    const main = document.querySelector(".kav-main");
    const ro = typeof ResizeObserver === "function" && main ? new ResizeObserver(update) : null;
    if (main) ro?.observe(main);
    window.addEventListener("resize", update);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [watching]);
  return area;
}

const PILL = { w: 340, h: 46 };
const DISC = { w: 52, h: 52 };

export function MusicFloatingPlayer({ on, hidden }: { on: boolean; hidden: boolean }) {
  const s = useMusic();
  const dock = useDock();
  const [mini, setMini] = useState(() => readText(KEYS.mini) === "1");
  const [pos, setPos] = useState(readPos);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const opener = useRef<HTMLButtonElement | null>(null);
  const { open, setOpen, panelRef } = usePanel(opener);
  const swallowClick = useRef(false);
  const prevDock = useRef(dock);
  useEffect(() => {
    if (prevDock.current !== dock && dock === "float" && !mini) setOpen(true);
    prevDock.current = dock;
  }, [dock, mini, setOpen]);
  const size = mini ? DISC : PILL;
  // The player floats over the page: the area right of the rail and below the title bar, whose
  // left and bottom edges its position counts from. It follows that area as the rail slides.
  const area = usePageArea(on && dock === "float" && !hidden);
  const parent = () => ({ w: area.width, h: area.height });
  const shown = clampPos(pos, size.w, size.h, parent().w, parent().h);
  if (!on || dock !== "float" || hidden) return null;
  const store = (p: Pos) => writeJson(KEYS.pos, p);
  const move = (dx: number, dy: number) => {
    const { w, h } = parent();
    const p = clampPos({ left: shown.left + dx, bottom: shown.bottom - dy }, size.w, size.h, w, h);
    setPos(p);
    store(p);
  };
  const reset = () => {
    setPos({ ...HOME });
    store({ ...HOME });
  };
  const resize = (toMini: boolean) => {
    const { w, h } = parent();
    const from = toMini ? PILL : DISC;
    const to = toMini ? DISC : PILL;
    const p = clampPos(anchorResize(shown, from.w, from.h, to.w, to.h, w, h), to.w, to.h, w, h);
    setPos(p);
    store(p);
    setMini(toMini);
    writeText(KEYS.mini, toMini ? "1" : "0");
    setOpen(false);
  };
  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const target = e.target as Element;
    // The grip drags at once; the rest of the player after 5 px, never from its inputs and buttons.
    const grip = !!target.closest(".mp-grip");
    if (!grip && target.closest("input, button")) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const start = shown;
    let dragging = grip;
    const onMove = (ev: PointerEvent) => {
      const dx = ev.clientX - x0;
      const dy = ev.clientY - y0;
      if (!dragging && Math.hypot(dx, dy) < 5) return;
      dragging = true;
      const { w, h } = parent();
      setPos(clampPos({ left: start.left + dx, bottom: start.bottom - dy }, size.w, size.h, w, h));
    };
    const onUp = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (!dragging) return;
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const { w, h } = parent();
      const p = clampPos(
        { left: start.left + ev.clientX - x0, bottom: start.bottom - (ev.clientY - y0) },
        size.w,
        size.h,
        w,
        h,
      );
      setPos(p);
      store(p);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };
  const onClickCapture = (e: React.MouseEvent) => {
    if (swallowClick.current) {
      e.stopPropagation();
      e.preventDefault();
      swallowClick.current = false;
    }
  };
  const onGripKey = (e: ReactKeyboardEvent) => {
    const step = e.shiftKey ? 64 : 16;
    const d: Record<string, [number, number]> = {
      ArrowLeft: [-step, 0],
      ArrowRight: [step, 0],
      ArrowUp: [0, -step],
      ArrowDown: [0, step],
    };
    const m = d[e.key];
    if (!m) return;
    e.preventDefault();
    move(m[0], m[1]);
  };
  const t = currentTrack(s);
  // The panel opens away from the near edge, as tall as the far side allows.
  const { h: ph } = parent();
  const inLowerHalf = ph - shown.bottom - size.h / 2 > ph / 2;
  const room = inLowerHalf ? ph - shown.bottom - size.h - 8 - MARGIN : shown.bottom - 8 - MARGIN;
  const panelStyle = inLowerHalf
    ? { bottom: size.h + 8, maxHeight: Math.max(220, room) }
    : { top: size.h + 8, maxHeight: Math.max(220, room) };
  const sub = t
    ? t.artist || "Unknown artist"
    : !setUp(s)
      ? "Choose a folder"
      : s.scanning
        ? "Scanning…"
        : songs(s.tracks.length);
  return (
    <div
      ref={rootRef}
      className={"mp-dock mp-float" + (mini ? " mini" : "")}
      style={{ left: area.left + shown.left, bottom: area.bottom + shown.bottom }}
      onPointerDown={onPointerDown}
      onClickCapture={onClickCapture}
    >
      {mini ? (
        <>
          <button
            type="button"
            className="mp-disc"
            title="Make the music player bigger"
            aria-label="Make the music player bigger"
            onClick={() => resize(false)}
            onDoubleClick={reset}
            style={{ ["--mp-ring" as string]: `${Math.round(progressOf(s) * 100)}%` }}
          >
            <Art src={t?.art ?? ""} size={44} />
          </button>
          <Btn label={s.playing ? "Pause" : "Play"} onClick={P.togglePlay} className="mp-disc-play">
            {s.playing ? <Icon name="pause" /> : <Icon name="play" />}
          </Btn>
        </>
      ) : (
        <>
          <button
            type="button"
            className="mp-grip"
            aria-label="Move the music player"
            title="Drag to move · double-click to put it back"
            onKeyDown={onGripKey}
            onDoubleClick={reset}
          >
            ⋮⋮
          </button>
          <button
            ref={opener}
            type="button"
            className="mp-pill-info"
            aria-label={open ? "Close the music player" : "Open the music player"}
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            <Art src={t?.art ?? ""} size={30} />
            <span className="mp-tb-text">
              <span className="mp-tb-title">{t?.title || "Music"}</span>
              <span className="mp-tb-artist">{sub}</span>
            </span>
            <span aria-hidden="true">{open ? "▾" : "▴"}</span>
          </button>
          <Transport s={s} />
          <Btn label="Make the music player smaller" onClick={() => resize(true)}>
            –
          </Btn>
          <span className="mp-bar" aria-hidden="true">
            <span style={{ width: `${progressOf(s) * 100}%` }} />
          </span>
          {open && (
            <div ref={panelRef} className="mp-pop mp-pop-float" style={panelStyle}>
              <MusicPanel onClose={() => setOpen(false)} />
            </div>
          )}
        </>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Video tile

interface TilePos {
  right: number;
  bottom: number;
  compact: boolean;
}

function readTile(): TilePos {
  const p = readJson<Record<string, unknown>>(KEYS.ytTile, {}, "object");
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 16);
  return { right: n(p.right), bottom: n(p.bottom), compact: p.compact === true };
}

export function MusicVideoTile({ on }: { on: boolean }) {
  const s = useMusic();
  useSpotsVersion();
  const [tile, setTile] = useState(readTile);
  const [hiddenSince, setHiddenSince] = useState(false);
  const spotRef = useRef<HTMLDivElement | null>(null);
  // Hidden until playback starts again (a change from paused to playing).
  const [lastPlaying, setLastPlaying] = useState(s.playing);
  if (lastPlaying !== s.playing) {
    setLastPlaying(s.playing);
    if (s.playing && hiddenSince) setHiddenSince(false);
  }
  const showing = on && Y.youtubeShowing() && !Y.hasPanelSpot() && !hiddenSince;
  useEffect(() => {
    if (!showing || !spotRef.current) return;
    return Y.registerVideoSpot(spotRef.current, "tile");
  }, [showing]);
  if (!showing) return null;
  const w = tile.compact ? 214 : 356;
  const h = tile.compact ? 150 : 244;
  const clampT = (p: TilePos): TilePos => ({
    ...p,
    right: Math.round(Math.min(Math.max(8, p.right), Math.max(8, window.innerWidth - w - 8))),
    bottom: Math.round(Math.min(Math.max(8, p.bottom), Math.max(8, window.innerHeight - h - 8))),
  });
  const put = (p: TilePos) => {
    const c = clampT(p);
    setTile(c);
    writeJson(KEYS.ytTile, c);
  };
  const shown = clampT(tile);
  const onBarDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button:not(.mp-grip)")) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    const onMove = (ev: PointerEvent) => {
      if (!dragging && Math.hypot(ev.clientX - x0, ev.clientY - y0) < 3) return;
      dragging = true;
      setTile(
        clampT({
          ...shown,
          right: shown.right - (ev.clientX - x0),
          bottom: shown.bottom - (ev.clientY - y0),
        }),
      );
    };
    const onUp = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (dragging)
        put({ ...shown, right: shown.right - (ev.clientX - x0), bottom: shown.bottom - (ev.clientY - y0) });
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };
  const onGripKey = (e: ReactKeyboardEvent) => {
    const step = e.shiftKey ? 64 : 16;
    const d: Record<string, [number, number]> = {
      ArrowLeft: [step, 0],
      ArrowRight: [-step, 0],
      ArrowUp: [0, step],
      ArrowDown: [0, -step],
    };
    const m = d[e.key];
    if (!m) return;
    e.preventDefault();
    put({ ...shown, right: shown.right + m[0], bottom: shown.bottom + m[1] });
  };
  const t = currentTrack(s);
  return (
    <section
      className="mp-tile"
      role="region"
      aria-label="YouTube video"
      style={{ right: shown.right, bottom: shown.bottom, width: w }}
    >
      <div className="mp-tile-bar" onPointerDown={onBarDown}>
        <button
          type="button"
          className="mp-grip"
          aria-label="Move the video"
          title="Drag to move · double-click to put it back"
          onKeyDown={onGripKey}
          onDoubleClick={() => put({ ...shown, right: 16, bottom: 16 })}
        >
          ⋮⋮
        </button>
        <span className="mp-tile-title">{t?.title ?? ""}</span>
        <Btn
          label={tile.compact ? "Make the video bigger" : "Make the video smaller"}
          onClick={() => put({ ...shown, compact: !tile.compact })}
        >
          {tile.compact ? "⤢" : "⤡"}
        </Btn>
        <Btn
          label="Pause and hide the video"
          onClick={() => {
            P.pause();
            setHiddenSince(true);
          }}
        >
          ×
        </Btn>
      </div>
      <div ref={spotRef} className="mp-tile-spot" style={{ height: h - 34 }} />
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Windowed rows

const ROW = 46;

export function windowRange(scrollTop: number, height: number, count: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW) - 4);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW) + 4);
  return [first, last];
}

function Rows<T>({
  items,
  render,
  label,
}: {
  items: readonly T[];
  render: (item: T, i: number) => ReactNode;
  label: string;
}) {
  const [top, setTop] = useState(0);
  const [first, last] = windowRange(top, 300, items.length);
  return (
    <div
      className="mp-rows"
      role="list"
      aria-label={label}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: items.length * ROW, position: "relative" }}>
        {items.slice(first, last).map((item, k) => (
          <div key={first + k} role="listitem" className="mp-row" style={{ top: (first + k) * ROW }}>
            {render(item, first + k)}
          </div>
        ))}
      </div>
    </div>
  );
}

function trackLine(t: Track): string {
  const parts = [t.artist, t.album].filter(Boolean).join(" · ");
  return parts || (t.source === "youtube" ? "YouTube" : "Unknown artist");
}

interface SongActions {
  onPlay: () => void;
  extra?: ReactNode;
  queueActions?: boolean;
  onPick?: (items: Track[], name: string) => void;
  removeLabel?: string;
  onRemove?: () => void;
}

function SongRow({ t, s, a }: { t: Track; s: MusicState; a: SongActions }) {
  const fav = s.favorites.includes(t.path);
  const un = s.unavailable.get(t.path);
  return (
    <>
      <button
        type="button"
        className="mp-song"
        title={un ? `${un} Click to try again.` : `Play ${t.title}`}
        onClick={a.onPlay}
      >
        <Art src={t.art} size={34} />
        <span className="mp-song-text">
          <span className="mp-song-title">{t.title}</span>
          <span className="mp-song-sub">{un ? "Can't be played here" : trackLine(t)}</span>
        </span>
        {t.source === "youtube" && (
          <span className="mp-yt-mark" aria-label="YouTube">
            ▶
          </span>
        )}
        <span className="mp-dur">{formatTime(t.duration)}</span>
      </button>
      <Btn
        label={fav ? `Remove “${t.title}” from Favorites` : `Add “${t.title}” to Favorites`}
        onClick={() => P.toggleFavorite(t)}
        pressed={fav}
      >
        {fav ? "♥" : "♡"}
      </Btn>
      {a.onPick && (
        <Btn label={`Add “${t.title}” to a playlist`} onClick={() => a.onPick!([t], t.title)}>
          ＋
        </Btn>
      )}
      {a.queueActions && (
        <>
          <Btn label={`Play “${t.title}” next`} onClick={() => P.playNext([t])}>
            ↪
          </Btn>
          <Btn label={`Add “${t.title}” to the queue`} onClick={() => P.addToQueue([t])}>
            ≡
          </Btn>
        </>
      )}
      {a.onRemove && (
        <Btn label={a.removeLabel!} onClick={a.onRemove}>
          ×
        </Btn>
      )}
    </>
  );
}

const matches = (t: Track, q: string) =>
  !q || [t.title, t.artist, t.album].some((x) => (x || "").toLowerCase().includes(q.toLowerCase()));

// ---------------------------------------------------------------------------------------------
// Playlist picker and name form

function NameForm({
  initial = "",
  submit,
  onDone,
  onCancel,
}: {
  initial?: string;
  submit: string;
  onDone: (name: string) => void;
  onCancel?: () => void;
}) {
  const [name, setName] = useState(initial);
  return (
    <form
      className="mp-form"
      onSubmit={(e) => {
        e.preventDefault();
        onDone(name);
        setName("");
      }}
    >
      <input
        value={name}
        maxLength={80}
        placeholder="Playlist name"
        aria-label="Playlist name"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && onCancel) {
            e.stopPropagation();
            onCancel();
          }
        }}
      />
      <button type="submit" className="mp-text-btn">
        {submit}
      </button>
    </form>
  );
}

function Picker({
  items,
  name,
  onClose,
  onAdded,
}: {
  items: Track[];
  name: string;
  onClose: () => void;
  onAdded: (name: string) => void;
}) {
  const s = useMusic();
  const keys = items.map((t) => t.path);
  return (
    <div className="mp-picker" role="dialog" aria-label="Add to a playlist">
      <div className="mp-picker-head">
        <strong>Add to a playlist</strong>
        <span className="mp-song-sub">{name}</span>
      </div>
      {s.playlists.map((p) => {
        const full = keys.every((k) => p.paths.includes(k));
        return (
          <button
            key={p.id}
            type="button"
            className="mp-picker-row"
            disabled={full}
            onClick={() => {
              P.addToPlaylist(p.id, items);
              onAdded(p.name);
            }}
          >
            {p.name}
            {full && <span className="mp-song-sub"> Already in it</span>}
          </button>
        );
      })}
      <NameForm
        submit="Create"
        onDone={(n) => {
          const id = P.createPlaylist(n, items);
          onAdded(getMusic().playlists.find((p) => p.id === id)?.name ?? n);
        }}
        onCancel={onClose}
      />
      <button type="button" className="mp-text-btn" onClick={onClose}>
        Cancel
      </button>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// The panel

type Tab = "next" | "songs" | "albums" | "playlists" | "youtube" | "folders";
const TABS: [Tab, string][] = [
  ["next", "Up next"],
  ["songs", "Songs"],
  ["albums", "Albums"],
  ["playlists", "Playlists"],
  ["youtube", "YouTube"],
];

function firstTab(s: MusicState): Tab {
  if (s.queue.length > 0) return "next";
  if (s.tracks.length > 0 || s.scanning) return "songs";
  if (s.folders.length > 0) return "folders";
  return "youtube";
}

function DockButton() {
  const dock = useDock();
  return dock === "float" ? (
    <Btn label="Move the player to the top bar" onClick={() => writeDock("titlebar")}>
      <Icon name="dock" />
    </Btn>
  ) : (
    <Btn label="Float the player over the page" onClick={() => writeDock("float")}>
      <Icon name="float" />
    </Btn>
  );
}

function VideoSpot() {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => (ref.current ? Y.registerVideoSpot(ref.current, "panel") : undefined), []);
  return <div ref={ref} className="mp-panel-spot" />;
}

export function MusicPanel({ onClose }: { onClose: () => void }) {
  const s = useMusic();
  const [tab, setTab] = useState<Tab>(() => firstTab(s));
  const [picking, setPicking] = useState<{ items: Track[]; name: string } | null>(null);
  const [added, setAdded] = useState("");
  useEffect(() => {
    if (!added) return;
    const timer = setTimeout(() => setAdded(""), 2500);
    return () => clearTimeout(timer);
  }, [added]);
  const pick = (items: Track[], name: string) => setPicking({ items, name });
  const picker = picking && (
    <Picker
      items={picking.items}
      name={picking.name}
      onClose={() => setPicking(null)}
      onAdded={(n) => {
        setPicking(null);
        setAdded(`Added to “${n}”.`);
      }}
    />
  );

  if (!setUp(s))
    return (
      <div className="mp-panel mp-setup" role="dialog" aria-label="Music">
        <div className="mp-head">
          <h2>Your music while you read</h2>
          <DockButton />
          <Btn label="Close" onClick={onClose}>
            ×
          </Btn>
        </div>
        <p>
          Choose the folders your music is in — Kavrel plays it from there, nothing is copied — or search
          YouTube.
        </p>
        <button type="button" className="mp-primary" onClick={() => void P.addMusicFolders()}>
          Choose music folders
        </button>
        <div className="mp-or">or</div>
        <YouTubeBox onPick={pick} />
        <p className="mp-note">
          Pick one folder or several at once — you can add more later from Folders. MP3, AAC/M4A, FLAC and
          WAV.
        </p>
        {picker}
      </div>
    );

  const t = currentTrack(s);
  const showSpot = !!t && t.source === "youtube" && Y.youtubeShowing();
  const fav = t ? s.favorites.includes(t.path) : false;
  const nowSub = t
    ? [t.artist, t.album].filter(Boolean).join(" · ") || "Unknown artist"
    : `${songs(s.tracks.length)} in your library`;
  const repeatLabel =
    s.repeat === "off" ? "Repeat off" : s.repeat === "all" ? "Repeat all" : "Repeat this song";
  return (
    <div className="mp-panel" role="dialog" aria-label="Music">
      {showSpot && <VideoSpot />}
      <div className="mp-now">
        <Art src={t?.art ?? ""} size={64} />
        <div className="mp-now-text">
          <div className="mp-now-title">{t ? t.title : "Nothing playing"}</div>
          <div className="mp-song-sub">{nowSub}</div>
          {s.error && (
            <div className="mp-error" role="alert">
              {s.error}
            </div>
          )}
        </div>
        {t && (
          <Btn
            label={fav ? `Remove “${t.title}” from Favorites` : `Add “${t.title}” to Favorites`}
            onClick={() => P.toggleFavorite(t)}
            pressed={fav}
          >
            {fav ? "♥" : "♡"}
          </Btn>
        )}
        <DockButton />
        <Btn label="Close" onClick={onClose}>
          ×
        </Btn>
      </div>
      <input
        type="range"
        className="mp-seek"
        min={0}
        max={s.duration > 0 ? s.duration : 1}
        step={0.5}
        value={Math.min(s.time, s.duration || 0)}
        disabled={!(s.duration > 0)}
        aria-label="Position in the song"
        aria-valuetext={`${formatTime(s.time)} of ${formatTime(s.duration)}`}
        onChange={(e) => P.seek(Number(e.target.value))}
      />
      <div className="mp-times" aria-hidden="true">
        <span>{formatTime(s.time)}</span>
        <span>{formatTime(s.duration)}</span>
      </div>
      <div className="mp-controls">
        <Btn label={s.shuffle ? "Shuffle on" : "Shuffle off"} onClick={P.toggleShuffle} pressed={s.shuffle}>
          <Icon name="shuffle" />
        </Btn>
        <Btn label="Previous" onClick={P.previous}>
          <Icon name="prev" />
        </Btn>
        <Btn label={s.playing ? "Pause" : "Play"} onClick={P.togglePlay} className="mp-play">
          {s.playing ? <Icon name="pause" /> : <Icon name="play" />}
        </Btn>
        <Btn label="Next" onClick={() => P.next()}>
          <Icon name="next" />
        </Btn>
        <Btn label={repeatLabel} onClick={P.cycleRepeat} pressed={s.repeat !== "off"}>
          <Icon name="repeat" />
          {s.repeat === "one" && <small>1</small>}
        </Btn>
      </div>
      <div className="mp-row-line">
        <Btn label={s.muted ? "Unmute" : "Mute"} onClick={P.toggleMute}>
          {s.muted ? <Icon name="mute" /> : <Icon name="volume" />}
        </Btn>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={s.muted ? 0 : s.volume}
          aria-label="Volume"
          onChange={(e) => P.setVolume(Number(e.target.value))}
        />
        <button
          type="button"
          className="mp-text-btn"
          title="How long one song fades into the next. Click to change."
          onClick={P.cycleCrossfade}
        >
          {s.crossfade > 0 ? `Crossfade ${s.crossfade}s` : "Crossfade off"}
        </button>
      </div>
      <div className="mp-row-line">
        {s.opacity < 1 ? (
          <Btn label="Make the player solid" onClick={() => P.setOpacity(1)}>
            ◐
          </Btn>
        ) : (
          <Btn label="Player opacity" onClick={() => {}} disabled>
            ◐
          </Btn>
        )}
        <input
          type="range"
          min={0.3}
          max={1}
          step={0.05}
          value={s.opacity}
          aria-label="Player opacity"
          onChange={(e) => P.setOpacity(Number(e.target.value))}
        />
        <span className="mp-song-sub">{Math.round(s.opacity * 100)}%</span>
      </div>
      <div className="mp-tabs" role="tablist">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
        <button
          type="button"
          role="tab"
          aria-selected={tab === "folders"}
          aria-label="Your music folders"
          title="Your music folders"
          onClick={() => setTab("folders")}
        >
          <Icon name="folder" />
        </button>
      </div>
      <div className="mp-tab-body">
        {tab === "next" && <UpNext s={s} />}
        {tab === "songs" && <Songs s={s} onPick={pick} />}
        {tab === "albums" && <Albums s={s} onPick={pick} />}
        {tab === "playlists" && <Playlists s={s} onPick={pick} />}
        {tab === "youtube" && <YouTubeTab s={s} onPick={pick} />}
        {tab === "folders" && <Folders s={s} />}
      </div>
      {added && (
        <div className="mp-added" role="status">
          {added}
        </div>
      )}
      {picker}
    </div>
  );
}

type PickFn = (items: Track[], name: string) => void;

function Empty({ children }: { children: ReactNode }) {
  return <p className="mp-empty">{children}</p>;
}

function UpNext({ s }: { s: MusicState }) {
  const rows = s.queue
    .map((k, i) => ({ t: resolveKey(s, k), i }))
    .filter((r): r is { t: Track; i: number } => !!r.t);
  if (rows.length === 0) return <Empty>Nothing lined up. Pick a song or an album.</Empty>;
  return (
    <Rows
      label="Up next"
      items={rows}
      render={({ t, i }) => (
        <SongRow
          t={t}
          s={s}
          a={{
            onPlay: () => P.playAt(i),
            ...(i !== s.index
              ? { removeLabel: `Remove “${t.title}” from Up next`, onRemove: () => P.removeFromQueue(i) }
              : {}),
          }}
        />
      )}
    />
  );
}

function Search({
  value,
  onChange,
  placeholder,
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
}) {
  return (
    <input
      className="mp-search"
      type="search"
      value={value}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function Songs({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [q, setQ] = useState("");
  const list = s.tracks.filter((t) => matches(t, q));
  return (
    <>
      <Search value={q} onChange={setQ} placeholder="Search songs, artists and albums" />
      {list.length === 0 ? (
        <Empty>
          {s.scanning && s.tracks.length === 0
            ? "Scanning your music…"
            : q
              ? "No songs match."
              : "No songs found in your folders. Check them in Folders."}
        </Empty>
      ) : (
        <Rows
          label="Songs"
          items={list}
          render={(t, i) => (
            <SongRow t={t} s={s} a={{ onPlay: () => P.playTracks(list, i), onPick, queueActions: true }} />
          )}
        />
      )}
    </>
  );
}

function Albums({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [q, setQ] = useState("");
  const [openKey, setOpenKey] = useState<string | null>(null);
  const albums = albumsOf(s.tracks.filter((t) => matches(t, q)));
  const album = openKey
    ? (albums.find((a) => a.key === openKey) ?? albumsOf(s.tracks).find((a) => a.key === openKey))
    : null;
  if (album)
    return (
      <>
        <div className="mp-list-head">
          <button type="button" className="mp-text-btn" onClick={() => setOpenKey(null)}>
            All albums
          </button>
          <Art src={album.art} size={34} />
          <span className="mp-song-text">
            <span className="mp-song-title">{album.name}</span>
            <span className="mp-song-sub">{album.artist}</span>
          </span>
          <AlbumActions a={album} onPick={onPick} />
          <button type="button" className="mp-text-btn" onClick={() => P.playTracks(album.tracks)}>
            Play
          </button>
        </div>
        <Rows
          label={album.name}
          items={album.tracks}
          render={(t, i) => (
            <SongRow
              t={t}
              s={s}
              a={{ onPlay: () => P.playTracks(album.tracks, i), onPick, queueActions: true }}
            />
          )}
        />
      </>
    );
  return (
    <>
      <Search value={q} onChange={setQ} placeholder="Search albums and artists" />
      {albums.length === 0 ? (
        <Empty>{q ? "No albums match." : "No albums yet."}</Empty>
      ) : (
        <Rows
          label="Albums"
          items={albums}
          render={(a) => (
            <>
              <button type="button" className="mp-song" onClick={() => setOpenKey(a.key)}>
                <Art src={a.art} size={34} />
                <span className="mp-song-text">
                  <span className="mp-song-title">{a.name}</span>
                  <span className="mp-song-sub">{`${a.artist} · ${songs(a.tracks.length)}`}</span>
                </span>
              </button>
              <AlbumActions a={a} onPick={onPick} />
              <Btn label={`Play “${a.name}”`} onClick={() => P.playTracks(a.tracks)}>
                <Icon name="play" />
              </Btn>
            </>
          )}
        />
      )}
    </>
  );
}

function AlbumActions({ a, onPick }: { a: Album; onPick: PickFn }) {
  return (
    <>
      <Btn label={`Add “${a.name}” to a playlist`} onClick={() => onPick(a.tracks, a.name)}>
        ＋
      </Btn>
      <Btn label={`Play “${a.name}” next`} onClick={() => P.playNext(a.tracks)}>
        ↪
      </Btn>
      <Btn label={`Add “${a.name}” to the queue`} onClick={() => P.addToQueue(a.tracks)}>
        ≡
      </Btn>
    </>
  );
}

function Playlists({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [openId, setOpenId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const resolveAll = (keys: string[]) => keys.map((k) => resolveKey(s, k)).filter((t): t is Track => !!t);
  const favorites: Playlist = { id: "", name: "Favorites", paths: s.favorites };
  const list = openId === "" ? favorites : s.playlists.find((p) => p.id === openId);
  if (openId !== null && list) {
    const tracks = resolveAll(list.paths);
    const isFav = openId === "";
    return (
      <>
        <div className="mp-list-head">
          <button type="button" className="mp-text-btn" onClick={() => setOpenId(null)}>
            All playlists
          </button>
          <span className="mp-song-text">
            <span className="mp-song-title">{list.name}</span>
            <span className="mp-song-sub">{songs(tracks.length)}</span>
          </span>
          {!isFav && (
            <>
              <Btn label={`Rename “${list.name}”`} onClick={() => setRenaming(true)}>
                <Icon name="pencil" />
              </Btn>
              <Btn label={`Delete “${list.name}”`} onClick={() => setConfirmDelete(true)}>
                <Icon name="trash" />
              </Btn>
              {confirmDelete && (
                <button
                  type="button"
                  className="mp-text-btn mp-danger"
                  autoFocus
                  onBlur={() => setConfirmDelete(false)}
                  onClick={() => {
                    P.deletePlaylist(list.id);
                    setOpenId(null);
                    setConfirmDelete(false);
                  }}
                >
                  Delete
                </button>
              )}
            </>
          )}
          <button
            type="button"
            className="mp-text-btn"
            disabled={tracks.length === 0}
            onClick={() => P.playTracks(tracks)}
          >
            Play
          </button>
        </div>
        {renaming && (
          <NameForm
            initial={list.name}
            submit="Save"
            onDone={(n) => {
              P.renamePlaylist(list.id, n);
              setRenaming(false);
            }}
            onCancel={() => setRenaming(false)}
          />
        )}
        {tracks.length === 0 ? (
          <Empty>
            {isFav
              ? "Press the heart on a song or a YouTube video to keep it here."
              : "Nothing here yet. Add songs and videos with the playlist button next to each one."}
          </Empty>
        ) : (
          <Rows
            label={list.name}
            items={tracks}
            render={(t, i) => (
              <SongRow
                t={t}
                s={s}
                a={{
                  onPlay: () => P.playTracks(tracks, i),
                  queueActions: true,
                  ...(isFav
                    ? {}
                    : {
                        removeLabel: `Remove “${t.title}” from ${list.name}`,
                        onRemove: () => P.removeFromPlaylist(list.id, t.path),
                      }),
                }}
              />
            )}
          />
        )}
      </>
    );
  }
  void onPick;
  const rows = [favorites, ...s.playlists];
  return (
    <>
      <Rows
        label="Playlists"
        items={rows}
        render={(p) => {
          const tracks = resolveAll(p.paths);
          return (
            <button type="button" className="mp-song" onClick={() => setOpenId(p.id)}>
              <Art src={tracks[0]?.art ?? ""} size={34} />
              <span className="mp-song-text">
                <span className="mp-song-title">{p.name}</span>
                <span className="mp-song-sub">{songs(tracks.length)}</span>
              </span>
            </button>
          );
        }}
      />
      {creating ? (
        <NameForm
          submit="Create"
          onDone={(n) => {
            P.createPlaylist(n);
            setCreating(false);
          }}
          onCancel={() => setCreating(false)}
        />
      ) : (
        <button type="button" className="mp-text-btn" onClick={() => setCreating(true)}>
          New playlist
        </button>
      )}
    </>
  );
}

function YouTubeBox({ onPick, onResults }: { onPick: PickFn; onResults?: (r: Track[] | null) => void }) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error?: boolean; entry?: SavedEntry } | null>(null);
  const [results, setResults] = useState<Track[] | null>(null);
  const [searched, setSearched] = useState("");
  const s = useMusic();
  const isLink = !text.trim() || Y.parseYouTubeLink(text) !== null;
  const showResults = (r: Track[] | null) => {
    setResults(r);
    onResults?.(r);
  };
  const submit = async (value: string) => {
    const v = value.trim();
    if (!v || busy) return;
    setBusy(true);
    const link = Y.parseYouTubeLink(v);
    try {
      if (link) {
        setMessage(link.listId ? { text: "Reading the playlist…" } : null);
        const entry = await Y.resolveYouTubeLink(v);
        const keys = Y.entryKeys(entry);
        const x =
          entry.kind === "playlist" ? `“${entry.title}” (${countText(keys.length, "video")})` : "The video";
        if (getMusic().playing) {
          P.addToQueue(keys);
          setMessage({ text: `${x} is at the end of the queue.`, entry });
        } else {
          Y.playYouTubeEntry(entry);
          setMessage({ text: entry.kind === "playlist" ? `Playing ${x}.` : "Playing." });
        }
        setText("");
        showResults(null);
      } else {
        const found = await Y.searchYouTube(v);
        setSearched(v);
        setMessage(null);
        showResults(found);
      }
    } catch (e) {
      setMessage({ text: e instanceof Error ? e.message : String(e), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="mp-ytbox">
      <form
        className="mp-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit(text);
        }}
      >
        <input
          value={text}
          placeholder="Search YouTube or paste a link"
          aria-label="Search YouTube or paste a link"
          onChange={(e) => setText(e.target.value)}
          onPaste={(e) => {
            const pasted = e.clipboardData.getData("text");
            if (Y.parseYouTubeLink(pasted)) {
              e.preventDefault();
              setText(pasted);
              void submit(pasted);
            }
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape" && results) {
              e.stopPropagation();
              setText("");
              showResults(null);
            }
          }}
        />
        <button type="submit" className="mp-text-btn">
          {busy ? "…" : isLink ? "Add" : "Search"}
        </button>
      </form>
      {message && (
        <div className={message.error ? "mp-error" : "mp-msg"} role={message.error ? "alert" : "status"}>
          {message.text}
          {message.entry && (
            <button type="button" className="mp-text-btn" onClick={() => Y.playYouTubeEntry(message.entry!)}>
              Play now
            </button>
          )}
        </div>
      )}
      {results &&
        (results.length === 0 ? (
          <Empty>{`Nothing on YouTube for “${searched}”.`}</Empty>
        ) : (
          <Rows
            label="YouTube results"
            items={results}
            render={(t) => (
              <SongRow t={t} s={s} a={{ onPlay: () => Y.playSearchResult(t), onPick, queueActions: true }} />
            )}
          />
        ))}
    </div>
  );
}

function YouTubeTab({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [hasResults, setHasResults] = useState(false);
  return (
    <>
      <YouTubeBox onPick={onPick} onResults={(r) => setHasResults(r !== null)} />
      {!hasResults &&
        (s.ytSaved.length === 0 ? (
          <Empty>
            Search YouTube or paste a link to a video or playlist: it plays here, in the same queue as your
            music.
          </Empty>
        ) : (
          <Rows
            label="Saved on YouTube"
            items={s.ytSaved}
            render={(e) => {
              if (e.kind === "video") {
                const t = s.yt.get(e.path);
                if (!t) return null;
                return (
                  <SongRow
                    t={t}
                    s={s}
                    a={{
                      onPlay: () => Y.playYouTubeEntry(e),
                      onPick,
                      queueActions: true,
                      removeLabel: `Remove “${t.title}” from YouTube`,
                      onRemove: () => Y.forgetYouTubeEntry(e.key),
                    }}
                  />
                );
              }
              const keys = Y.entryKeys(e);
              const tracks = keys.map((k) => s.yt.get(k)!).filter(Boolean);
              return (
                <>
                  <button
                    type="button"
                    className="mp-song"
                    onClick={() => Y.playYouTubeEntry(e)}
                    title={`Play ${e.title}`}
                  >
                    <Art src={e.art} size={34} />
                    <span className="mp-song-text">
                      <span className="mp-song-title">{e.title}</span>
                      <span className="mp-song-sub">
                        {["Playlist", e.author, countText(keys.length, "video")].filter(Boolean).join(" · ")}
                      </span>
                    </span>
                  </button>
                  <Btn label={`Add “${e.title}” to a playlist`} onClick={() => onPick(tracks, e.title)}>
                    ＋
                  </Btn>
                  <Btn label={`Play “${e.title}” next`} onClick={() => P.playNext(keys)}>
                    ↪
                  </Btn>
                  <Btn label={`Add “${e.title}” to the queue`} onClick={() => P.addToQueue(keys)}>
                    ≡
                  </Btn>
                  <Btn label={`Remove “${e.title}” from YouTube`} onClick={() => Y.forgetYouTubeEntry(e.key)}>
                    ×
                  </Btn>
                </>
              );
            }}
          />
        ))}
      <p className="mp-note">
        Plays in YouTube's own player, so the video shows while it plays — ads included.
      </p>
    </>
  );
}

const lastSegment = (p: string) =>
  p
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() || p;

function Folders({ s }: { s: MusicState }) {
  return (
    <>
      <div role="list" aria-label="Your music folders">
        {s.folders.map((f) => {
          const inside = s.tracks.filter((t) =>
            t.path.startsWith(f.replace(/[\\/]+$/, "") + (f.includes("\\") && !f.includes("/") ? "\\" : "/")),
          );
          const name = lastSegment(f);
          return (
            <div key={f} role="listitem" className="mp-row static">
              <button
                type="button"
                className="mp-song"
                onClick={() => P.playTracks(inside)}
                disabled={inside.length === 0}
              >
                <span className="mp-art" style={{ width: 34, height: 34 }} aria-hidden="true">
                  <Icon name="folder" />
                </span>
                <span className="mp-song-text">
                  <span className="mp-song-title">{name}</span>
                  <span className="mp-song-sub">{f}</span>
                </span>
                <span className="mp-dur">
                  {s.scanning && inside.length === 0 ? "…" : songs(inside.length)}
                </span>
              </button>
              <Btn label={`Stop playing music from ${name}`} onClick={() => void P.removeMusicFolder(f)}>
                ×
              </Btn>
            </div>
          );
        })}
      </div>
      <div className="mp-row-line">
        <button type="button" className="mp-text-btn" onClick={() => void P.addMusicFolders()}>
          Add folders
        </button>
        <button
          type="button"
          className="mp-text-btn"
          disabled={s.scanning}
          onClick={() => void P.scanMusic()}
        >
          {s.scanning ? "Scanning your music…" : "Rescan your folders"}
        </button>
      </div>
      <p className="mp-note">You can pick several folders at once. Removing one never deletes your files.</p>
    </>
  );
}
