// "Customize sidebar": the rail's layout as rows that can be dragged by their grips, moved with
// the arrow keys or a select, grouped into drawers and hidden. Every change is saved at once.
import { useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import { useModalDialog } from "../pieces/dialogs";
import {
  drawersOf,
  FIXED,
  isDrawer,
  moveSection,
  moveSectionBy,
  newDrawer,
  placeOf,
  placeText,
  resetLayout,
  saveLayout,
  sectionOf,
  setDrawerName,
  showSection,
  ungroupDrawer,
  type Layout,
  type Target,
} from "./layout";
import { DrawerIcon, SectionIcon } from "./sections";

interface Row {
  kind: "heading" | "section" | "drawer" | "empty";
  id: string;
  zone: "top" | "bottom" | "hidden";
  drawer: string | null;
  index: number;
  text?: string;
}

function rowsOf(layout: Layout): Row[] {
  const rows: Row[] = [];
  for (const zone of ["top", "bottom"] as const) {
    rows.push({
      kind: "heading",
      id: `h-${zone}`,
      zone,
      drawer: null,
      index: 0,
      text: zone === "top" ? "Top" : "Bottom",
    });
    if (layout[zone].length === 0)
      rows.push({ kind: "empty", id: `e-${zone}`, zone, drawer: null, index: 0, text: "Empty" });
    layout[zone].forEach((e, i) => {
      if (isDrawer(e)) {
        rows.push({ kind: "drawer", id: e.id, zone, drawer: null, index: i });
        e.items.forEach((it, j) => rows.push({ kind: "section", id: it, zone, drawer: e.id, index: j }));
      } else rows.push({ kind: "section", id: e, zone, drawer: null, index: i });
    });
  }
  rows.push({ kind: "heading", id: "h-hidden", zone: "hidden", drawer: null, index: 0, text: "Hidden" });
  if (layout.hidden.length === 0)
    rows.push({
      kind: "empty",
      id: "e-hidden",
      zone: "hidden",
      drawer: null,
      index: 0,
      text: "Nothing hidden. Drop a section here to hide it.",
    });
  layout.hidden.forEach((id, i) =>
    rows.push({ kind: "section", id, zone: "hidden", drawer: null, index: i }),
  );
  return rows;
}

const labelOf = (layout: Layout, id: string) =>
  sectionOf(id)?.label ?? drawersOf(layout).find((d) => d.id === id)?.name ?? id;

export function CustomizeDialog({
  layout,
  onChange,
  onClose,
}: {
  layout: Layout;
  onChange(l: Layout): void;
  onClose(): void;
}) {
  const { headingId, props } = useModalDialog();
  const [announce, setAnnounce] = useState("");
  const [drag, setDrag] = useState<{ id: string; target: number } | null>(null);
  const [focusGrip, setFocusGrip] = useState<string | null>(null);
  const nameFocus = useRef<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const rows = rowsOf(layout);

  useLayoutEffect(() => {
    if (focusGrip) list.current?.querySelector<HTMLElement>(`[data-grip="${focusGrip}"]`)?.focus();
    if (nameFocus.current) {
      const input = list.current?.querySelector<HTMLInputElement>(`[data-name="${nameFocus.current}"]`);
      input?.focus();
      input?.select();
      nameFocus.current = null;
    }
  });

  const apply = (id: string, next: Layout | null) => {
    const label = labelOf(layout, id);
    if (!next) {
      setAnnounce(`${label} can't go there`);
      return;
    }
    const saved = saveLayout(next);
    onChange(saved);
    setAnnounce(`${labelOf(saved, id)}: ${placeText(saved, id)}`);
  };

  const moveTo = (id: string, value: string) => {
    if (value === "top" || value === "bottom" || value === "hidden")
      apply(id, moveSection(layout, id, { zone: value }));
    else if (value.startsWith("drawer:")) {
      const drawer = value.slice(7);
      const zone = placeOf(layout, drawer)?.zone ?? "top";
      apply(id, moveSection(layout, id, { zone, drawer }));
    }
  };

  /** The place a drop on row r stands for. */
  const dropTarget = (id: string, r: Row): Target => {
    if (r.kind === "heading" || r.kind === "empty") {
      const len = r.zone === "hidden" ? layout.hidden.length : layout[r.zone].length;
      return { zone: r.zone, index: r.kind === "heading" ? 0 : len };
    }
    let t: Target =
      r.drawer !== null
        ? { zone: r.zone, drawer: r.drawer, index: r.index }
        : { zone: r.zone, index: r.index };
    if (r.drawer !== null && !moveSection(layout, id, t))
      t = { zone: r.zone, index: placeOf(layout, r.drawer)!.index };
    const from = placeOf(layout, id);
    if (from && from.zone === t.zone && (from.drawer ?? null) === (t.drawer ?? null) && t.index! > from.index)
      t = { ...t, index: t.index! - 1 };
    return t;
  };

  const onGripDown = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const targetAt = (y: number) => {
      const els = Array.from(list.current?.querySelectorAll<HTMLElement>("[data-row]") ?? []);
      const i = els.findIndex((el) => {
        const b = el.getBoundingClientRect();
        return b.top + b.height / 2 > y;
      });
      return i >= 0 ? i : els.length - 1;
    };
    setDrag({ id, target: targetAt(e.clientY) });
    const move = (ev: PointerEvent) => setDrag({ id, target: targetAt(ev.clientY) });
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDrag(null);
      const r = rows[targetAt(ev.clientY)];
      if (r && r.id !== id) apply(id, moveSection(layout, id, dropTarget(id, r)));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onGripKey = (e: React.KeyboardEvent, id: string) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    apply(id, moveSectionBy(layout, id, e.key === "ArrowUp" ? -1 : 1));
    setFocusGrip(id);
  };

  const drawers = drawersOf(layout);

  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && !drag && onClose()}>
      <div
        {...props}
        className="kav-confirm rail-customize"
        onKeyDown={(e) => {
          if (e.key === "Escape" && !drag) {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <h2 id={headingId} className="kav-confirm-title">
          Customize sidebar
        </h2>
        <p className="kav-confirm-body">
          Drag a row by its grip, or focus the grip and press ↑ or ↓. Drawers fold several sections under one
          button.
        </p>
        <div className="rc-rows" ref={list}>
          {rows.map((r, i) => {
            const target = drag && drag.target === i ? " drop-target" : "";
            if (r.kind === "heading")
              return (
                <div key={r.id} data-row className={"rc-heading" + target}>
                  {r.text}
                </div>
              );
            if (r.kind === "empty")
              return (
                <div key={r.id} data-row className={"rc-empty" + target}>
                  {r.text}
                </div>
              );
            if (r.kind === "drawer") {
              const d = drawers.find((x) => x.id === r.id)!;
              return (
                <div key={r.id} data-row className={"rc-row rc-drawer" + target}>
                  <button
                    type="button"
                    className="rc-grip"
                    data-grip={r.id}
                    aria-label={`Move ${d.name}`}
                    onPointerDown={(e) => onGripDown(e, r.id)}
                    onKeyDown={(e) => onGripKey(e, r.id)}
                  >
                    ⋮⋮
                  </button>
                  <DrawerIcon />
                  <input
                    className="kav-input rc-name"
                    data-name={r.id}
                    aria-label="Drawer name"
                    maxLength={40}
                    defaultValue={d.name}
                    onChange={(e) =>
                      e.target.value !== "" &&
                      onChange(saveLayout(setDrawerName(layout, d.id, e.target.value)))
                    }
                    onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
                  />
                  <select
                    className="rc-select"
                    aria-label={`Move drawer ${d.name} to`}
                    value=""
                    onChange={(e) => moveTo(r.id, e.target.value)}
                  >
                    <option value="" disabled>
                      Move to…
                    </option>
                    <option value="top">Top</option>
                    <option value="bottom">Bottom</option>
                  </select>
                  <button
                    type="button"
                    className="kav-btn rc-small"
                    onClick={() => {
                      onChange(saveLayout(ungroupDrawer(layout, d.id)));
                      setAnnounce(`${d.name} ungrouped. Its sections are back on the rail.`);
                    }}
                  >
                    Ungroup
                  </button>
                </div>
              );
            }
            const s = sectionOf(r.id)!;
            const fixed = FIXED.includes(r.id);
            return (
              <div key={r.id} data-row className={"rc-row" + (r.drawer ? " in-drawer" : "") + target}>
                <button
                  type="button"
                  className="rc-grip"
                  data-grip={r.id}
                  aria-label={`Move ${s.label}`}
                  onPointerDown={(e) => onGripDown(e, r.id)}
                  onKeyDown={(e) => onGripKey(e, r.id)}
                >
                  ⋮⋮
                </button>
                <SectionIcon id={r.id} />
                <span className="rc-label">{s.label}</span>
                {fixed && (
                  <span
                    className="rc-tag"
                    title={
                      r.id === "library"
                        ? "Library always stays on the rail, with its folders"
                        : "Settings always stays on the rail, so a layout can always be undone"
                    }
                  >
                    Always shown
                  </span>
                )}
                <span style={{ flex: 1 }} />
                {r.zone === "hidden" ? (
                  <button
                    type="button"
                    className="kav-btn rc-small"
                    onClick={() => apply(r.id, showSection(layout, r.id))}
                  >
                    Show
                  </button>
                ) : (
                  <>
                    {!fixed && !r.drawer && (
                      <button
                        type="button"
                        className="kav-btn rc-small"
                        title={`Start a drawer with ${s.label} in it`}
                        onClick={() => {
                          const made = newDrawer(layout, r.id);
                          if (!made) return;
                          onChange(saveLayout(made.layout));
                          setAnnounce(`New drawer with ${s.label}. Name it.`);
                          nameFocus.current = made.drawer;
                        }}
                      >
                        New drawer
                      </button>
                    )}
                    <select
                      className="rc-select"
                      aria-label={`Move ${s.label} to`}
                      value=""
                      onChange={(e) => moveTo(r.id, e.target.value)}
                    >
                      <option value="" disabled>
                        Move to…
                      </option>
                      <option value="top">Top</option>
                      <option value="bottom">Bottom</option>
                      {!fixed &&
                        drawers.map((d) => (
                          <option key={d.id} value={`drawer:${d.id}`}>
                            Drawer: {d.name}
                          </option>
                        ))}
                      {!fixed && <option value="hidden">Hidden</option>}
                    </select>
                  </>
                )}
              </div>
            );
          })}
        </div>
        <p className="rc-live" role="status" aria-live="polite">
          {announce}
        </p>
        <div className="kav-confirm-buttons">
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              onChange(resetLayout());
              setAnnounce("Sidebar reset to the default layout");
            }}
          >
            Reset to default
          </button>
          <span style={{ flex: 1 }} />
          <button type="button" className="kav-btn accent-solid" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
