// Drawing on the page: the overlay over the displayed pictures, the SVG of everyone's shapes and
// pings, and the drawing toolbar.
import { useEffect, useRef, useState } from "react";

import type { Ping } from "../../app/together/roomRecords";
import {
  farEnough,
  keepShape,
  MAX_POINTS,
  newShapeId,
  PALETTE,
  round4,
  STAMPS,
  type Shape,
  type ShapeKind,
} from "../../app/together/rules";

export type Tool = ShapeKind | "ping";

export const TOOLS: [Tool, string][] = [
  ["pen", "Pen"],
  ["marker", "Highlighter"],
  ["arrow", "Arrow"],
  ["ellipse", "Circle"],
  ["rect", "Box"],
  ["ping", "Point at something"],
];

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** One shape as SVG, in the box's pixels. */
function ShapeSvg({ s, w, h }: { s: Shape; w: number; h: number }) {
  const pts = s.pts.map(([x, y]) => [x * w, y * h] as const);
  const line = pts.map((p) => p.join(",")).join(" ");
  const common = { stroke: s.color, fill: "none", strokeLinecap: "round", strokeLinejoin: "round" } as const;
  const halo = (el: (extra: object) => React.ReactElement, width: number) => (
    <g>
      {el({
        stroke: "rgba(0,0,0,0.45)",
        strokeWidth: width + 3,
        fill: "none",
        strokeLinecap: "round",
        strokeLinejoin: "round",
      })}
      {el({ ...common, strokeWidth: width })}
    </g>
  );
  const [a, b] = [pts[0]!, pts[pts.length - 1]!];
  switch (s.kind) {
    case "pen":
      return halo((p) => <polyline points={line} {...p} />, 3.5);
    case "marker":
      return <polyline points={line} {...common} strokeWidth={18} opacity={0.38} />;
    case "arrow": {
      const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
      const side = Math.min(22, Math.max(10, 0.35 * len));
      const ang = Math.atan2(b[1] - a[1], b[0] - a[0]);
      const head = [ang + Math.PI - 0.5, ang + Math.PI + 0.5].map(
        (t) => `${b[0] + side * Math.cos(t)},${b[1] + side * Math.sin(t)}`,
      );
      const d = `M${a[0]},${a[1]} L${b[0]},${b[1]} M${head[0]} L${b[0]},${b[1]} L${head[1]}`;
      return halo((p) => <path d={d} {...p} />, 4);
    }
    case "ellipse":
      return halo(
        (p) => (
          <ellipse
            cx={(a[0] + b[0]) / 2}
            cy={(a[1] + b[1]) / 2}
            rx={Math.abs(b[0] - a[0]) / 2}
            ry={Math.abs(b[1] - a[1]) / 2}
            {...p}
          />
        ),
        3.5,
      );
    case "rect":
      return halo(
        (p) => (
          <rect
            x={Math.min(a[0], b[0])}
            y={Math.min(a[1], b[1])}
            width={Math.abs(b[0] - a[0])}
            height={Math.abs(b[1] - a[1])}
            rx={3}
            {...p}
          />
        ),
        3.5,
      );
    case "stamp":
      return (
        <text x={a[0]} y={a[1]} fontSize={34} textAnchor="middle" dominantBaseline="central">
          {s.text}
        </text>
      );
  }
}

export function DrawingLayer(props: {
  box: Box;
  shapes: Shape[];
  pings: Ping[];
  hidden: boolean;
  tool: Tool | null;
  stamp: string;
  color: string;
  spread: boolean;
  onShape(s: Shape): void;
  onPing(x: number, y: number): void;
}) {
  const { box, tool } = props;
  const [draft, setDraft] = useState<Shape | null>(null);
  const ref = useRef<SVGSVGElement>(null);
  const at = (e: React.PointerEvent): [number, number] => {
    const r = ref.current!.getBoundingClientRect();
    return [round4((e.clientX - r.left) / r.width), round4((e.clientY - r.top) / r.height)];
  };
  const down = (e: React.PointerEvent) => {
    if (!tool || e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const p = at(e);
    if (tool === "ping") return props.onPing(p[0], p[1]);
    const base: Shape = {
      id: newShapeId(),
      kind: tool,
      color: props.color,
      pts: [p],
      ...(props.spread ? { span: 2 } : {}),
    };
    if (tool === "stamp") return props.onShape({ ...base, text: props.stamp });
    (e.target as Element).setPointerCapture?.(e.pointerId);
    setDraft({ ...base, pts: [p, p] });
  };
  const move = (e: React.PointerEvent) => {
    if (!draft) return;
    const p = at(e);
    if (draft.kind === "pen" || draft.kind === "marker") {
      const last = draft.pts[draft.pts.length - 1]!;
      if (draft.pts.length < MAX_POINTS && farEnough(last, p, box.width, box.height))
        setDraft({ ...draft, pts: [...draft.pts, p] });
    } else setDraft({ ...draft, pts: [draft.pts[0]!, p] });
  };
  const up = () => {
    if (!draft) return;
    const d = draft;
    setDraft(null);
    if (keepShape(d.kind, d.pts, box.width, box.height)) props.onShape(d);
  };
  const shapes = props.hidden ? [] : props.shapes;
  return (
    <svg
      ref={ref}
      className={"rt-draw" + (tool ? " active" : "")}
      data-testid="rt-draw"
      style={{ left: box.left, top: box.top, width: box.width, height: box.height }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => setDraft(null)}
      onClick={(e) => tool && e.stopPropagation()}
      onDoubleClick={(e) => tool && e.stopPropagation()}
    >
      {shapes.map((s) => (
        <ShapeSvg key={s.id} s={s} w={box.width} h={box.height} />
      ))}
      {draft && <ShapeSvg s={draft} w={box.width} h={box.height} />}
      {props.pings.map((p) => (
        <g
          key={`${p.at}-${p.x}-${p.y}`}
          className="rt-ping"
          transform={`translate(${p.x * box.width} ${p.y * box.height})`}
        >
          <circle r={3} fill={p.color} />
          <circle className="rt-ping-ring" r={8} fill="none" stroke={p.color} strokeWidth={3} />
        </g>
      ))}
    </svg>
  );
}

export function DrawToolbar(props: {
  tool: Tool | null;
  setTool(t: Tool | null): void;
  stamp: string;
  setStamp(s: string): void;
  color: string;
  setColor(c: string): void;
  isHost: boolean;
  hidden: boolean;
  setHidden(on: boolean): void;
  undo(): void;
  clearMine(): void;
  clearAll(): void;
  done(): void;
}) {
  const [stamps, setStamps] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.target as HTMLElement)?.closest?.("input, textarea, select")) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        props.done();
      } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "z") {
        e.preventDefault();
        e.stopImmediatePropagation();
        props.undo();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });
  return (
    <div className="rt-drawbar" role="toolbar" aria-label="Drawing tools">
      {TOOLS.map(([t, label]) => (
        <button
          key={t}
          type="button"
          className={"rt-icon" + (props.tool === t ? " on" : "")}
          aria-label={label}
          aria-pressed={props.tool === t}
          title={label}
          onClick={() => props.setTool(props.tool === t ? null : t)}
        >
          {TOOL_GLYPH[t]}
        </button>
      ))}
      <span className="rt-menu-wrap">
        <button
          type="button"
          className={"rt-icon" + (props.tool === "stamp" ? " on" : "")}
          aria-label="Stamps"
          aria-expanded={stamps}
          onClick={() => setStamps(!stamps)}
        >
          {props.stamp}
        </button>
        {stamps && (
          <span className="rt-menu rt-stamps" role="menu" aria-label="Stamps">
            {STAMPS.map((s) => (
              <button
                key={s}
                type="button"
                className="rt-icon"
                aria-label={`Stamp ${s}`}
                onClick={() => {
                  props.setStamp(s);
                  props.setTool("stamp");
                  setStamps(false);
                }}
              >
                {s}
              </button>
            ))}
          </span>
        )}
      </span>
      <span className="rt-colours" role="group" aria-label="Colour">
        {PALETTE.map((c) => (
          <button
            key={c}
            type="button"
            className={"rt-colour" + (props.color === c ? " on" : "")}
            style={{ background: c }}
            aria-label={c}
            aria-pressed={props.color === c}
            onClick={() => props.setColor(c)}
          />
        ))}
      </span>
      <button
        type="button"
        className="rt-icon"
        aria-label="Undo my last mark (⌘Z)"
        title="Undo my last mark (⌘Z)"
        onClick={props.undo}
      >
        ↶
      </button>
      <button
        type="button"
        className="rt-icon"
        aria-label="Clear my marks on this page"
        title="Clear my marks on this page"
        onClick={props.clearMine}
      >
        ⌫
      </button>
      {props.isHost && (
        <button
          type="button"
          className="kav-btn"
          title="Clear everyone's marks on this page"
          onClick={props.clearAll}
        >
          Clear all
        </button>
      )}
      <button
        type="button"
        className={"rt-icon" + (props.hidden ? " on" : "")}
        aria-label={props.hidden ? "Show drawings" : "Hide drawings"}
        title={props.hidden ? "Show drawings" : "Hide drawings"}
        onClick={() => props.setHidden(!props.hidden)}
      >
        ◐
      </button>
      <button type="button" className="kav-btn accent-solid" title="Stop drawing (Esc)" onClick={props.done}>
        Done
      </button>
    </div>
  );
}

const TOOL_GLYPH: Record<string, string> = {
  pen: "✎",
  marker: "▍",
  arrow: "➚",
  ellipse: "◯",
  rect: "▢",
  ping: "◉",
};
