// The floating music player: a pill or a disc the user drags, kept inside the page.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";

import { readJson, readText, writeJson, writeText } from "../app/bridge/storage";
import * as P from "./player";
import { currentTrack, KEYS } from "./store";
import { MusicPanel } from "./MusicPanel";
import {
  Art,
  Btn,
  Icon,
  Transport,
  progressOf,
  setUp,
  songs,
  useDock,
  useMusic,
  usePanel,
} from "./musicPieces";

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
