// The library page: the series as a virtual grid or list, with search, filters, sort, the
// continue-reading spotlight, bulk selection (mark read, exclude, delete to the trash) and the
// Excluded view.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { deleteSeries } from "../app/bridge/commands";
import { primeCatalogCovers, useLocalCovers } from "../app/model/covers";
import { useDismiss } from "../app/pieces/dialogs";
import { useFrame } from "../app/Frame";
import { RecentSearchesDropdown } from "../app/pieces/pieces";
import { SelectionBar, type SelectionPart } from "../app/pieces/SelectionBar";
import { useWrapDetector } from "../app/pieces/layoutHooks";
import {
  addRecentSearch,
  clearRecentSearches,
  recentSearches,
  removeRecentSearch,
} from "../app/pieces/recentSearches";
import { refreshLibBytes, useRoots } from "../app/roots/roots";
import { firstRoot, storedRoots } from "../app/roots/store";
import { setReadCount } from "../app/model/progress";
import { readJson, readString, saveLibraryCache, writeJson, writeText } from "../app/bridge/storage";
import { trashName } from "../app/titlebar/platform";
import { toastError, toastSuccess } from "../app/pieces/toasts";
import {
  chaptersOf,
  continueList,
  listSeries,
  shownSeries,
  SORT_LABELS,
  spotlightSlides,
  titlesDetail,
  type LibraryCard,
  type ReadingFilter,
  type SortOrder,
} from "./listing";
import { FiltersPanel } from "./LibraryFilters";
import { EmptyState } from "./LibraryEmpty";
import { Cards, coverOf, type ViewMode } from "./LibraryCards";
import { Spotlight } from "./LibrarySpotlight";
import "./library.css";

const EXCLUDED_KEY = "kavrel.library.excluded";
const SORT_KEY = "kavrel.library.sort";
const VIEW_KEY = "kavrel.library.view";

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
