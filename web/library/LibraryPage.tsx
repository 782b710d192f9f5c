// The library page: the series as a virtual grid or list, with search, filters, sort, the
// continue-reading spotlight, bulk selection (mark read, exclude, delete to the trash) and the
// Excluded view.
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type RefObject,
} from "react";

import { deleteSeries } from "../app/bridge/commands";
import { cardCover, primeCatalogCovers, useLocalCovers } from "../app/model/covers";
import { useDismiss } from "../app/pieces/dialogs";
import { useFrame } from "../app/Frame";
import { SpotlightCarousel, type SpotlightSlide } from "../app/spotlight/SpotlightCarousel";
import { SelectionBar, type SelectionPart } from "../app/pieces/SelectionBar";
import { useWrapDetector } from "../app/pieces/layoutHooks";
import { FilterChip, OngoingBadge, RecentSearchesDropdown } from "../app/pieces/pieces";
import { dropUnfinished, gridLayout, type GridLayout } from "../app/pieces/virtualGrid";
import {
  addRecentSearch,
  clearRecentSearches,
  recentSearches,
  removeRecentSearch,
} from "../app/pieces/recentSearches";
import { refreshLibBytes, openAddLibrary, useRoots } from "../app/roots/roots";
import { firstRoot, storedRoots } from "../app/roots/store";
import { setReadCount } from "../app/model/progress";
import { readJson, readString, saveLibraryCache, writeJson, writeText } from "../app/bridge/storage";
import { trashName } from "../app/titlebar/platform";
import { toastError, toastSuccess } from "../app/pieces/toasts";
import {
  canResume,
  canStart,
  cardLabels,
  chaptersOf,
  continueList,
  filterOptions,
  listSeries,
  readingCounts,
  resumeLabel,
  shownSeries,
  SORT_LABELS,
  spotlightSlides,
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

// The spotlight's pick is stable during a run and changes between runs.
const SPOTLIGHT_SEED = Math.floor(Math.random() * 2 ** 31);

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
  const { scanning, scanStatus, readErrors } = useRoots();
  const [excluded, setExcluded] = useState<Set<string>>(
    () => new Set(readJson<string[]>(EXCLUDED_KEY, [], "array")),
  );
  const [sort, setSort] = useState<SortOrder>(storedSort);
  const [reversed, setReversed] = useState(false);
  const [view, setViewMode] = useState<ViewMode>(storedView);
  const [reading, setReading] = useState<ReadingFilter>("all");
  const [status, setStatus] = useState("all");
  const [genre, setGenre] = useState("all");
  const [search, setSearch] = useState("");
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [searchFocused, setSearchFocused] = useState(false);
  const [recent, setRecent] = useState(() => recentSearches("library"));
  const filtersBox = useRef<HTMLDivElement>(null);
  useDismiss(filtersOpen, filtersBox, () => setFiltersOpen(false));
  const scroller = useRef<HTMLDivElement>(null);
  // Once the tools wrap under the search field, the toolbar compacts until it is wider again.
  const { ref: toolbar, compact } = useWrapDetector<HTMLDivElement>();
  const searchRef = useRef<HTMLInputElement>(null);

  // One object per choice of cut and order: a new object on every render would have the deferred
  // pass sort all the series again after each render of the page.
  const cut = useMemo(
    () => ({ reading, status, genre, search, sort, reversed }),
    [reading, status, genre, search, sort, reversed],
  );
  const deferred = useDeferredValue(cut);
  const shown = useMemo(
    () => shownSeries(frame.library as LibraryCard[], frame.selectedRoot),
    [frame.library, frame.selectedRoot],
  );
  const covers = useLocalCovers(shown);
  const catalogueReady = frame.catalog.list.length > 0;
  useEffect(() => {
    if (catalogueReady) primeCatalogCovers(frame.library);
  }, [catalogueReady, frame.library]);
  const list = useMemo(() => listSeries(shown, excluded, deferred), [shown, excluded, deferred]);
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
  }, [sort, reversed, reading, status, genre, view, toolbar]);

  const saveExcluded = (next: Set<string>) => {
    setExcluded(next);
    writeJson(EXCLUDED_KEY, [...next]);
  };
  const selectedCards = () => list.filter((s) => s.path && selection.has(s.path));
  // The cards keep one pair of handlers for the page's life, so a render of the page draws again
  // only the cards whose own data changed; the handlers read the current selection and frame.
  const now = useRef({ selecting: false, frame });
  useLayoutEffect(() => {
    now.current = { selecting: selection.size > 0, frame };
  });
  const toggle = useCallback(
    (s: LibraryCard) =>
      s.path &&
      setSelection((sel) => {
        const next = new Set(sel);
        if (next.has(s.path!)) next.delete(s.path!);
        else next.add(s.path!);
        return next;
      }),
    [],
  );
  const openCard = useCallback(
    (s: LibraryCard) => (now.current.selecting ? toggle(s) : now.current.frame.openSeries(s)),
    [toggle],
  );

  // The progress record is what the cards show (now and after a reload), so the counts go there.
  const setRead = (toChapters: boolean) => {
    for (const s of shown)
      if (s.path && selection.has(s.path)) setReadCount(s, toChapters ? chaptersOf(s) : 0);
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
    const cards = selectedCards();
    const n = cards.length;
    if (n === 0) return;
    const yes = await frame.askConfirm({
      title: `Move ${n === 1 ? "this series" : `${n} series`} to the ${trashName()}?`,
      body: `The files go to your system ${trashName()}, so you can restore them from there.`,
      detail: titlesDetail(cards.map((c) => c.title)),
      okLabel: `Move to ${trashName()}`,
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
    toastSuccess(
      gone.size === 1
        ? `Moved ${title} to the ${trashName()}.`
        : `Moved ${gone.size} series to the ${trashName()}.`,
    );
  };

  const allPaths = selection.size > 0 ? list.filter((s) => s.path).map((s) => s.path!) : [];
  const selectionParts: SelectionPart[] = [
    ...(selection.size > 0 && selectedCards().length < allPaths.length
      ? [
          {
            type: "button" as const,
            label: `Select all ${allPaths.length}`,
            action: () => setSelection(new Set(allPaths)),
          },
        ]
      : []),
    ...(inExcluded
      ? [{ type: "button" as const, label: "Add back to library", tone: "primary" as const, action: addBack }]
      : [
          {
            type: "button" as const,
            icon: "check" as const,
            label: "Mark read",
            action: () => setRead(true),
          },
          { type: "button" as const, label: "Mark unread", action: () => setRead(false) },
          {
            type: "button" as const,
            icon: "eyeOff" as const,
            label: "Exclude",
            tip: "Hide these from your library (files stay on disk)",
            action: () => void exclude(),
          },
          {
            type: "button" as const,
            icon: "trash" as const,
            label: "Delete",
            tone: "danger" as const,
            action: () => void remove(),
          },
        ]),
  ];
  // The local covers are one map that fills in as answers arrive: its size tells the pick that
  // more series have a cover now.
  const coverCount = covers.size;
  const slides = useMemo(
    () => spotlightSlides(cont, list, (s) => coverOf(s, covers) !== "", SPOTLIGHT_SEED),
    [cont, list, covers, coverCount], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const showSpotlight = !inExcluded && !search.trim() && activeFilters === 0 && slides.length > 0;
  const unreadable = Object.entries(readErrors)
    .filter(([root]) => !frame.selectedRoot || root === frame.selectedRoot)
    .map(([, message]) => message);
  const [sortLabel, otherLabel] = reversed ? [SORT_LABELS[sort][1], SORT_LABELS[sort][0]] : SORT_LABELS[sort];

  return (
    <div className="lib-page" ref={scroller}>
      {scanning && scanStatus && (
        <div className="lib-scanline" role="status">
          {scanStatus}
        </div>
      )}
      {showSpotlight && <Spotlight slides={slides} covers={covers} scroller={scroller} />}
      <div className="lib-toolbar" ref={toolbar} data-compact={compact ? "1" : undefined}>
        <div className="lib-search">
          <input
            onFocus={() => setSearchFocused(true)}
            onBlur={() => {
              setSearchFocused(false);
              setRecent(addRecentSearch("library", search));
            }}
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
          {searchFocused && !search && (
            <RecentSearchesDropdown
              entries={recent}
              onPick={(text) => setSearch(text)}
              onRemove={(text) => setRecent(removeRecentSearch("library", text))}
              onClear={() => setRecent(clearRecentSearches("library"))}
            />
          )}
        </div>
        <div className="lib-filters-wrap" ref={filtersBox}>
          <button
            type="button"
            className="kav-btn"
            aria-expanded={filtersOpen}
            onClick={() => setFiltersOpen((x) => !x)}
          >
            Filters{activeFilters > 0 ? ` · ${activeFilters}` : ""}
          </button>
          {filtersOpen && (
            <FiltersPanel
              shown={shown}
              excluded={excluded}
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
          className="kav-input kav-flat-select lib-sort"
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
          These series are hidden from your library. Select any and choose <b>Add back to library</b> to
          restore them. Files were never removed from disk.
        </p>
      )}
      {(inExcluded || search.trim()) && (
        <h2 className="lib-heading">{search.trim() ? "Search results" : "Excluded series"}</h2>
      )}
      {list.length === 0 ? (
        <EmptyState
          search={search.trim()}
          scanning={scanning}
          libraryExists={libraryExists}
          unreadable={unreadable}
        />
      ) : (
        <Cards
          list={list}
          view={view}
          covers={covers}
          selection={selection}
          onOpen={openCard}
          onToggle={toggle}
        />
      )}
      {selection.size > 0 && (
        <div className="lib-selbar">
          <SelectionBar
            count={selection.size}
            noun="series"
            onClear={() => setSelection(new Set())}
            parts={selectionParts}
          />
        </div>
      )}
    </div>
  );
}

function FiltersPanel(props: {
  shown: LibraryCard[];
  excluded: Set<string>;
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
  // Counted only while the panel is open: nothing else shows them, and they go through every series.
  const counts = useMemo(() => readingCounts(props.shown, props.excluded), [props.shown, props.excluded]);
  const options = useMemo(() => filterOptions(props.shown, props.excluded), [props.shown, props.excluded]);
  const chips = [
    ...READING_CHIPS,
    ...(counts.excluded > 0 ? [{ id: "excluded" as const, label: "Excluded" }] : []),
  ];
  const active = props.reading !== "all" || props.status !== "all" || props.genre !== "all";
  return (
    <div
      className="lib-filters kav-pop"
      data-state="open"
      ref={ref}
      style={{ maxHeight: height }}
      role="dialog"
      aria-label="Filters"
    >
      <h3>Filters</h3>
      <div className="lib-group" role="group" aria-label="Reading">
        <h4>Reading</h4>
        {chips.map((c) => (
          <FilterChip
            key={c.id}
            on={props.reading === c.id}
            count={counts[c.id]}
            onClick={() => props.onReading(c.id)}
          >
            {c.label}
          </FilterChip>
        ))}
      </div>
      <OptionGroup name="Status" options={options.statuses} value={props.status} onPick={props.onStatus} />
      <OptionGroup name="Genre" options={options.genres} value={props.genre} onPick={props.onGenre} />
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

/** "Any" and one chip per option with its count; not offered with fewer than two options. */
function OptionGroup(props: {
  name: string;
  options: { value: string; count: number }[];
  value: string;
  onPick(v: string): void;
}) {
  if (props.options.length === 0) return null;
  const chip = (value: string, label: string, count?: number) => (
    <FilterChip key={value} on={props.value === value} count={count} onClick={() => props.onPick(value)}>
      {props.name === "Status" && label.toLowerCase() === "ongoing" ? <OngoingBadge /> : null}
      {label}
    </FilterChip>
  );
  return (
    <div className="lib-group" role="group" aria-label={props.name}>
      <h4>{props.name}</h4>
      {chip("all", "Any")}
      {props.options.map((o) => chip(o.value, o.value, o.count))}
    </div>
  );
}

function EmptyState(props: {
  search: string;
  scanning: boolean;
  libraryExists: boolean;
  unreadable: string[];
}) {
  const { search, scanning, libraryExists, unreadable } = props;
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
  if (unreadable.length > 0)
    return (
      <div className="lib-empty" role="alert">
        <h2>Kavrel can't read this folder</h2>
        {unreadable.map((m) => (
          <p key={m} className="lib-empty-reason">
            {m}
          </p>
        ))}
        <p>Give Kavrel access to the folder, or pick another one.</p>
        <button type="button" className="kav-btn accent-solid" onClick={openAddLibrary}>
          Choose folder…
        </button>
      </div>
    );
  return (
    <div className="lib-empty">
      <h2>{libraryExists ? "No series found here" : "Your library is empty"}</h2>
      <p>
        Pick the folder where your manga lives. Each subfolder becomes a series; kavrel counts the chapters
        locally.
      </p>
      <button type="button" className="kav-btn accent-solid" onClick={openAddLibrary}>
        Choose folder…
      </button>
    </div>
  );
}

// A matched series shows the catalogue's cover before the one taken from its first page.
const coverOf = cardCover;

/** The card's cover address and the local one to fall back on when it fails. */
function coverPair(s: LibraryCard, covers: ReadonlyMap<string, string>): [string, string] {
  return [coverOf(s, covers), (s.path ? covers.get(s.path) : "") ?? ""];
}

function Cover({ s, url, local }: { s: LibraryCard; url: string; local: string }) {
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
function Cards(props: {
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
  for (let r = range[0]; r <= Math.min(range[1], layout.rows - 1); r++)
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

function Spotlight({
  slides,
  covers,
  scroller,
}: {
  slides: LibraryCard[];
  covers: ReadonlyMap<string, string>;
  scroller: RefObject<HTMLDivElement | null>;
}) {
  const frame = useFrame();
  const shown: SpotlightSlide[] = slides.slice(0, 10).map((s) => {
    const l = cardLabels(s);
    const cover = coverOf(s, covers);
    const pct = Math.round((l.readShown / Math.max(1, s.chapters ?? 0)) * 100);
    const resume = canResume(s);
    const start = canStart(s);
    const genres = (Array.isArray(s.genres) ? s.genres : s.genre ? [s.genre] : [])
      .filter((g) => typeof g === "string" && g.toLowerCase() !== "local")
      .slice(0, 3);
    const score = Number(s.score) || 0;
    return {
      key: String(s.path ?? s.id),
      title: s.title ?? "",
      cover,
      art: <Cover s={s} url={cover} local={(s.path ? covers.get(s.path) : "") ?? ""} />,
      body: (
        <>
          {genres.length > 0 && <p className="kav-spot-meta">{genres.join(" · ")}</p>}
          <h2>{s.title}</h2>
          <p className="kav-spot-meta">
            {[
              score > 0 ? `★ ${score}` : "",
              s.status ?? "",
              pct > 0 ? `${pct}% read` : "",
              resume ? resumeLabel(s) : "",
              l.volsLabel,
              l.chLabel,
            ]
              .filter(Boolean)
              .join(" · ")}
          </p>
          {typeof s.description === "string" && s.description && (
            <p className="kav-spot-desc">{s.description}</p>
          )}
          <div className="kav-spot-buttons">
            {resume && (
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => frame.readSeries(s, "resume")}
              >
                Resume
              </button>
            )}
            {start && (
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => frame.readSeries(s, "start")}
              >
                Start reading
              </button>
            )}
            <button type="button" className="kav-btn" onClick={() => frame.openSeries(s)}>
              Open series
            </button>
          </div>
        </>
      ),
    };
  });
  return <SpotlightCarousel slides={shown} scroller={scroller} className="lib-spotlight" />;
}
