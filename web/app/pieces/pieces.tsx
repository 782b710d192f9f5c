// View pieces that many pages share: icons, status marks, the lazy cover image, the virtual
// grid, the sticky toolbar, the selection bar, notices, chips, the recent-searches drop-down,
// tooltips, the explanatory tip and the page header.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type ReactElement,
  type ReactNode,
} from "react";

import { scoreOutOfTen } from "./format";
import { useDismiss } from "./dialogs";
import { placeTip, tipWidth } from "./tipPlacement";
import { gridLayout, rowHeightFor, visibleRows } from "./virtualGrid";

// ---------------------------------------------------------------------------------------------
// Icons: line drawings on a 24-unit grid

const ICON_PATHS: Record<string, string> = {
  plus: "M12 5v14M5 12h14",
  close: "M6 6l12 12M18 6L6 18",
  rotateLeft: "M4 4v6h6M4.6 15a8 8 0 1 0 1.9-8.3L4 10",
  rotateRight: "M20 4v6h-6M19.4 15a8 8 0 1 1-1.9-8.3L20 10",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  restore: "M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5M12 8v4l3 2",
  order: "M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01",
  moveTo: "M5 12h14M13 6l6 6-6 6",
  spread: "M3 5h8v14H3zM13 5h8v14h-8z",
  crop: "M6 2v16h16M2 6h16v16",
  scissors:
    "M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM20 4L8.1 15.9M14.5 14.5L20 20M8.1 8.1L12 12",
  search: "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM21 21l-5-5",
  history: "M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5M12 7v5l4 2",
  chevronLeft: "M15 18l-6-6 6-6",
  chevronRight: "M9 18l6-6-6-6",
  check: "M5 12l5 5L20 7",
  lock: "M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4",
  copies: "M8 8h12v12H8zM4 16V4h12",
  eyeOff:
    "M3 3l18 18M10.6 6.1A9.7 9.7 0 0 1 12 6c5 0 9 6 9 6a16 16 0 0 1-3 3.5M6.6 6.6C4.3 8.2 3 12 3 12s4 6 9 6c1.6 0 3-.4 4.3-1.1",
  folder: "M3 6h6l2 2h10v11H3z",
  sparkle:
    "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z",
  swap: "M7 4L3 8l4 4M3 8h14M17 20l4-4-4-4M21 16H7",
  sortAsc: "M4 6h7M4 12h5M4 18h3M17 20V4M13 8l4-4 4 4",
  sortDesc: "M4 6h3M4 12h5M4 18h7M17 4v16M13 16l4 4 4-4",
  info: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 11v6M12 7h.01",
  alert: "M12 3l10 18H2zM12 10v5M12 18h.01",
  pages: "M7 3h10v18H7zM4 6v15h10",
};

export type IconName = keyof typeof ICON_PATHS;
export const ICON_NAMES = Object.keys(ICON_PATHS);

export function Icon({ name, size = 16, stroke = 2 }: { name: IconName; size?: number; stroke?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}

// ---------------------------------------------------------------------------------------------
// Status marks

export type SeriesStatus = "ongoing" | "completed" | "hiatus" | "cancelled";
const STATUS_GLYPHS: Record<SeriesStatus, string> = {
  ongoing: "●",
  completed: "✓",
  hiatus: "❚❚",
  cancelled: "✕",
};

export function StatusMark({ status, overArt = false }: { status: SeriesStatus; overArt?: boolean }) {
  const dim = status === "hiatus" || status === "cancelled";
  return (
    <span className={"kav-status" + (dim ? " dim" : "") + (overArt ? " over-art" : "")} data-status={status}>
      <span aria-hidden="true">{STATUS_GLYPHS[status]}</span> {status.toUpperCase()}
    </span>
  );
}

export function OngoingBadge() {
  return (
    <Tooltip title="Ongoing" body="Still publishing new chapters.">
      <span className="kav-ongoing" role="img" aria-label="Ongoing: still publishing new chapters" />
    </Tooltip>
  );
}

export function ScoreMark({ score }: { score: number }) {
  if (!(score > 0)) return null;
  const shown = scoreOutOfTen(score);
  return (
    <span className="kav-score" title={`Rated ${shown}/10 on AniList`}>
      {shown} <span aria-hidden="true">★</span>
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Cover image

export function CoverImage({
  src,
  fallback,
  alt,
  style,
  skeletonStyle,
  eager = false,
}: {
  src: string | null | undefined;
  fallback?: string | null;
  alt: string;
  style?: CSSProperties;
  skeletonStyle?: CSSProperties;
  eager?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(eager);
  const [state, setState] = useState<{
    key: string;
    current: string | null;
    loaded: boolean;
    instant: boolean;
    failed: boolean;
  }>({ key: "", current: null, loaded: false, instant: false, failed: false });
  const key = `${src ?? ""}\n${fallback ?? ""}`;
  if (state.key !== key)
    setState({ key, current: src || fallback || null, loaded: false, instant: false, failed: false });

  useEffect(() => {
    if (near) return;
    const el = box.current;
    if (!el || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => entries.some((e) => e.isIntersecting) && setNear(true),
      {
        rootMargin: "600px",
      },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [near]);

  const onError = () =>
    setState((s) =>
      fallback && s.current !== fallback
        ? { ...s, current: fallback }
        : { ...s, current: null, failed: true },
    );

  return (
    <div ref={box} className="kav-cover" style={style}>
      {!state.loaded && !state.failed && <div className="kav-skel" style={skeletonStyle} />}
      {near && state.current && (
        <img
          src={state.current}
          alt={alt}
          decoding="async"
          className={"kav-cover-img" + (state.loaded ? " loaded" : "") + (state.instant ? " instant" : "")}
          ref={(img) => {
            if (img?.complete && img.naturalWidth > 0 && !state.loaded)
              setState((s) => ({ ...s, loaded: true, instant: true }));
          }}
          onLoad={() => setState((s) => ({ ...s, loaded: true }))}
          onError={onError}
        />
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Virtual grid

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === "auto" || o === "scroll") return p;
  }
  return null;
}

export function VirtualGrid<T>({
  items,
  render,
  itemKey,
  minColumnWidth = 178,
  columns: fixedColumns = 0,
  gap = 24,
  rowGap,
  estimate = (w: number) => w * 1.5,
}: {
  items: readonly T[];
  render: (item: T, index: number) => ReactNode;
  itemKey: (item: T, index: number) => string | number;
  minColumnWidth?: number;
  columns?: number;
  gap?: number;
  rowGap?: number;
  estimate?: (columnWidth: number) => number;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [measured, setMeasured] = useState<{ height: number; width: number } | null>(null);
  const [range, setRange] = useState<[number, number]>([0, 0]);
  const base = gridLayout({
    width,
    count: items.length,
    minColumnWidth,
    columns: fixedColumns,
    gap,
    rowGap: rowGap ?? gap,
    rowHeight: 0,
  });
  const rowHeight = rowHeightFor(base.columnWidth, measured, estimate);
  const layout = { ...base, pitch: rowHeight + (rowGap ?? gap) };

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => {
      const w = el.getBoundingClientRect().width;
      setWidth((old) => (old === w ? old : w));
      const parent = scrollParent(el);
      const top = el.getBoundingClientRect().top - (parent ? parent.getBoundingClientRect().top : 0);
      const viewport = parent ? parent.clientHeight : window.innerHeight;
      const next = visibleRows(layout, top, viewport);
      setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
    };
    update();
    const parent = scrollParent(el);
    const target: HTMLElement | Window = parent ?? window;
    target.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(el);
    return () => {
      target.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, [layout.pitch, layout.rows, layout.columns]); // eslint-disable-line react-hooks/exhaustive-deps

  const first = range[0] * layout.columns;
  const last = Math.min(items.length, (range[1] + 1) * layout.columns);
  const shown = items.slice(first, last);
  return (
    <div ref={ref} className="kav-vgrid">
      <div style={{ height: range[0] * layout.pitch }} />
      <div
        style={{
          display: "grid",
          gridTemplateColumns: `repeat(${layout.columns}, minmax(0, 1fr))`,
          columnGap: gap,
          rowGap: rowGap ?? gap,
        }}
      >
        {shown.map((item, i) => (
          <div
            key={itemKey(item, first + i)}
            ref={
              i === 0 && first === 0
                ? (el) => {
                    if (!el) return;
                    const box = el.getBoundingClientRect();
                    if (box.height > 0 && (measured?.height !== box.height || measured.width !== box.width))
                      setMeasured({ height: box.height, width: box.width });
                  }
                : undefined
            }
          >
            {render(item, first + i)}
          </div>
        ))}
      </div>
      <div style={{ height: Math.max(0, layout.rows - 1 - range[1]) * layout.pitch }} />
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Sticky toolbar and wrap detector

export function useStickyToolbar(offset = 0, enabled = true) {
  const sentinel = useRef<HTMLDivElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const [stuck, setStuck] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    const started = performance.now();
    let current = false;
    const check = () => {
      const s = sentinel.current;
      if (!s) return;
      const parent = scrollParent(s);
      const top = parent ? parent.getBoundingClientRect().top : 0;
      const next = s.getBoundingClientRect().top < top + offset + (current ? 8 : 0);
      if (next === current) return;
      current = next;
      const reduce = matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
      const doc = document as Document & { startViewTransition?: (cb: () => void) => void };
      if (performance.now() - started > 500 && !reduce && doc.startViewTransition)
        doc.startViewTransition(() => setStuck(next));
      else setStuck(next);
    };
    const parent = scrollParent(sentinel.current);
    const target: HTMLElement | Window = parent ?? window;
    target.addEventListener("scroll", check, { passive: true });
    window.addEventListener("resize", check);
    check();
    return () => {
      target.removeEventListener("scroll", check);
      window.removeEventListener("resize", check);
    };
  }, [offset, enabled]);
  const scrollToRest = () => {
    const s = sentinel.current;
    const parent = scrollParent(s);
    if (!s || !parent || !stuck) return;
    parent.scrollTop += s.getBoundingClientRect().top - parent.getBoundingClientRect().top - offset;
  };
  return {
    sentinel,
    toolbar,
    stuck,
    toolbarProps: { ref: toolbar, "data-stuck": stuck ? "1" : undefined },
    classes: { surface: "kav-tb-surface", search: "kav-tb-search", tools: "kav-tb-tools" },
    scrollToRest,
  };
}

export function useWrapDetector<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [compact, setCompact] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let wrappedAt = 0;
    let isCompact = false;
    const check = () => {
      const width = el.getBoundingClientRect().width;
      if (isCompact) {
        if (width > wrappedAt) {
          isCompact = false;
          setCompact(false);
        }
        return;
      }
      const kids = Array.from(el.children).filter(
        (c) => getComputedStyle(c).position !== "absolute",
      ) as HTMLElement[];
      const firstTop = kids[0]?.getBoundingClientRect().top ?? 0;
      if (kids.some((k) => k.getBoundingClientRect().top > firstTop + 8)) {
        wrappedAt = width;
        isCompact = true;
        setCompact(true);
      }
    };
    const observer = new ResizeObserver(check);
    observer.observe(el);
    check();
    return () => observer.disconnect();
  }, []);
  return { ref, compact };
}

// ---------------------------------------------------------------------------------------------
// Selection bar

export type SelectionPart =
  | {
      type: "button";
      icon?: IconName;
      label: string;
      action: () => void;
      tone?: "primary" | "danger";
      tip?: string;
      disabled?: boolean;
      iconOnly?: boolean;
    }
  | { type: "menu"; label: string; icon?: IconName; items: MenuItem[] }
  | { type: "divider" };

export type MenuItem =
  | {
      label: string;
      action: () => void;
      icon?: IconName;
      hint?: string;
      checked?: boolean;
      danger?: boolean;
      hidden?: boolean;
    }
  | { divider: true };

function SelectionMenu({ label, icon, items }: { label: string; icon?: IconName; items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shown = items.filter((i) => !("label" in i && i.hidden));
  useDismiss(open, box, () => setOpen(false));
  if (!shown.some((i) => "label" in i)) return null;
  return (
    <div className="kav-selmenu" ref={box}>
      <button
        type="button"
        className="kav-selbtn"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {icon && <Icon name={icon} />} {label}
      </button>
      {open && (
        <div role="menu" className="kav-selmenu-list">
          {shown.map((item, i) =>
            "divider" in item ? (
              <div key={i} role="separator" className="kav-menu-divider" />
            ) : (
              <button
                key={i}
                type="button"
                role={item.checked === undefined ? "menuitem" : "menuitemradio"}
                aria-checked={item.checked}
                className={"kav-menu-item" + (item.danger ? " danger" : "")}
                onClick={() => {
                  setOpen(false);
                  item.action();
                }}
              >
                <span className="kav-menu-check">
                  {item.checked ? (
                    <Icon name="check" size={14} />
                  ) : (
                    item.icon && <Icon name={item.icon} size={14} />
                  )}
                </span>
                <span>{item.label}</span>
                {item.hint && <span className="kav-menu-hint">{item.hint}</span>}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}

export function SelectionBar({
  count,
  noun = "selected",
  onClear,
  parts,
}: {
  count: number;
  noun?: string;
  onClear: () => void;
  parts: SelectionPart[];
}) {
  return (
    <div role="toolbar" aria-label="Selection actions" className="kav-selbar">
      <span className="kav-selbar-count">
        {count} {noun}
      </span>
      <button
        type="button"
        className="kav-icon-btn"
        aria-label="Clear selection"
        title="Clear selection (Esc)"
        onClick={onClear}
      >
        <Icon name="close" />
      </button>
      <span className="kav-selbar-sep" role="separator" />
      {parts.map((p, i) => {
        if (p.type === "divider") return <span key={i} className="kav-selbar-sep" role="separator" />;
        if (p.type === "menu") return <SelectionMenu key={i} label={p.label} icon={p.icon} items={p.items} />;
        return (
          <button
            key={i}
            type="button"
            className={"kav-selbtn" + (p.tone ? ` ${p.tone}` : "")}
            title={p.tip}
            aria-label={p.iconOnly ? p.label : undefined}
            disabled={p.disabled}
            onClick={p.action}
          >
            {p.icon && <Icon name={p.icon} />}
            {!p.iconOnly && <span>{p.label}</span>}
          </button>
        );
      })}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Notices and chips

export function NoticeBar({
  tone = "info",
  children,
}: {
  tone?: "info" | "warning" | "danger";
  children: ReactNode;
}) {
  return (
    <div className={`kav-notice ${tone}`} role={tone === "info" ? "status" : "alert"}>
      <Icon name={tone === "info" ? "info" : "alert"} />
      <span>{children}</span>
    </div>
  );
}

export function FilterChip({
  on,
  onClick,
  count,
  tip,
  icon,
  tint,
  children,
}: {
  on: boolean;
  onClick: () => void;
  count?: number;
  tip?: string;
  icon?: IconName;
  tint?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={"kav-chip" + (on ? " on" : "")}
      aria-pressed={on}
      title={tip}
      onClick={onClick}
    >
      {icon && (
        <span style={tint ? { color: tint } : undefined}>
          <Icon name={icon} size={14} />
        </span>
      )}
      {children}
      {count !== undefined && <span className="kav-chip-count">{count}</span>}
    </button>
  );
}

// ---------------------------------------------------------------------------------------------
// Recent searches drop-down

export function RecentSearchesDropdown({
  entries,
  onPick,
  onRemove,
  onClear,
}: {
  entries: string[];
  onPick: (text: string) => void;
  onRemove: (text: string) => void;
  onClear: () => void;
}) {
  if (entries.length === 0) return null;
  // Pressing here keeps the focus in the search field.
  return (
    <div className="kav-recent" onMouseDown={(e) => e.preventDefault()}>
      <div className="kav-recent-head">
        <span>Recent searches</span>
        <button type="button" className="kav-link" onClick={onClear}>
          Clear
        </button>
      </div>
      <div className="kav-recent-list">
        {entries.map((text) => (
          <div key={text} className="kav-recent-row">
            <button type="button" className="kav-recent-pick" onClick={() => onPick(text)}>
              <Icon name="history" size={14} /> {text}
            </button>
            <button
              type="button"
              className="kav-icon-btn"
              title="Remove from recent"
              aria-label="Remove from recent"
              onClick={() => onRemove(text)}
            >
              <Icon name="close" size={12} />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Tooltips

interface TipState {
  box: DOMRect;
  title: string;
  body?: ReactNode;
  tone?: string;
  width: number;
  side: "right" | null;
}

function TipBubble({ tip }: { tip: TipState }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const size = el.getBoundingClientRect();
    const p = placeTip(
      tip.box,
      { width: size.width, height: size.height },
      { width: innerWidth, height: innerHeight },
      tip.side,
    );
    setPos({ left: p.left, top: p.top });
  }, [tip]);
  return (
    <div
      ref={ref}
      role="tooltip"
      className="kav-tip"
      style={{ maxWidth: tipWidth(innerWidth, tip.width), left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
    >
      {tip.tone && <span className="kav-tip-dot" style={{ background: tip.tone }} />}
      <div className="kav-tip-title">{tip.title}</div>
      {tip.body && <div className="kav-tip-body">{tip.body}</div>}
    </div>
  );
}

/** An explicit tooltip around one element. */
export function Tooltip({
  title,
  body,
  tone,
  clickable = false,
  width = 260,
  children,
}: {
  title: string;
  body?: ReactNode;
  tone?: string;
  clickable?: boolean;
  width?: number;
  children: ReactElement;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  const [tip, setTip] = useState<TipState | null>(null);
  const show = () => {
    const el = ref.current;
    if (!el) return;
    const side = el.closest("[data-tip-side=right]") ? "right" : null;
    setTip({ box: el.getBoundingClientRect(), title, body, tone, width, side });
  };
  useEffect(() => {
    if (!tip) return;
    const hide = () => setTip(null);
    const key = (e: KeyboardEvent) => e.key === "Escape" && hide();
    window.addEventListener("scroll", hide, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("keydown", key);
    };
  }, [tip]);
  const hover = typeof matchMedia === "function" && matchMedia("(hover: hover)").matches;
  return (
    <span
      ref={ref}
      className="kav-tip-anchor"
      onPointerEnter={hover ? show : undefined}
      onPointerLeave={() => setTip(null)}
      onFocus={show}
      onBlur={() => setTip(null)}
      onClick={clickable ? () => (tip ? setTip(null) : show()) : undefined}
    >
      {children}
      {tip && <TipBubble tip={tip} />}
    </span>
  );
}

/**
 * The global tooltip layer: titles move aside while pointed at or focused, and show as the
 * program's own tip instead of the system's. Mounted once by the frame.
 */
export function TooltipLayer() {
  const [tip, setTip] = useState<TipState | null>(null);
  useEffect(() => {
    if (navigator.webdriver) return;
    let current: HTMLElement | null = null;
    let moved: HTMLElement[] = [];
    let labelled: HTMLElement[] = [];
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastClosed = 0;
    let watch: ReturnType<typeof setInterval> | undefined;

    const restore = () => {
      for (const el of moved) {
        const t = el.getAttribute("data-kav-title");
        if (t !== null) el.setAttribute("title", t);
        el.removeAttribute("data-kav-title");
      }
      for (const el of labelled) el.removeAttribute("aria-label");
      moved = [];
      labelled = [];
    };
    const close = () => {
      clearTimeout(timer);
      clearInterval(watch);
      if (current) lastClosed = Date.now();
      current = null;
      restore();
      setTip(null);
    };
    const open = (el: HTMLElement, immediate: boolean) => {
      close();
      const titled: HTMLElement[] = [];
      for (let p: HTMLElement | null = el; p; p = p.parentElement)
        if (p.hasAttribute("title")) titled.push(p);
      if (titled.length === 0) return;
      const title = titled[0]!.getAttribute("title") ?? "";
      for (const t of titled) {
        t.setAttribute("data-kav-title", t.getAttribute("title") ?? "");
        t.removeAttribute("title");
        if (!t.hasAttribute("aria-label") && !t.textContent?.trim()) {
          t.setAttribute("aria-label", t.getAttribute("data-kav-title") ?? "");
          labelled.push(t);
        }
      }
      moved = titled;
      current = titled[0]!;
      if (current.closest("[data-no-tip]") || !title) return;
      const target = current;
      const side = target.closest("[data-tip-side=right]") ? "right" : null;
      const show = () => setTip({ box: target.getBoundingClientRect(), title, width: 260, side });
      const soon = immediate || Date.now() - lastClosed < 600;
      if (soon) show();
      else timer = setTimeout(show, 450);
      watch = setInterval(() => !target.isConnected && close(), 300);
    };
    const over = (e: PointerEvent) => {
      if (e.pointerType === "touch") return;
      const el = (e.target as HTMLElement).closest?.("[title]") as HTMLElement | null;
      if (el && el !== current) open(el, false);
    };
    const out = (e: PointerEvent) => {
      if (!current) return;
      const to = e.relatedTarget as Node | null;
      if (to && current.contains(to)) return;
      close();
    };
    const focus = (e: FocusEvent) => {
      const el = e.target as HTMLElement;
      if (el.matches?.(":focus-visible") && el.hasAttribute?.("title")) open(el, true);
    };
    const docs: [string, EventListener][] = [
      ["pointerover", over as EventListener],
      ["pointerout", out as EventListener],
      ["focusin", focus as EventListener],
      ["focusout", close],
      ["pointerdown", close],
      ["keydown", close],
    ];
    for (const [name, fn] of docs) document.addEventListener(name, fn, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("blur", close);
    return () => {
      for (const [name, fn] of docs) document.removeEventListener(name, fn, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("blur", close);
      close();
    };
  }, []);
  return tip ? <TipBubble tip={tip} /> : null;
}

// ---------------------------------------------------------------------------------------------
// Explanatory tip and page header

export function InfoTip({
  title,
  body,
  label,
  size = 16,
  width = 280,
  below = false,
}: {
  title?: string;
  body: ReactNode;
  label?: string;
  size?: number;
  width?: number;
  below?: boolean;
}) {
  const [hovered, setHovered] = useState(false);
  const [clicked, setClicked] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useDismiss(clicked, box, () => setClicked(false));
  const open = hovered || clicked;
  return (
    <span
      ref={box}
      className="kav-infotip"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <button
        type="button"
        className="kav-infotip-btn"
        style={{ width: size, height: size, fontSize: size * 0.65 }}
        aria-label={label ?? title ?? "More information"}
        aria-expanded={open}
        onClick={() => setClicked((c) => !c)}
      >
        i
      </button>
      {open && (
        <span className={"kav-infotip-panel" + (below ? " below" : "")} style={{ width }} role="note">
          {title && <strong>{title}</strong>}
          <span>{body}</span>
        </span>
      )}
    </span>
  );
}

export function PageHeader({
  title,
  subtitle,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
}) {
  const name = typeof title === "string" ? title : "this page";
  return (
    <header className="kav-page-header">
      <h1 className="kav-page-title">{title}</h1>
      {subtitle !== undefined && <InfoTip label={`About ${name}`} body={subtitle} width={320} below />}
      <div className="kav-page-header-side">{children}</div>
    </header>
  );
}

export function SiteIcon({ url, name, size = 16 }: { url?: string | null; name: string; size?: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url)
    return (
      <img
        src={url}
        alt=""
        width={size}
        height={size}
        className="kav-site-icon"
        onError={() => setFailed(url)}
      />
    );
  const letter = name.trim().charAt(0).toUpperCase() || "?";
  return (
    <span
      className="kav-site-icon letter"
      style={{ width: size, height: size, fontSize: size * 0.6 }}
      aria-hidden="true"
    >
      {letter}
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Switches

/**
 * A switch's state while its action runs. An action that answers a promise makes the switch
 * pending at once: it shows the state asked for, marked busy, and takes no other click until the
 * action settles; then it shows `on` again, the state the owner reports (which the action may not
 * have reached).
 */
export function usePendingSwitch(on: boolean, onChange: (on: boolean) => unknown) {
  const [asked, setAsked] = useState<boolean | null>(null);
  const busy = useRef(false);
  const toggle = (next: boolean) => {
    if (busy.current) return;
    const answer = onChange(next);
    if (!(answer instanceof Promise)) return;
    busy.current = true;
    setAsked(next);
    void answer
      .catch(() => {})
      .finally(() => {
        busy.current = false;
        setAsked(null);
      });
  };
  return { checked: asked ?? on, pending: asked !== null, toggle };
}

/** An on/off switch (a checkbox with the switch role); see usePendingSwitch for async actions. */
export function Switch({
  label,
  on,
  onChange,
  disabled = false,
  className,
}: {
  /** The accessible name, when no label element around the switch gives it one. */
  label?: string;
  on: boolean;
  onChange: (on: boolean) => unknown;
  disabled?: boolean;
  className?: string;
}) {
  const { checked, pending, toggle } = usePendingSwitch(on, onChange);
  return (
    <input
      type="checkbox"
      role="switch"
      className={className}
      aria-label={label}
      aria-busy={pending || undefined}
      checked={checked}
      disabled={disabled}
      onChange={(e) => toggle(e.target.checked)}
    />
  );
}
