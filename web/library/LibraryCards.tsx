// The library's series as a virtual grid or list: only the rows near the view are built.
import { memo, useLayoutEffect, useRef, useState } from "react";
import { cardCover } from "../app/model/covers";
import { dropUnfinished, gridLayout, type GridLayout } from "../app/pieces/virtualGrid";
import { cardLabels, type LibraryCard } from "./listing";

export type ViewMode = "grid" | "list" | "list2";

// A matched series shows the catalogue's cover before the one taken from its first page.
export const coverOf = cardCover;

/** The card's cover address and the local one to fall back on when it fails. */
function coverPair(s: LibraryCard, covers: ReadonlyMap<string, string>): [string, string] {
  return [coverOf(s, covers), (s.path ? covers.get(s.path) : "") ?? ""];
}

export function Cover({ s, url, local }: { s: LibraryCard; url: string; local: string }) {
  const [failed, setFailed] = useState("");
  const src = failed === url && local && local !== url ? local : url;
  // A plain image: the shared cover image's observer and shimmer cost too much per scroll frame. Not
  // lazy: only the rows near the view are built, and a lazy image arrives after its tile is drawn,
  // so the tile is drawn twice.
  if (src && failed !== src)
    return (
      <img
        ref={dropUnfinished}
        className="lib-cover"
        src={src}
        alt=""
        decoding="async"
        onError={() => setFailed(src)}
      />
    );
  return (
    <div className="lib-cover ph" style={{ ["--card-bg" as string]: s.bg ?? "#2b3340" }}>
      <span>{s.kanji ?? "?"}</span>
    </div>
  );
}

/** The rows at least partly in view, and three each side. */
function builtRows(layout: GridLayout, top: number, viewport: number): [number, number] {
  if (layout.rows === 0) return [0, -1];
  const first = Math.max(0, Math.floor(-top / layout.pitch) - 3);
  const last = Math.min(layout.rows - 1, Math.floor((viewport - top - 1) / layout.pitch) + 3);
  return [first, Math.max(first - 1, last)];
}

/**
 * Only the visible rows, and three each side, are built. Each row is placed by a transform and
 * drawn again only when its own series, covers or selection change, so a scroll builds the rows
 * that come into view and touches no other.
 */
export function Cards(props: {
  list: LibraryCard[];
  view: ViewMode;
  covers: ReadonlyMap<string, string>;
  selection: Set<string>;
  onOpen(s: LibraryCard): void;
  onToggle(s: LibraryCard): void;
}) {
  const { list, view } = props;
  const host = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const gap = view === "grid" ? 24 : 8;
  const base = gridLayout({
    width,
    count: list.length,
    minColumnWidth: 178,
    columns: view === "grid" ? 0 : view === "list2" ? 2 : 1,
    gap,
    rowGap: gap,
    rowHeight: 0,
  });
  const rowHeight = view === "grid" ? Math.round(base.columnWidth * 1.5) : 84;
  const layout = { ...base, pitch: rowHeight + gap };
  const [range, setRange] = useState<[number, number]>([0, 11]);
  useLayoutEffect(() => {
    const h = host.current;
    // The page's own scroller; its ref is not attached yet when the cards mount with the page.
    const el = h?.closest<HTMLElement>(".lib-page");
    if (!el || !h) return;
    // Where the cards start in the scroller and how tall the view is change only when something
    // is resized or added, so a scroll reads nothing but the scroll offset, once per frame, and
    // works out the rows from those.
    let offset = 0;
    let viewport = 0;
    let frame = 0;
    const place = () => {
      frame = 0;
      const next = builtRows(layout, offset - el.scrollTop, viewport);
      setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
    };
    const measure = () => {
      setWidth(h.clientWidth);
      offset = h.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
      viewport = el.clientHeight;
      place();
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(place);
    };
    measure();
    el.addEventListener("scroll", onScroll, { passive: true });
    // Everything above the cards is a child of the scroller: a change in its size moves them.
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    const watch = () => {
      ro?.disconnect();
      ro?.observe(el);
      for (const child of el.children) ro?.observe(child);
    };
    watch();
    const mo =
      typeof MutationObserver === "undefined" ? null : new MutationObserver(() => (watch(), measure()));
    mo?.observe(el, { childList: true });
    return () => {
      el.removeEventListener("scroll", onScroll);
      if (frame) cancelAnimationFrame(frame);
      ro?.disconnect();
      mo?.disconnect();
    };
  }, [layout.pitch, layout.rows, layout.columns]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = [];
  // Nothing is built before the width is known: those cards would all be built again in other rows.
  const last = width > 0 ? Math.min(range[1], layout.rows - 1) : -1;
  for (let r = range[0]; r <= last; r++)
    rows.push(
      <CardRow
        key={r}
        row={r}
        list={list}
        view={view}
        columns={layout.columns}
        columnWidth={layout.columnWidth}
        pitch={layout.pitch}
        rowHeight={rowHeight}
        gap={gap}
        covers={props.covers}
        coverCount={props.covers.size}
        selection={props.selection}
        onOpen={props.onOpen}
        onToggle={props.onToggle}
      />,
    );
  return (
    <div
      ref={host}
      className={"lib-cards " + view}
      style={{ height: Math.max(0, layout.rows * layout.pitch - gap) }}
    >
      {rows}
    </div>
  );
}

interface RowProps {
  row: number;
  list: LibraryCard[];
  view: ViewMode;
  columns: number;
  columnWidth: number;
  pitch: number;
  rowHeight: number;
  gap: number;
  covers: ReadonlyMap<string, string>;
  /** The covers map fills in place; its size changing draws the row again. */
  coverCount: number;
  selection: Set<string>;
  onOpen(s: LibraryCard): void;
  onToggle(s: LibraryCard): void;
}

const CardRow = memo(function CardRow(p: RowProps) {
  const Card = p.view === "grid" ? GridCard : ListCard;
  const cards = [];
  for (let c = 0; c < p.columns; c++) {
    const s = p.list[p.row * p.columns + c];
    if (!s) break;
    const [url, local] = coverPair(s, p.covers);
    cards.push(
      <Card
        key={s.path ?? s.id}
        s={s}
        left={c * (p.columnWidth + p.gap)}
        width={p.columnWidth}
        height={p.rowHeight}
        url={url}
        local={local}
        selected={!!s.path && p.selection.has(s.path)}
        onOpen={p.onOpen}
        onToggle={p.onToggle}
      />,
    );
  }
  return (
    <div
      className="lib-cards-row"
      style={{ transform: `translateY(${p.row * p.pitch}px)`, height: p.rowHeight }}
    >
      {cards}
    </div>
  );
});

// Everything a card shows is a plain value, so a card whose series, place, cover and selection
// stay the same is not drawn again.
interface CardProps {
  s: LibraryCard;
  left: number;
  width: number;
  height: number;
  url: string;
  local: string;
  selected: boolean;
  onOpen(s: LibraryCard): void;
  onToggle(s: LibraryCard): void;
}

function Check({ s, selected, onToggle }: Pick<CardProps, "s" | "selected" | "onToggle">) {
  return (
    <button
      type="button"
      className={"lib-check" + (selected ? " on" : "")}
      role="checkbox"
      aria-checked={selected}
      aria-label={`Select ${s.title}`}
      title={selected ? "Deselect" : "Select"}
      onClick={(e) => {
        e.stopPropagation();
        onToggle(s);
      }}
    >
      {selected ? "✓" : ""}
    </button>
  );
}

const GridCard = memo(function GridCard({
  s,
  left,
  width,
  height,
  url,
  local,
  selected,
  onOpen,
  onToggle,
}: CardProps) {
  const l = cardLabels(s);
  return (
    <div
      className={"lib-card kav-card" + (selected ? " selected" : "") + (s.offline ? " offline" : "")}
      style={{ left, width, height }}
    >
      <button type="button" className="lib-card-open" aria-label={s.title} onClick={() => onOpen(s)}>
        <Cover s={s} url={url} local={local} />
        <span className="lib-title">{s.title}</span>
        <span className="lib-meta">{[l.volsLabel, l.chLabel].filter(Boolean).join(" · ")}</span>
        <span className="lib-bar">
          <span style={{ width: l.progressW }} />
        </span>
      </button>
      <Check s={s} selected={selected} onToggle={onToggle} />
    </div>
  );
});

const ListCard = memo(function ListCard({
  s,
  left,
  width,
  height,
  url,
  local,
  selected,
  onOpen,
  onToggle,
}: CardProps) {
  const l = cardLabels(s);
  return (
    <div
      className={"lib-row kav-card" + (selected ? " selected" : "") + (s.offline ? " offline" : "")}
      style={{ left, width, height }}
    >
      <Check s={s} selected={selected} onToggle={onToggle} />
      <button type="button" className="lib-card-open" aria-label={s.title} onClick={() => onOpen(s)}>
        <Cover s={s} url={url} local={local} />
        <span className="lib-row-text">
          <span className="lib-title">{s.title}</span>
          <span className="lib-meta">{[l.volsLabel, l.chLabel].filter(Boolean).join(" · ")}</span>
        </span>
        <span className="lib-row-progress">
          <span className="lib-bar wide">
            <span style={{ width: l.progressW }} />
          </span>
          <span className="lib-meta">{`${l.readShown}/${s.chaptersPending ? "…" : (s.chapters ?? 0)} read`}</span>
        </span>
      </button>
    </div>
  );
});
