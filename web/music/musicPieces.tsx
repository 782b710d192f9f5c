// What the music player's views share: the icons, cover art, buttons, transport and hooks
// that read the music store and the player's placement.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";

import { mediaUrl } from "../app/bridge/bridge";
import * as P from "./player";
import { countText, currentTrack, getMusic, readDock, subscribeMusic, type MusicState } from "./store";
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

export function Icon({ name }: { name: keyof typeof ICON_PATHS }) {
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

export function useDock(): "titlebar" | "float" {
  const [dock, setDock] = useState(readDock);
  useEffect(() => {
    const read = () => setDock(readDock());
    window.addEventListener("kavrel:music-dock-changed", read);
    return () => window.removeEventListener("kavrel:music-dock-changed", read);
  }, []);
  return dock;
}

export function useSpotsVersion(): number {
  const [v, setV] = useState(0);
  useEffect(() => Y.onVideoSpotsChanged(() => setV((x) => x + 1)), []);
  return v;
}

export const setUp = (s: MusicState) => s.folders.length > 0 || s.ytSaved.length > 0;
export const songs = (n: number) => countText(n, "song");

export function Art({ src, size }: { src: string; size: number }) {
  const [failed, setFailed] = useState("");
  return (
    <span className="mp-art" style={{ width: size, height: size }} aria-hidden="true">
      {src && failed !== src ? <img src={mediaUrl(src)} alt="" onError={() => setFailed(src)} /> : "♪"}
    </span>
  );
}

export function Btn({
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

export function Transport({ s }: { s: MusicState }) {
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

export const progressOf = (s: MusicState) =>
  s.duration > 0 ? Math.min(1, Math.max(0, s.time / s.duration)) : 0;

// ---------------------------------------------------------------------------------------------
// Panel opening, shared by the docks

export function usePanel(opener: React.RefObject<HTMLElement | null>) {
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
