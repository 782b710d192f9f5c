// The library page: the series as a virtual grid or list, with search, filters, sort, the
// continue-reading spotlight, bulk selection (mark read, exclude, delete to the trash) and the
// Excluded view.
import { useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { deleteSeries } from "../app/commands";
import { useLocalCovers } from "../app/covers";
import { useFrame } from "../app/Frame";
import { refreshLibBytes, openAddLibrary, useRoots } from "../app/roots/roots";
import { firstRoot, storedRoots } from "../app/roots/store";
import { readJson, readString, saveLibraryCache, writeJson, writeText } from "../app/storage";
import { toastError, toastSuccess } from "../app/toasts";
import {
  cardLabels,
  continueList,
  filterOptions,
  listSeries,
  readingCounts,
  resumeLabel,
  shownSeries,
  SORT_LABELS,
  titlesDetail,
  type LibraryCard,
  type ReadingFilter,
  type SortOrder,
} from "./listing";
import "./library.css";

const EXCLUDED_KEY = "kavrel.library.excluded";
const SORT_KEY = "kavrel.library.sort";
const VIEW_KEY = "kavrel.library.view";
type ViewMode = "grid" | "list" | "list2";

const storedSort = (): SortOrder => {
  const v = readString(SORT_KEY, "title");
  return v === "progress" || v === "chapters" ? v : "title";
};
const storedView = (): ViewMode => {
  const v = readString(VIEW_KEY, "grid");
  return v === "list" || v === "list2" ? v : "grid";
};

let savedScroll = 0;
let seenReset = -1;

const READING_CHIPS: { id: ReadingFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "progress", label: "Reading" },
  { id: "unread", label: "Unread" },
  { id: "completed", label: "Finished" },
];

export default function LibraryPage() {
  const frame = useFrame();
  const { scanning, scanStatus } = useRoots();
  const [excluded, setExcluded] = useState<Set<string>>(() => new Set(readJson<string[]>(EXCLUDED_KEY, [], "array")));
  const [sort, setSort] = useState<SortOrder>(storedSort);
  const [reversed, setReversed] = useState(false);
  const [view, setViewMode] = useState<ViewMode>(storedView);
  const [reading, setReading] = useState<ReadingFilter>("all");
  const [status, setStatus] = useState("all");
  const [genre, setGenre] = useState("all");
  const [search, setSearch] = useState("");
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [filtersOpen, setFiltersOpen] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const deferred = useDeferredValue({ reading, status, genre, search, sort, reversed });
  const shown = useMemo(
    () => shownSeries(frame.library as LibraryCard[], frame.selectedRoot),
    [frame.library, frame.selectedRoot],
  );
  const covers = useLocalCovers(shown);
  const list = useMemo(() => listSeries(shown, excluded, deferred), [shown, excluded, deferred]);
  const counts = useMemo(() => readingCounts(shown, excluded), [shown, excluded]);
  const options = useMemo(() => filterOptions(shown, excluded), [shown, excluded]);
  const cont = useMemo(() => continueList(shown, excluded), [shown, excluded]);
  const activeFilters = (reading !== "all" ? 1 : 0) + (status !== "all" ? 1 : 0) + (genre !== "all" ? 1 : 0);
  const inExcluded = reading === "excluded";
  const libraryExists = frame.library.length > 0 || firstRoot() !== "";

  // Scroll: restored when shown again, back to the top when opened from the rail.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (seenReset !== frame.libraryScrollReset) {
      if (seenReset !== -1) savedScroll = 0;
      seenReset = frame.libraryScrollReset;
    }
    el.scrollTop = savedScroll;
    return () => {
      savedScroll = el.scrollTop;
    };
  }, [frame.libraryScrollReset]);

  // Changing how the list is cut or drawn brings the toolbar's resting place back to the top.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const el = scroller.current;
    const bar = toolbar.current;
    if (!el || !bar) return;
    const rest = bar.offsetTop - 12;
    if (el.scrollTop > rest) el.scrollTop = Math.max(0, rest);
  }, [sort, reversed, reading, status, genre, view]);

  const saveExcluded = (next: Set<string>) => {
    setExcluded(next);
    writeJson(EXCLUDED_KEY, [...next]);
  };
  const selectedCards = list.filter((s) => s.path && selection.has(s.path));
  const toggle = (s: LibraryCard) =>
    s.path &&
    setSelection((sel) => {
      const next = new Set(sel);
      if (next.has(s.path!)) next.delete(s.path!);
      else next.add(s.path!);
      return next;
    });
  const openCard = (s: LibraryCard) => (selection.size > 0 ? toggle(s) : frame.openSeries(s));

  const setRead = (toChapters: boolean) => {
    const paths = new Set(selection);
    frame.setLibrary(
      frame.library.map((s) =>
        s.path && paths.has(s.path) ? { ...s, read: toChapters ? (s as LibraryCard).chapters ?? 0 : 0 } : s,
      ),
    );
    window.dispatchEvent(new CustomEvent("kavrel:progress-changed"));
    setSelection(new Set());
  };

  const exclude = async () => {
    const n = selection.size;
    const yes = await frame.askConfirm({
      eyebrow: "Exclude from library",
      title: `Exclude ${n === 1 ? "this series" : `${n} series`}?`,
      body: "Excluded series are hidden from your library, its stats and Continue reading — but nothing is deleted. Your files stay on disk, and you can add them back anytime from the Excluded filter.",
      okLabel: "Exclude",
      cancelLabel: "Cancel",
    });
    if (yes !== true) return;
    saveExcluded(new Set([...excluded, ...selection]));
    setSelection(new Set());
    toastSuccess(`Excluded ${n} series from your library. Find them under the Excluded filter.`);
  };

  const addBack = () => {
    const n = selection.size;
    const next = new Set([...excluded].filter((p) => !selection.has(p)));
    saveExcluded(next);
    setSelection(new Set());
    if (!shown.some((s) => s.path && next.has(s.path))) setReading("all");
    toastSuccess(`Added ${n} series back to your library.`);
  };

  const remove = async () => {
    const cards = selectedCards;
    const n = cards.length;
    if (n === 0) return;
    const yes = await frame.askConfirm({
      title: `Move ${n === 1 ? "this series" : `${n} series`} to the Recycle Bin?`,
      body: "The files go to your system Recycle Bin, so you can restore them from there.",
      detail: titlesDetail(cards.map((c) => c.title)),
      okLabel: "Move to Recycle Bin",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (yes !== true) return;
    const paths = cards.map((c) => c.path!);
    let deleted: string[];
    try {
      deleted = await deleteSeries(storedRoots(), paths);
    } catch (e) {
      toastError(e instanceof Error ? e.message : String(e));
      return;
    }
    const gone = new Set(deleted.length === 0 ? paths : deleted);
    const next = frame.library.filter((s) => !(s.path && gone.has(s.path)));
    frame.setLibrary(next);
    void saveLibraryCache(next).catch(() => {});
    setSelection(new Set());
    void refreshLibBytes(firstRoot());
    const title = cards.find((c) => gone.has(c.path!))?.title ?? cards[0]!.title;
    toastSuccess(gone.size === 1 ? `Moved ${title} to the Recycle Bin.` : `Moved ${gone.size} series to the Recycle Bin.`);
  };

  const showSpotlight = !inExcluded && !search.trim() && activeFilters === 0 && cont.length > 0;
  const [sortLabel, otherLabel] = reversed ? [SORT_LABELS[sort][1], SORT_LABELS[sort][0]] : SORT_LABELS[sort];

  return (
    <div className="lib-page" ref={scroller}>
      {scanning && scanStatus && <div className="lib-scanline" role="status">{scanStatus}</div>}
      {showSpotlight && <Spotlight slides={cont} covers={covers} />}
      <div className="lib-toolbar" ref={toolbar}>
        <div className="lib-search">
          <input
            ref={searchRef}
            data-view-search
            className="kav-input"
            type="text"
            placeholder="Search series…"
            aria-label="Search series"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search && (
            <button
              type="button"
              className="kav-icon-btn lib-clear"
              aria-label="Clear search"
              title="Clear search"
              onClick={() => {
                setSearch("");
                searchRef.current?.focus();
              }}
            >
              ×
            </button>
          )}
        </div>
        <div className="lib-filters-wrap">
          <button type="button" className="kav-btn" aria-expanded={filtersOpen} onClick={() => setFiltersOpen((x) => !x)}>
            Filters{activeFilters > 0 ? ` · ${activeFilters}` : ""}
          </button>
          {filtersOpen && (
            <FiltersPanel
              counts={counts}
              options={options}
              reading={reading}
              status={status}
              genre={genre}
              total={list.length}
              onReading={setReading}
              onStatus={setStatus}
              onGenre={setGenre}
              onClose={() => setFiltersOpen(false)}
            />
          )}
        </div>
        <select
          className="kav-input lib-sort"
          aria-label="Sort series by"
          value={sort}
          onChange={(e) => {
            const v = e.target.value as SortOrder;
            setSort(v);
            setReversed(false);
            writeText(SORT_KEY, v);
          }}
        >
          {(Object.keys(SORT_LABELS) as SortOrder[]).map((k) => (
            <option key={k} value={k}>
              Sort: {k === sort && reversed ? SORT_LABELS[k][1] : SORT_LABELS[k][0]}
            </option>
          ))}
        </select>
        <button
          type="button"
          className={"kav-icon-btn lib-reverse" + (reversed ? " on" : "")}
          aria-label="Reverse order"
          aria-pressed={reversed}
          title={`Showing ${sortLabel} — click for ${otherLabel}`}
          onClick={() => setReversed((r) => !r)}
        >
          ⇅
        </button>
        <div className="lib-viewswitch" role="group" aria-label="View">
          {(
            [
              ["grid", "Grid view", "▦"],
              ["list", "List view · one column", "☰"],
              ["list2", "List view · two columns", "◫"],
            ] as const
          ).map(([id, label, glyph]) => (
            <button
              key={id}
              type="button"
              className={"kav-icon-btn" + (view === id ? " on" : "")}
              aria-label={label}
              aria-pressed={view === id}
              title={label}
              onClick={() => {
                setViewMode(id);
                writeText(VIEW_KEY, id);
              }}
            >
              {glyph}
            </button>
          ))}
        </div>
      </div>
      {inExcluded && !search.trim() && (
        <p className="lib-note">
          These series are hidden from your library. Select any and choose <b>Add back to library</b> to restore them. Files
          were never removed from disk.
        </p>
      )}
      {(inExcluded || search.trim()) && (
        <h2 className="lib-heading">{search.trim() ? "Search results" : "Excluded series"}</h2>
      )}
      {list.length === 0 ? (
        <EmptyState search={search.trim()} scanning={scanning} libraryExists={libraryExists} />
      ) : (
        <VirtualCards
          scroller={scroller}
          list={list}
          view={view}
          covers={covers}
          selection={selection}
          onOpen={openCard}
          onToggle={toggle}
        />
      )}
      {selection.size > 0 && (
        <div className="lib-selbar" role="toolbar" aria-label="Selected series">
          <span className="lib-selcount">{selection.size} series selected</span>
          {selectedCards.length < list.length && (
            <button type="button" className="kav-btn" onClick={() => setSelection(new Set(list.filter((s) => s.path).map((s) => s.path!)))}>
              Select all {list.length}
            </button>
          )}
          {inExcluded ? (
            <button type="button" className="kav-btn accent-solid" onClick={addBack}>
              Add back to library
            </button>
          ) : (
            <>
              <button type="button" className="kav-btn" onClick={() => setRead(true)}>
                Mark read
              </button>
              <button type="button" className="kav-btn" onClick={() => setRead(false)}>
                Mark unread
              </button>
              <button type="button" className="kav-btn" title="Hide these from your library (files stay on disk)" onClick={() => void exclude()}>
                Exclude
              </button>
              <button type="button" className="kav-btn danger-solid" onClick={() => void remove()}>
                Delete
              </button>
            </>
          )}
          <button type="button" className="kav-icon-btn" aria-label="Clear selection" title="Clear selection" onClick={() => setSelection(new Set())}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}

function FiltersPanel(props: {
  counts: ReturnType<typeof readingCounts>;
  options: ReturnType<typeof filterOptions>;
  reading: ReadingFilter;
  status: string;
  genre: string;
  total: number;
  onReading(f: ReadingFilter): void;
  onStatus(s: string): void;
  onGenre(g: string): void;
  onClose(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(400);
  useLayoutEffect(() => {
    const top = ref.current?.getBoundingClientRect().top ?? 0;
    setHeight(Math.max(240, Math.min(560, window.innerHeight - top - 22)));
  }, []);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.parentElement?.contains(e.target as Node)) props.onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && props.onClose();
    window.addEventListener("pointerdown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  });
  const chips = [...READING_CHIPS, ...(props.counts.excluded > 0 ? [{ id: "excluded" as const, label: "Excluded" }] : [])];
  const active = props.reading !== "all" || props.status !== "all" || props.genre !== "all";
  return (
    <div className="lib-filters kav-pop" data-state="open" ref={ref} style={{ maxHeight: height }} role="dialog" aria-label="Filters">
      <h3>Filters</h3>
      <div className="lib-group" role="group" aria-label="Reading">
        <h4>Reading</h4>
        {chips.map((c) => (
          <button key={c.id} type="button" className={"lib-chip" + (props.reading === c.id ? " on" : "")} aria-pressed={props.reading === c.id} onClick={() => props.onReading(c.id)}>
            {c.label} <span>{props.counts[c.id]}</span>
          </button>
        ))}
      </div>
      {props.options.statuses.length > 0 && (
        <div className="lib-group" role="group" aria-label="Status">
          <h4>Status</h4>
          <button type="button" className={"lib-chip" + (props.status === "all" ? " on" : "")} onClick={() => props.onStatus("all")}>Any</button>
          {props.options.statuses.map((o) => (
            <button key={o.value} type="button" className={"lib-chip" + (props.status === o.value ? " on" : "")} onClick={() => props.onStatus(o.value)}>
              {o.value.toLowerCase() === "ongoing" ? "● " : ""}
              {o.value} <span>{o.count}</span>
            </button>
          ))}
        </div>
      )}
      {props.options.genres.length > 0 && (
        <div className="lib-group" role="group" aria-label="Genre">
          <h4>Genre</h4>
          <button type="button" className={"lib-chip" + (props.genre === "all" ? " on" : "")} onClick={() => props.onGenre("all")}>Any</button>
          {props.options.genres.map((o) => (
            <button key={o.value} type="button" className={"lib-chip" + (props.genre === o.value ? " on" : "")} onClick={() => props.onGenre(o.value)}>
              {o.value} <span>{o.count}</span>
            </button>
          ))}
        </div>
      )}
      <div className="lib-filter-buttons">
        {active && (
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              props.onReading("all");
              props.onStatus("all");
              props.onGenre("all");
            }}
          >
            Clear all
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" className="kav-btn accent-solid" onClick={props.onClose}>
          Show {props.total} series
        </button>
      </div>
    </div>
  );
}

function EmptyState({ search, scanning, libraryExists }: { search: string; scanning: boolean; libraryExists: boolean }) {
  if (search)
    return (
      <div className="lib-empty">
        <h2>No matches for “{search}”</h2>
        <p>Try a different title, author, or genre. Search also looks through alternate titles.</p>
      </div>
    );
  if (scanning)
    return (
      <div className="lib-empty">
        <h2>Scanning your folder…</h2>
        <p>Reading chapter files locally.</p>
      </div>
    );
  return (
    <div className="lib-empty">
      <h2>{libraryExists ? "No series found here" : "Your library is empty"}</h2>
      <p>Pick the folder where your manga lives. Each subfolder becomes a series; kavrel counts the chapters locally.</p>
      <button type="button" className="kav-btn accent-solid" onClick={openAddLibrary}>
        Choose folder…
      </button>
    </div>
  );
}

function coverOf(s: LibraryCard, covers: ReadonlyMap<string, string>): string {
  return (typeof s.cover === "string" && s.cover) || (s.path ? covers.get(s.path) : "") || "";
}

function Cover({ s, covers }: { s: LibraryCard; covers: ReadonlyMap<string, string> }) {
  const url = coverOf(s, covers);
  const [failed, setFailed] = useState(false);
  if (url && !failed) return <img className="lib-cover" src={url} alt="" loading="lazy" onError={() => setFailed(true)} />;
  return (
    <div className="lib-cover ph" style={{ ["--card-bg" as string]: s.bg ?? "#2b3340" }}>
      <span>{s.kanji ?? "?"}</span>
    </div>
  );
}

/** Only the visible rows, and three each side, are built. */
function VirtualCards(props: {
  scroller: React.RefObject<HTMLDivElement | null>;
  list: LibraryCard[];
  view: ViewMode;
  covers: ReadonlyMap<string, string>;
  selection: Set<string>;
  onOpen(s: LibraryCard): void;
  onToggle(s: LibraryCard): void;
}) {
  const { scroller, list, view } = props;
  const host = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 800, top: 0, scroll: 0, height: 800 });
  useLayoutEffect(() => {
    const el = scroller.current;
    const h = host.current;
    if (!el || !h) return;
    const measure = () =>
      setBox({
        width: h.clientWidth,
        top: h.offsetTop,
        scroll: el.scrollTop,
        height: el.clientHeight,
      });
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    ro?.observe(h);
    return () => {
      el.removeEventListener("scroll", measure);
      ro?.disconnect();
    };
  }, [scroller]);
  const gap = view === "grid" ? 24 : 8;
  const columns = view === "grid" ? Math.max(1, Math.floor((box.width + gap) / (178 + gap))) : view === "list2" ? 2 : 1;
  const colWidth = (box.width - gap * (columns - 1)) / columns;
  const rowHeight = view === "grid" ? Math.round(colWidth * 1.5) : 84;
  const rows = Math.ceil(list.length / columns);
  const stride = rowHeight + gap;
  const firstRow = Math.max(0, Math.floor((box.scroll - box.top) / stride) - 3);
  const lastRow = Math.min(rows - 1, Math.ceil((box.scroll - box.top + box.height) / stride) + 3);
  const cells = [];
  for (let r = firstRow; r <= lastRow; r++)
    for (let c = 0; c < columns; c++) {
      const i = r * columns + c;
      const s = list[i];
      if (!s) break;
      const style = { top: r * stride, left: c * (colWidth + gap), width: colWidth, height: rowHeight };
      cells.push(
        view === "grid" ? (
          <GridCard key={s.path ?? s.id} s={s} style={style} {...props} />
        ) : (
          <ListCard key={s.path ?? s.id} s={s} style={style} {...props} />
        ),
      );
    }
  return (
    <div ref={host} className={"lib-cards " + view} style={{ height: rows * stride - gap }} data-rows={rows}>
      {cells}
    </div>
  );
}

interface CardProps {
  s: LibraryCard;
  style: React.CSSProperties;
  covers: ReadonlyMap<string, string>;
  selection: Set<string>;
  onOpen(s: LibraryCard): void;
  onToggle(s: LibraryCard): void;
}

function Check({ s, selection, onToggle }: Pick<CardProps, "s" | "selection" | "onToggle">) {
  const on = !!s.path && selection.has(s.path);
  return (
    <button
      type="button"
      className={"lib-check" + (on ? " on" : "")}
      role="checkbox"
      aria-checked={on}
      aria-label={`Select ${s.title}`}
      title={on ? "Deselect" : "Select"}
      onClick={(e) => {
        e.stopPropagation();
        onToggle(s);
      }}
    >
      {on ? "✓" : ""}
    </button>
  );
}

function GridCard({ s, style, covers, selection, onOpen, onToggle }: CardProps) {
  const l = cardLabels(s);
  return (
    <div className={"lib-card kav-card" + (s.path && selection.has(s.path) ? " selected" : "") + (s.offline ? " offline" : "")} style={style}>
      <button type="button" className="lib-card-open" aria-label={s.title} onClick={() => onOpen(s)}>
        <Cover s={s} covers={covers} />
        <span className="lib-title">{s.title}</span>
        <span className="lib-meta">{[l.volsLabel, l.chLabel].filter(Boolean).join(" · ")}</span>
        <span className="lib-bar"><span style={{ width: l.progressW }} /></span>
      </button>
      <Check s={s} selection={selection} onToggle={onToggle} />
    </div>
  );
}

function ListCard({ s, style, covers, selection, onOpen, onToggle }: CardProps) {
  const l = cardLabels(s);
  return (
    <div className={"lib-row kav-card" + (s.path && selection.has(s.path) ? " selected" : "") + (s.offline ? " offline" : "")} style={style}>
      <Check s={s} selection={selection} onToggle={onToggle} />
      <button type="button" className="lib-card-open" aria-label={s.title} onClick={() => onOpen(s)}>
        <Cover s={s} covers={covers} />
        <span className="lib-row-text">
          <span className="lib-title">{s.title}</span>
          <span className="lib-meta">{[l.volsLabel, l.chLabel].filter(Boolean).join(" · ")}</span>
        </span>
        <span className="lib-row-progress">
          <span className="lib-bar wide"><span style={{ width: l.progressW }} /></span>
          <span className="lib-meta">{`${l.readShown}/${s.chaptersPending ? "…" : (s.chapters ?? 0)} read`}</span>
        </span>
      </button>
    </div>
  );
}

function Spotlight({ slides, covers }: { slides: LibraryCard[]; covers: ReadonlyMap<string, string> }) {
  const frame = useFrame();
  const all = slides.slice(0, 10);
  const [index, setIndex] = useState(0);
  const [paused, setPaused] = useState(false);
  const [hover, setHover] = useState(false);
  const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  const i = index % all.length;
  useEffect(() => {
    if (all.length < 2 || paused || hover || reduced) return;
    const t = setInterval(() => {
      if (document.visibilityState === "visible") setIndex((x) => (x + 1) % all.length);
    }, 8000);
    return () => clearInterval(t);
  }, [all.length, paused, hover, reduced]);
  const s = all[i]!;
  const l = cardLabels(s);
  const cover = coverOf(s, covers);
  const pct = Math.round((l.readShown / Math.max(1, s.chapters ?? 0)) * 100);
  return (
    <section
      className="lib-spotlight"
      aria-label="Continue reading"
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onFocus={() => setHover(true)}
      onBlur={() => setHover(false)}
    >
      {cover && <div className="lib-spot-backdrop" style={{ backgroundImage: `url("${encodeURI(cover)}")` }} />}
      <div className="lib-spot-cover">
        <Cover s={s} covers={covers} />
      </div>
      <div className="lib-spot-text">
        <h2>{s.title}</h2>
        <p className="lib-meta">
          {[pct > 0 ? `${pct}% read` : "", resumeLabel(s), l.volsLabel, l.chLabel].filter(Boolean).join(" · ")}
        </p>
        <div className="lib-spot-buttons">
          <button
            type="button"
            className="kav-btn accent-solid"
            onClick={() => {
              frame.openSeries(s);
            }}
          >
            Resume
          </button>
          <button type="button" className="kav-btn" onClick={() => frame.openSeries(s)}>
            Open series
          </button>
        </div>
        {all.length > 1 && (
          <div className="lib-dashes">
            {all.map((x, k) => (
              <button
                key={x.path ?? x.id}
                type="button"
                className={"lib-dash" + (k === i ? " on" : "")}
                aria-label={`${x.title}, ${k + 1} of ${all.length}`}
                onClick={() => setIndex(k)}
              />
            ))}
            <button type="button" className="kav-icon-btn" aria-label={paused ? "Play spotlight" : "Pause spotlight"} onClick={() => setPaused((p) => !p)}>
              {paused ? "▶" : "❚❚"}
            </button>
          </div>
        )}
      </div>
    </section>
  );
}
