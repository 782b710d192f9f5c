// The tile grid's pointer: a rubber band that selects the tiles it touches, and tiles dragged to a
// gap between others (the grid scrolls near its edges); a press that does not move stays a click.
import {
  useEffect,
  useRef,
  useState,
  type Dispatch,
  type PointerEvent,
  type RefObject,
  type SetStateAction,
} from "react";

import { boxHits, dropGap, move, type TileBox, type Work } from "./workingCopy";

interface Drag {
  kind: "tiles" | "band";
  x: number;
  y: number;
  /** Scroll position at the press, so the band follows scrolling. */
  scroll: number;
  moved: boolean;
  ids: Set<number>;
  base: Set<number>;
  pointer: { x: number; y: number };
}

export function useGridPointer({
  gridRef,
  work,
  setWork,
  sel,
  setSel,
  editable,
  preview,
  skipClickRef,
}: {
  gridRef: RefObject<HTMLDivElement | null>;
  work: Work;
  setWork: Dispatch<SetStateAction<Work>>;
  sel: Set<number>;
  setSel: Dispatch<SetStateAction<Set<number>>>;
  editable: boolean;
  preview: number | null;
  /** Set while the click that follows a drop must be ignored. */
  skipClickRef: RefObject<boolean>;
}) {
  const [band, setBand] = useState<{ left: number; top: number; width: number; height: number } | null>(null);
  const [dropAt, setDropAt] = useState<{ gap: number; slot: number } | null>(null);
  const [dragging, setDragging] = useState<Set<number> | null>(null);
  const drag = useRef<Drag | null>(null);
  const autoScroll = useRef<ReturnType<typeof setInterval> | null>(null);

  const boxes = (): (TileBox & { id: number })[] => {
    const grid = gridRef.current;
    if (!grid) return [];
    const g = grid.getBoundingClientRect();
    const byId = new Map<number, HTMLElement>();
    grid.querySelectorAll<HTMLElement>("[data-tile]").forEach((el) => byId.set(Number(el.dataset.tile), el));
    return work.tiles.flatMap((t) => {
      const el = byId.get(t.id);
      if (!el) return [];
      const r = el.getBoundingClientRect();
      const top = r.top - g.top + grid.scrollTop;
      return [
        { id: t.id, ch: t.ch, left: r.left - g.left, right: r.right - g.left, top, bottom: top + r.height },
      ];
    });
  };

  const stopAutoScroll = () => {
    if (autoScroll.current) clearInterval(autoScroll.current);
    autoScroll.current = null;
  };
  useEffect(() => stopAutoScroll, []);

  const onGridDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || preview !== null) return;
    const t = e.target as HTMLElement;
    if (t.closest("button, input, .pe-divider")) return;
    const tile = t.closest<HTMLElement>("[data-tile]");
    const grid = gridRef.current!;
    const modifier = e.shiftKey || e.ctrlKey || e.metaKey;
    if (tile) {
      if (!editable) return;
      const id = Number(tile.dataset.tile);
      drag.current = {
        kind: "tiles",
        x: e.clientX,
        y: e.clientY,
        scroll: grid.scrollTop,
        moved: false,
        ids: sel.has(id) ? new Set(sel) : new Set([id]),
        base: sel,
        pointer: { x: e.clientX, y: e.clientY },
      };
    } else {
      drag.current = {
        kind: "band",
        x: e.clientX,
        y: e.clientY,
        scroll: grid.scrollTop,
        moved: false,
        ids: new Set(),
        base: modifier ? new Set(sel) : new Set(),
        pointer: { x: e.clientX, y: e.clientY },
      };
    }
  };

  const bandStep = (d: Drag) => {
    const grid = gridRef.current!;
    const g = grid.getBoundingClientRect();
    const x0 = d.x - g.left;
    const y0 = d.y - g.top + d.scroll;
    const x1 = d.pointer.x - g.left;
    const y1 = d.pointer.y - g.top + grid.scrollTop;
    const rect = {
      left: Math.min(x0, x1),
      right: Math.max(x0, x1),
      top: Math.min(y0, y1),
      bottom: Math.max(y0, y1),
    };
    setBand({
      left: rect.left,
      top: rect.top,
      width: rect.right - rect.left,
      height: rect.bottom - rect.top,
    });
    setSel(new Set([...d.base, ...boxHits(boxes(), rect)]));
  };

  const tileDragStep = (d: Drag) => {
    const grid = gridRef.current!;
    const g = grid.getBoundingClientRect();
    const hit = dropGap(boxes(), d.pointer.x - g.left, d.pointer.y - g.top + grid.scrollTop);
    if (hit) setDropAt(hit);
  };

  const onGridMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    d.pointer = { x: e.clientX, y: e.clientY };
    if (!d.moved) {
      if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < 6) return;
      d.moved = true;
      if (d.kind === "tiles") setDragging(d.ids);
      // Captured only once it is a drag, so a plain click still reaches its tile.
      gridRef.current?.setPointerCapture?.(e.pointerId);
    }
    const grid = gridRef.current!;
    const g = grid.getBoundingClientRect();
    if (d.kind === "band") {
      if (e.clientY < g.top + 40) grid.scrollTop -= 18;
      else if (e.clientY > g.bottom - 40) grid.scrollTop += 18;
      bandStep(d);
      return;
    }
    const near = e.clientY < g.top + 50 ? -14 : e.clientY > g.bottom - 50 ? 14 : 0;
    stopAutoScroll();
    if (near !== 0)
      autoScroll.current = setInterval(() => {
        grid.scrollTop += near;
        if (drag.current) tileDragStep(drag.current);
      }, 16);
    tileDragStep(d);
  };

  const onGridUp = () => {
    const d = drag.current;
    drag.current = null;
    stopAutoScroll();
    if (!d) return;
    if (d.kind === "band") {
      setBand(null);
      if (!d.moved) setSel(d.base);
      else skipClickRef.current = false;
      return;
    }
    setDragging(null);
    if (d.moved) {
      skipClickRef.current = true;
      // The click that follows a drop is ignored; nothing follows when the pointer left the tile.
      setTimeout(() => (skipClickRef.current = false), 0);
      const at = dropAt;
      setDropAt(null);
      if (at) setWork((w) => move(w, d.ids, at.gap, at.slot));
    }
  };

  return { band, dropAt, dragging, onGridDown, onGridMove, onGridUp };
}
