// The YouTube video tile: a small movable picture of the playing video.
import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";

import { readJson, writeJson } from "../app/bridge/storage";
import * as P from "./player";
import { currentTrack, KEYS } from "./store";
import * as Y from "./youtube";
import { Btn, useMusic, useSpotsVersion } from "./musicPieces";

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
