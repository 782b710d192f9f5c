// Discover: the maker's whole catalogue with filters, hidden labels and words, the adult mode,
// six sorts, the "Recently added" and "Recently updated" sections, and the drawer of one series.
// The page state outlives the page, so leaving and coming back finds it as it was.
import {
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from "react";

import { quillbrookOn } from "../../app/account/quillbrook";
import { onAppEvent } from "../../app/bridge/appEvents";
import { findByTitle, isRecent, ownedTitleKeys, titleKey, type CatalogRecord } from "../../app/catalog/match";
import { useFrame } from "../../app/Frame";
import { deployment } from "../../app/bridge/deployment";
import { FailureNote } from "../../app/pieces/FailureNote";
import { countOf } from "../../app/pieces/format";
import { FilterChip, RecentSearchesDropdown } from "../../app/pieces/pieces";
import {
  addRecentSearch,
  clearRecentSearches,
  recentSearches,
  removeRecentSearch,
} from "../../app/pieces/recentSearches";
import { SpotlightCarousel, type SpotlightSlide } from "../../app/spotlight/SpotlightCarousel";
import { readString, writeText } from "../../app/bridge/storage";
import { dropUnfinished } from "../../app/pieces/virtualGrid";
import { pickHash } from "../../library/listing";
import { reportPopularSearch } from "../../service/readers";
import { SeriesDrawer } from "./drawer/SeriesDrawer";
import { useFallbackCover } from "./coverFallback";
import {
  additionGroup,
  addWord,
  applyNsfwMode,
  cycleLabel,
  discoverSpotlight,
  filterCatalog,
  freshness,
  isAdult,
  labelOptions,
  PAGE_SIZE,
  readFavorites,
  readHidden,
  readNsfwMode,
  RECENT_MS,
  ruleCounts,
  sortCatalog,
  SORTS,
  storeHidden,
  timeOf,
  VIEW_KEY,
  type Filters,
  type HiddenRules,
  type LabelOption,
  type NsfwMode,
  type Ownership,
  type SortId,
} from "./discover";
import "./discover.css";

interface PageState extends Filters {
  sort: SortId;
  reversed: boolean;
  seeAllFrom: { sort: SortId; reversed: boolean } | null;
  addedRange: string;
  scrollTop: number;
  limit: number;
}

const INITIAL: PageState = {
  query: "",
  genre: "all",
  status: "all",
  ownership: "all",
  sort: "popularity",
  reversed: false,
  seeAllFrom: null,
  addedRange: "all",
  followingOnly: false,
  favoritesOnly: false,
  verifiedOnly: false,
  scrollTop: 0,
  limit: 0,
};

// One object for the whole run: leaving Discover and coming back restores it.
let kept: PageState = { ...INITIAL };
let lastClosed: string | null = null;
let takenFocus = -1;
const SPOTLIGHT_SEED = Math.floor(Math.random() * 2 ** 31);
const STATUSES = ["Ongoing", "Completed", "Hiatus", "Cancelled"];
const TAGS_SHOWN = 24;

export default function DiscoverPage() {
  const frame = useFrame();
  const [st, setSt] = useState<PageState>(kept);
  const [rules, setRulesState] = useState<HiddenRules>(readHidden);
  const [mode, setModeState] = useState<NsfwMode>(readNsfwMode);
  const [view, setViewState] = useState<"grid" | "list">(() =>
    readString(VIEW_KEY, "grid") === "list" ? "list" : "grid",
  );
  const [favorites, setFavorites] = useState<ReadonlySet<string>>(() => new Set(readFavorites()));
  const [open, setOpen] = useState<CatalogRecord | null>(null);
  const [drawn, setDrawn] = useState(false);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [recent, setRecent] = useState(() => recentSearches("discover"));
  const [searchFocused, setSearchFocused] = useState(false);
  const [scrolledPast, setScrolledPast] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const catalog = frame.catalog;
  const visible = frame.panes.a === "discover" || frame.panes.b === "discover";

  // The scroll position is written by the scroll handler itself (the state's copy lags behind).
  useEffect(() => {
    kept = { ...st, scrollTop: kept.scrollTop };
  }, [st]);
  useEffect(() => applyNsfwMode(mode, false), [mode]);
  useEffect(() => onAppEvent("kavrel:settings-synced", () => setFavorites(new Set(readFavorites()))), []);

  // The list is first drawn a frame after the page shows, so opening Discover is immediate.
  useEffect(() => {
    let done = false;
    const draw = () => {
      if (!done) setDrawn(true);
      done = true;
    };
    const raf = requestAnimationFrame(draw);
    const t = setTimeout(draw, 120);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(t);
    };
  }, []);

  // Any change of what is listed shows the first 120 rows again.
  const update = useCallback((patch: Partial<PageState>) => {
    setSt((s) => ({ ...s, ...patch, limit: 0, scrollTop: scroller.current?.scrollTop ?? s.scrollTop }));
  }, []);
  const setRules = (next: HiddenRules) => {
    storeHidden(next);
    setRulesState(next);
    update({});
  };
  const setMode = (next: NsfwMode) => {
    applyNsfwMode(next);
    setModeState(next);
    update({});
  };

  // The frame's Discover focus: a search text, or with `id` the drawer of that series (once the
  // catalogue has it). Each request is taken once, even across visits.
  const focus = frame.discoverSearch;
  const [seenFocus, setSeenFocus] = useState(takenFocus);
  if (focus && focus.seq !== seenFocus) {
    const r = focus.id ? catalog.list.find((x) => String(x.id) === focus.id) : null;
    if (!focus.id || r) {
      setSeenFocus(focus.seq);
      if (r) setOpen(r);
      else setSt((s) => ({ ...s, query: focus.text, limit: 0 }));
    }
  }
  useEffect(() => {
    takenFocus = seenFocus;
  }, [seenFocus]);

  // The drawer closes when the page is left.
  if (!visible && open) setOpen(null);
  // Opening a catalogue series, or a search naming one, counts towards what is popular on Social.
  useEffect(() => {
    if (open) reportPopularSearch(open.id ?? null, String(open.title ?? ""));
  }, [open]);

  // The scroll position is kept while away and restored on return.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !visible || !drawn) return;
    el.scrollTop = kept.scrollTop;
  }, [visible, drawn]);

  const owned = useMemo(() => ownedTitleKeys(frame.library), [frame.library]);
  const deferred = useDeferredValue(st);
  const deferredRules = useDeferredValue(rules);
  const ctx = useMemo(
    () => ({ rules: deferredRules, mode, owned, followed: catalog.followed, favorites }),
    [deferredRules, mode, owned, catalog.followed, favorites],
  );
  // "Now" for the groups and freshness, moved on every minute.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);
  const fresh = useMemo(
    () => new Map(catalog.list.map((r) => [r, freshness(r, catalog.feed.updates, now)])),
    [catalog.list, catalog.feed, now],
  );
  const freshOf = useCallback((r: CatalogRecord) => fresh.get(r) ?? { at: 0, note: "" }, [fresh]);
  const filtered = useMemo(() => filterCatalog(catalog.list, deferred, ctx), [catalog.list, deferred, ctx]);
  const addedGroups = useMemo(() => {
    const counts = new Map<string, { label: string; count: number; at: number }>();
    for (const r of filtered) {
      const t = timeOf(r.addedAt);
      if (!t) continue;
      const label = additionGroup(t, now);
      const e = counts.get(label) ?? { label, count: 0, at: t };
      e.count += 1;
      e.at = Math.max(e.at, t);
      counts.set(label, e);
    }
    return [...counts.values()].sort((a, b) => b.at - a.at);
  }, [filtered, now]);
  const ranged = useMemo(
    () =>
      deferred.addedRange === "all"
        ? filtered
        : filtered.filter((r) => additionGroup(r.addedAt, now) === deferred.addedRange),
    [filtered, deferred.addedRange, now],
  );
  const sorted = useMemo(
    () => sortCatalog(ranged, deferred.sort, deferred.reversed, (r) => freshOf(r).at),
    [ranged, deferred.sort, deferred.reversed, freshOf],
  );

  const narrowed =
    !!st.query.trim() ||
    st.sort !== "popularity" ||
    st.reversed ||
    st.addedRange !== "all" ||
    st.followingOnly ||
    st.favoritesOnly ||
    st.verifiedOnly ||
    st.genre !== "all" ||
    st.status !== "all" ||
    st.ownership !== "all";
  const recentlyAdded = useMemo(
    () =>
      filtered
        .filter((r) => {
          const t = timeOf(r.addedAt);
          return t > 0 && now - t <= RECENT_MS;
        })
        .sort(
          (a, b) =>
            (Number(b.popularity) || 0) - (Number(a.popularity) || 0) ||
            timeOf(b.addedAt) - timeOf(a.addedAt),
        ),
    [filtered, now],
  );
  const recentlyUpdated = useMemo(
    () => filtered.filter((r) => freshOf(r).at > 0).sort((a, b) => freshOf(b).at - freshOf(a).at),
    [filtered, freshOf],
  );
  const spotlight = useMemo(() => discoverSpotlight(filtered, SPOTLIGHT_SEED, pickHash), [filtered]);
  const counts = useMemo(() => ruleCounts(catalog.list, ctx), [catalog.list, ctx]);

  const limit = st.limit || PAGE_SIZE;
  const rows = sorted.slice(0, limit);
  const hasMore = sorted.length > rows.length;

  const onScroll = () => {
    const el = scroller.current;
    // A page hidden while kept alive reads as scrolled to the top: that is not the user's place.
    if (!el || el.clientHeight === 0) return;
    // Only crossing the line re-renders: "Back to top" shows after 360 px.
    setScrolledPast(el.scrollTop > 360);
    kept = { ...kept, scrollTop: el.scrollTop };
    lastScroll.current = performance.now();
    if (hasMore && el.scrollHeight - el.scrollTop - el.clientHeight < 1.5 * el.clientHeight)
      setSt((s) => ({ ...s, limit: (s.limit || PAGE_SIZE) + PAGE_SIZE, scrollTop: el.scrollTop }));
  };
  const lastScroll = useRef(0);

  // The last closed series' card is marked and brought into view.
  const [marked, setMarked] = useState<string | null>(lastClosed);
  const closeDrawer = () => {
    const id = open ? String(open.id) : null;
    lastClosed = id;
    setMarked(id);
    setOpen(null);
    setFavorites(new Set(readFavorites()));
  };
  useEffect(() => {
    if (open || !marked) return;
    const card = scroller.current?.querySelector(`[data-series-id="${CSS.escape(marked)}"]`);
    const reduce = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    card?.scrollIntoView?.({ block: "nearest", behavior: reduce ? "auto" : "smooth" });
  }, [open, marked]);

  const plugin = quillbrookOn();
  const cardProps = {
    owned,
    feed: catalog.feed.updates,
    plugin,
    windowDays: catalog.feed.windowDays || 7,
    mode,
    view,
  };
  const onCard = (r: CatalogRecord) => setOpen(r);

  // Everything but the hide rules.
  const clearAll = () => {
    update({
      genre: "all",
      status: "all",
      ownership: "all",
      addedRange: "all",
      followingOnly: false,
      favoritesOnly: false,
      verifiedOnly: false,
    });
    if (rules.include.length > 0) setRules({ ...rules, include: [] });
  };

  const chips: { label: string; clear: () => void }[] = [
    ...(st.genre !== "all" ? [{ label: `Genre: ${st.genre}`, clear: () => update({ genre: "all" }) }] : []),
    ...(st.addedRange !== "all"
      ? [{ label: `Added: ${st.addedRange}`, clear: () => update({ addedRange: "all" }) }]
      : []),
    ...(st.status !== "all" ? [{ label: st.status, clear: () => update({ status: "all" }) }] : []),
    ...(st.ownership !== "all"
      ? [
          {
            label: st.ownership === "owned" ? "In library" : "Not owned",
            clear: () => update({ ownership: "all" }),
          },
        ]
      : []),
    ...(st.followingOnly ? [{ label: "Following", clear: () => update({ followingOnly: false }) }] : []),
    ...(st.favoritesOnly ? [{ label: "Favorites", clear: () => update({ favoritesOnly: false }) }] : []),
    ...(st.verifiedOnly ? [{ label: "Verified", clear: () => update({ verifiedOnly: false }) }] : []),
    ...rules.include.map((l) => ({
      label: l,
      clear: () => setRules({ ...rules, include: rules.include.filter((x) => x !== l) }),
    })),
  ];

  const sortLabel = SORTS[st.sort][st.reversed ? 1 : 0];
  const ownedCount = useMemo(
    () => catalog.list.filter((r) => owned.has(titleKey(r.title))).length,
    [catalog.list, owned],
  );
  const total = catalog.list.length;

  const seeAll = (sort: "added" | "updated") =>
    update({ seeAllFrom: { sort: st.sort, reversed: st.reversed }, sort, reversed: false });
  const back = () =>
    update({
      sort: st.seeAllFrom?.sort ?? "popularity",
      reversed: st.seeAllFrom?.reversed ?? false,
      seeAllFrom: null,
    });

  const header = (
    <header className="dc-header">
      <h1 className="kav-page-title">Discover</h1>
      <p className="dc-sub">
        Browse {total > 0 ? `${total.toLocaleString()} series in` : "the series in"} the Kavrel catalog and
        download what you're missing.
      </p>
    </header>
  );

  let body;
  if (!drawn) {
    body = (
      <div className="dc-skeleton" role="status" aria-label="Loading the catalog">
        {Array.from({ length: 12 }, (_, i) => (
          <div key={i} className="dc-skel-card" />
        ))}
      </div>
    );
  } else if (catalog.unavailable) {
    body = (
      <Empty title="Catalog unavailable" kind="unavailable">
        {!deployment().serviceConfigured ? (
          "This build has no Kavrel service set up, so there is no catalog to show."
        ) : (
          <FailureNote
            failure={{
              kind: "unreachable",
              text: "The Kavrel catalog couldn't be loaded. Check your internet connection, then reopen Discover.",
              detail: catalog.failure,
            }}
            className="dc-failure"
          />
        )}
        {deployment().serviceConfigured && (
          <div className="dc-empty-actions">
            <button type="button" className="kav-btn" onClick={() => void catalog.refreshCatalog()}>
              Refresh catalog
            </button>
          </div>
        )}
      </Empty>
    );
  } else if (total === 0) {
    body = (
      <div className="dc-skeleton" role="status" aria-label="Loading the catalog">
        {Array.from({ length: 12 }, (_, i) => (
          <div key={i} className="dc-skel-card" />
        ))}
      </div>
    );
  } else if (sorted.length === 0) {
    const q = st.query.trim();
    body =
      st.favoritesOnly && !q ? (
        <Empty title="No favorites yet">
          Open a series and tap the heart to add it to your favorites — it'll show up here.
        </Empty>
      ) : st.followingOnly && !q ? (
        <Empty title="Not following anything yet">
          Open an ongoing series and tap the bell to follow it — it'll show up here.
        </Empty>
      ) : q ? (
        <Empty title={`Nothing in the catalog for “${q}”`}>
          Check the spelling, or try its English or Japanese title.
          <div className="dc-empty-actions">
            <button
              type="button"
              className="kav-btn accent-solid"
              onClick={() => frame.openRequests({ tab: "requests", type: "series", title: q })}
            >
              {`Request “${q}”`}
            </button>
            <button
              type="button"
              className="kav-btn"
              onClick={() => frame.openRequests({ tab: "contribute", title: q })}
            >
              Add it to the catalog yourself
            </button>
          </div>
        </Empty>
      ) : (
        <Empty title="No series match these filters">Try a different genre, status, or search term.</Empty>
      );
  } else {
    const grouped = st.sort === "added" && !st.reversed;
    body = (
      <>
        {!narrowed && spotlight.length > 0 && (
          <DiscoverSpotlight picks={spotlight} scroller={scroller} onOpen={onCard} />
        )}
        {!narrowed && recentlyAdded.length > 0 && (
          <Section
            title="Recently added"
            sub={`Most popular of ${recentlyAdded.length} added in 2 weeks`}
            onSeeAll={() => seeAll("added")}
          >
            {recentlyAdded.slice(0, 12).map((r, i) => (
              <Card
                key={String(r.id)}
                r={r}
                {...cardProps}
                view="grid"
                eager={i < 6}
                marked={marked}
                onOpen={onCard}
              />
            ))}
          </Section>
        )}
        {!narrowed && recentlyUpdated.length > 0 && (
          <Section
            title="Recently updated"
            sub={`${recentlyUpdated.length} with new volumes or chapters`}
            onSeeAll={() => seeAll("updated")}
          >
            {recentlyUpdated.slice(0, 12).map((r) => (
              <Card
                key={String(r.id)}
                r={r}
                {...cardProps}
                view="grid"
                note={freshOf(r).note}
                marked={marked}
                onOpen={onCard}
              />
            ))}
          </Section>
        )}
        <div className="dc-list-head">
          {st.seeAllFrom ? (
            <>
              <button type="button" className="kav-btn" onClick={back}>
                ← Back
              </button>
              <h2>{st.sort === "added" ? "Recently added" : "Recently updated"}</h2>
              <span className="dc-muted">{st.reversed ? "Oldest first" : "Newest first"}</span>
            </>
          ) : (
            <h2>{`All series · ${sorted.length.toLocaleString()}`}</h2>
          )}
        </div>
        <CardList
          rows={rows}
          grouped={grouped}
          now={now}
          render={(r, i) => (
            <Card
              key={String(r.id)}
              r={r}
              {...cardProps}
              eager={view === "grid" && i < 14}
              note={st.sort === "updated" ? freshOf(r).note : undefined}
              marked={marked}
              lastScroll={lastScroll}
              onOpen={onCard}
            />
          )}
          view={view}
        />
        {hasMore && <div className="dc-more" aria-hidden="true" />}
      </>
    );
  }

  return (
    <div className="dc-page" ref={scroller} onScroll={onScroll}>
      {header}
      <div className="dc-toolbar">
        <div className="dc-search">
          <input
            ref={searchRef}
            data-view-search
            className="kav-input"
            type="search"
            placeholder="Search catalog"
            aria-label="Search catalog"
            value={st.query}
            onChange={(e) => update({ query: e.target.value })}
            onFocus={() => setSearchFocused(true)}
            onBlur={() => {
              setSearchFocused(false);
              setRecent(addRecentSearch("discover", st.query));
              const named = st.query.trim() ? findByTitle(st.query, catalog.list) : null;
              if (named) reportPopularSearch(named.id ?? null, String(named.title ?? ""));
            }}
            onKeyDown={(e) => {
              if (e.key === "Escape" && st.query) {
                e.stopPropagation();
                update({ query: "" });
              }
            }}
          />
          {st.query && (
            <button
              type="button"
              className="kav-icon-btn dc-clear"
              aria-label="Clear search"
              title="Clear search"
              onClick={() => {
                update({ query: "" });
                searchRef.current?.focus();
              }}
            >
              ×
            </button>
          )}
          {searchFocused && !st.query && (
            <RecentSearchesDropdown
              entries={recent}
              onPick={(text) => update({ query: text })}
              onRemove={(text) => setRecent(removeRecentSearch("discover", text))}
              onClear={() => setRecent(clearRecentSearches("discover"))}
            />
          )}
        </div>
        <button
          type="button"
          className={"kav-btn" + (filtersOpen ? " on" : "")}
          aria-expanded={filtersOpen}
          aria-controls="dc-filters"
          onClick={() => setFiltersOpen((o) => !o)}
        >
          Filters{chips.length > 0 ? ` · ${chips.length}` : ""}
        </button>
        <label className="dc-sort">
          <span className="sr-only">Sort</span>
          <select
            className="kav-input kav-flat-select"
            aria-label="Sort"
            value={st.sort}
            onChange={(e) => update({ sort: e.target.value as SortId, reversed: false, seeAllFrom: null })}
          >
            {(Object.keys(SORTS) as SortId[]).map((id) => (
              <option key={id} value={id}>
                {`Sort: ${SORTS[id][id === st.sort && st.reversed ? 1 : 0]}`}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className={"kav-icon-btn" + (st.reversed ? " on" : "")}
          aria-pressed={st.reversed}
          aria-label="Reverse order"
          title={`Showing ${sortLabel} — click for ${SORTS[st.sort][st.reversed ? 0 : 1]}`}
          onClick={() => update({ reversed: !st.reversed })}
        >
          ⇅
        </button>
        <div className="dc-views" role="group" aria-label="View">
          {(["grid", "list"] as const).map((v) => (
            <button
              key={v}
              type="button"
              className={"kav-icon-btn" + (view === v ? " on" : "")}
              aria-pressed={view === v}
              aria-label={v === "grid" ? "Grid view" : "List view"}
              title={v === "grid" ? "Grid view" : "List view"}
              onClick={() => {
                writeText(VIEW_KEY, v);
                setViewState(v);
              }}
            >
              {v === "grid" ? "▦" : "☰"}
            </button>
          ))}
        </div>
      </div>
      {filtersOpen && (
        <FilterPanel
          st={st}
          update={update}
          rules={rules}
          setRules={setRules}
          mode={mode}
          setMode={setMode}
          list={catalog.list}
          counts={counts}
          ownedCount={ownedCount}
          followed={catalog.followed.size}
          favorites={favorites.size}
          addedGroups={addedGroups}
          refreshing={catalog.refreshing}
          refresh={() => void catalog.refreshCatalog()}
        />
      )}
      {(chips.length > 0 || rules.genres.length > 0 || rules.words.length > 0) && (
        <div className="dc-chips" aria-label="Active filters">
          {chips.map((c) => (
            <button
              key={c.label}
              type="button"
              className="kav-chip on"
              aria-label={`Clear ${c.label}`}
              onClick={c.clear}
            >
              {c.label} <span aria-hidden="true">×</span>
            </button>
          ))}
          {chips.length > 0 && (
            <button type="button" className="kav-link" onClick={clearAll}>
              Clear all
            </button>
          )}
        </div>
      )}
      {body}
      {scrolledPast && (
        <button
          type="button"
          className="kav-btn dc-top"
          onClick={() => scroller.current?.scrollTo({ top: 0, behavior: "smooth" })}
        >
          Back to top
        </button>
      )}
      {open && visible && (
        <SeriesDrawer
          series={open}
          onClose={closeDrawer}
          onOpenSeries={setOpen}
          onShowOnly={(label) => {
            // That label becomes the only include rule and is no longer hidden.
            const same = (x: string) => x.toLowerCase() === label.toLowerCase();
            setRules({ ...rules, include: [label], genres: rules.genres.filter((x) => !same(x)) });
            update({ genre: "all" });
          }}
        />
      )}
    </div>
  );
}

function Empty({ title, kind, children }: { title: string; kind?: string; children: ReactNode }) {
  return (
    <div className="dc-empty" role="status" data-empty={kind}>
      <h2>{title}</h2>
      <div className="dc-muted">{children}</div>
    </div>
  );
}

function Section({
  title,
  sub,
  onSeeAll,
  children,
}: {
  title: string;
  sub: string;
  onSeeAll: () => void;
  children: ReactNode;
}) {
  return (
    <section className="dc-section" aria-label={title}>
      <div className="dc-section-head">
        <div>
          <h2>{title}</h2>
          <span className="dc-muted">{sub}</span>
        </div>
        <button type="button" className="kav-btn" onClick={onSeeAll} aria-label={`See all: ${title}`}>
          See all
        </button>
      </div>
      <div className="dc-row">{children}</div>
    </section>
  );
}

function CardList({
  rows,
  grouped,
  now,
  render,
  view,
}: {
  rows: CatalogRecord[];
  grouped: boolean;
  now: number;
  render: (r: CatalogRecord, i: number) => ReactNode;
  view: "grid" | "list";
}) {
  const cls = view === "grid" ? "dc-grid" : "dc-listview";
  if (!grouped)
    return (
      <div className={cls} data-testid="discover-list">
        {rows.map(render)}
      </div>
    );
  const groups: { label: string; items: { r: CatalogRecord; i: number }[] }[] = [];
  rows.forEach((r, i) => {
    const label = additionGroup(r.addedAt, now);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push({ r, i });
    else groups.push({ label, items: [{ r, i }] });
  });
  return (
    <div data-testid="discover-list">
      {groups.map((g) => (
        <section key={g.label} aria-label={g.label}>
          <h3 className="dc-group">{g.label}</h3>
          <div className={cls}>{g.items.map(({ r, i }) => render(r, i))}</div>
        </section>
      ))}
    </div>
  );
}

interface CardProps {
  r: CatalogRecord;
  owned: ReadonlySet<string>;
  feed: Record<string, { volumePlanUpdatedAt?: string; chaptersUpdatedAt?: string }>;
  plugin: boolean;
  windowDays: number;
  mode: NsfwMode;
  view: "grid" | "list";
  eager?: boolean;
  note?: string;
  marked: string | null;
  lastScroll?: RefObject<number>;
  onOpen(r: CatalogRecord): void;
}

function Card({
  r,
  owned,
  feed,
  plugin,
  windowDays,
  mode,
  view,
  eager = false,
  note,
  marked,
  lastScroll,
  onOpen,
}: CardProps) {
  const box = useRef<HTMLButtonElement>(null);
  const [near, setNear] = useState(eager);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    if (eager || loaded) return;
    const el = box.current;
    if (!el || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    let t: ReturnType<typeof setTimeout> | undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        clearTimeout(t);
        // A card that leaves before its cover arrived drops the address, which ends the fetch.
        if (!entries[entries.length - 1]!.isIntersecting) return setNear(false);
        // Mid-scroll, cards wait a moment so a fling does not load every cover it passes.
        const busy = lastScroll && performance.now() - lastScroll.current < 200;
        if (busy) t = setTimeout(() => setNear(true), 200);
        else setNear(true);
      },
      { rootMargin: "400px" },
    );
    observer.observe(el);
    return () => {
      observer.disconnect();
      clearTimeout(t);
    };
  }, [eager, loaded, lastScroll]);
  const [failed, setFailed] = useState(false);
  const cover = typeof r.coverImage === "string" ? r.coverImage : "";
  const fallback = useFallbackCover(r, near && (!cover || failed));
  const src = cover && !failed ? cover : fallback;
  const id = String(r.id ?? "");
  const isOwned = owned.has(titleKey(r.title));
  const updates = feed[id] ?? {};
  const newCh = plugin && r.status === "Ongoing" && isRecent(updates.chaptersUpdatedAt, windowDays);
  const newVol = plugin && isRecent(updates.volumePlanUpdatedAt, windowDays);
  const adult = isAdult(r);
  const score = Number(r.score) || 0;
  const vols = Number(r.vols) || (Array.isArray(r.volumePlan) ? r.volumePlan.length : 0);
  return (
    <button
      ref={box}
      type="button"
      className={"dc-card " + view + (marked === id ? " marked" : "")}
      data-series-id={id}
      onClick={() => onOpen(r)}
      aria-label={r.title ?? "Series"}
    >
      <span
        className={"dc-cover" + (adult ? " nsfw-cover nsfw-peek" : "")}
        style={{ ["--cover-bg" as string]: typeof r.coverColor === "string" ? r.coverColor : "#2b3340" }}
      >
        {near && src ? (
          <img
            ref={dropUnfinished}
            src={src}
            alt=""
            decoding="async"
            onLoad={() => setLoaded(true)}
            onError={() => cover && setFailed(true)}
          />
        ) : null}
        <span className="dc-badges">
          {isOwned && <span className="dc-badge owned">In library</span>}
          {newCh && <span className="dc-badge new">New ch.</span>}
          {newVol && <span className="dc-badge new">New vol.</span>}
          {adult && mode !== "show" && <span className="dc-badge adult">18+</span>}
        </span>
      </span>
      <span className="dc-card-text">
        <span className="dc-title">{r.title}</span>
        <span className="dc-meta">
          {[r.status, vols > 0 ? countOf(vols, "vol") : ""].filter(Boolean).join(" · ")}
          {score > 0 ? (
            <span className="dc-score" title={`Rated ${score}/10 on AniList`}>
              {" "}
              · ★ {score}
            </span>
          ) : view === "list" ? (
            <span className="dc-score"> · No rating</span>
          ) : null}
        </span>
        {note && <span className="dc-note">{note}</span>}
        {view === "list" && typeof r.author === "string" && <span className="dc-meta">{r.author}</span>}
      </span>
    </button>
  );
}

function DiscoverSpotlight({
  picks,
  scroller,
  onOpen,
}: {
  picks: { record: CatalogRecord; rank: number }[];
  scroller: RefObject<HTMLDivElement | null>;
  onOpen(r: CatalogRecord): void;
}) {
  const slides: SpotlightSlide[] = picks.map(({ record: r, rank }, k) => {
    const cover = String(r.coverImage ?? "");
    const vols = Number(r.vols) || 0;
    const chaps = Number(r.chaps) || 0;
    const score = Number(r.score) || 0;
    const desc = typeof r.description === "string" ? r.description.split(/\n\n|(?<=\.)\s/)[0] : "";
    return {
      key: String(r.id),
      title: r.title ?? "",
      cover,
      art: <img src={cover} alt="" decoding="async" loading={k < 2 ? "eager" : "lazy"} />,
      body: (
        <>
          <p className="kav-spot-meta">{`#${rank} most popular`}</p>
          <h2>{r.title}</h2>
          <p className="kav-spot-meta">
            {[
              vols > 0 ? countOf(vols, "vol") : "",
              chaps > 0 ? `${chaps} ch` : "",
              score > 0 ? `★ ${score}` : "",
              r.status ?? "",
            ]
              .filter(Boolean)
              .join(" · ")}
          </p>
          {desc && <p className="kav-spot-desc">{desc}</p>}
          <div className="kav-spot-buttons">
            <button type="button" className="kav-btn accent-solid" onClick={() => onOpen(r)}>
              View series
            </button>
          </div>
        </>
      ),
    };
  });
  // The first two covers load ahead of their slides.
  useEffect(() => {
    for (const s of slides.slice(0, 2)) {
      const img = new Image();
      img.src = s.cover;
    }
  }, [slides[0]?.cover, slides[1]?.cover]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <SpotlightCarousel slides={slides} scroller={scroller} className="dc-spotlight" label="Popular series" />
  );
}

function FilterPanel({
  st,
  update,
  rules,
  setRules,
  mode,
  setMode,
  list,
  counts,
  ownedCount,
  followed,
  favorites,
  addedGroups,
  refreshing,
  refresh,
}: {
  st: PageState;
  update(patch: Partial<PageState>): void;
  rules: HiddenRules;
  setRules(r: HiddenRules): void;
  mode: NsfwMode;
  setMode(m: NsfwMode): void;
  list: readonly CatalogRecord[];
  counts: { shown: number; hidden: number };
  ownedCount: number;
  followed: number;
  favorites: number;
  addedGroups: { label: string; count: number }[];
  refreshing: boolean;
  refresh(): void;
}) {
  const options = useMemo(() => labelOptions(list), [list]);
  const [find, setFind] = useState("");
  const [allTags, setAllTags] = useState(false);
  const [word, setWord] = useState("");
  const totalLabels = options.genres.length + options.tags.length;
  const f = find.trim().toLowerCase();
  const match = (o: LabelOption) => !f || o.label.toLowerCase().includes(f);
  const genres = options.genres.filter(match);
  const isSet = (l: string) =>
    rules.include.some((x) => x.toLowerCase() === l.toLowerCase()) ||
    rules.genres.some((x) => x.toLowerCase() === l.toLowerCase());
  let tags = options.tags.filter(match);
  const trimmed = !f && options.tags.length > TAGS_SHOWN && !allTags;
  if (trimmed) {
    const top = new Set([...options.tags].sort((a, b) => b.count - a.count).slice(0, TAGS_SHOWN));
    tags = options.tags.filter((t) => top.has(t) || isSet(t.label));
  }
  const something = rules.include.length + rules.genres.length + rules.words.length > 0;
  const labelChip = (o: LabelOption) => {
    const inc = rules.include.some((x) => x.toLowerCase() === o.label.toLowerCase());
    const hid = rules.genres.some((x) => x.toLowerCase() === o.label.toLowerCase());
    return (
      <button
        key={o.label}
        type="button"
        className={"kav-chip dc-label" + (inc ? " on" : "") + (hid ? " hidden-label" : "")}
        aria-pressed={inc ? "true" : hid ? "mixed" : "false"}
        aria-label={`${o.label}, ${o.count} series${inc ? ", shown only" : hid ? ", hidden" : ""}`}
        onClick={() => setRules(cycleLabel(rules, o.label))}
      >
        {hid && <span aria-hidden="true">⊘ </span>}
        {o.label}
        {o.adult && (
          <span className="dc-adult-mark" title="Counts as 18+">
            18+
          </span>
        )}
        <span className="kav-chip-count">{o.count}</span>
      </button>
    );
  };
  return (
    <div className="dc-filters" id="dc-filters" role="region" aria-label="Filters">
      <FilterGroup name="Status">
        {["all", ...STATUSES].map((s) => (
          <FilterChip key={s} on={st.status === s} onClick={() => update({ status: s })}>
            {s === "all" ? "Any" : s}
          </FilterChip>
        ))}
      </FilterGroup>
      <FilterGroup name="Library">
        {(
          [
            ["all", "All", undefined],
            ["owned", "In library", ownedCount],
            ["missing", "Not owned", undefined],
          ] as [Ownership, string, number | undefined][]
        ).map(([id, label, count]) => (
          <FilterChip
            key={id}
            on={st.ownership === id}
            count={count}
            onClick={() => update({ ownership: id })}
          >
            {label}
          </FilterChip>
        ))}
      </FilterGroup>
      <FilterGroup name="Show only">
        <FilterChip
          on={st.followingOnly}
          count={followed}
          tip="Series you follow (bell)"
          onClick={() => update({ followingOnly: !st.followingOnly })}
        >
          Following
        </FilterChip>
        <FilterChip
          on={st.favoritesOnly}
          count={favorites}
          tip="Series you hearted"
          onClick={() => update({ favoritesOnly: !st.favoritesOnly })}
        >
          Favorites
        </FilterChip>
        <FilterChip
          on={st.verifiedOnly}
          tip="Series whose volume ranges have been checked"
          onClick={() => update({ verifiedOnly: !st.verifiedOnly })}
        >
          Verified
        </FilterChip>
      </FilterGroup>
      {addedGroups.length > 0 && (
        <FilterGroup name="Added">
          <FilterChip on={st.addedRange === "all"} onClick={() => update({ addedRange: "all" })}>
            Any time
          </FilterChip>
          {addedGroups.map((g) => (
            <FilterChip
              key={g.label}
              on={st.addedRange === g.label}
              count={g.count}
              onClick={() => update({ addedRange: g.label })}
            >
              {g.label}
            </FilterChip>
          ))}
        </FilterGroup>
      )}
      <FilterGroup name="18+ series">
        <FilterChip
          on={mode === "show"}
          tip="Show 18+ series and their covers as they are"
          onClick={() => setMode("show")}
        >
          Show
        </FilterChip>
        <FilterChip
          on={mode === "blur"}
          tip="Blur the covers of series marked adult or tagged Hentai, Nudity and similar"
          onClick={() => setMode("blur")}
        >
          Blur covers
        </FilterChip>
        <FilterChip
          on={mode === "hide"}
          tip="Leave 18+ series out of Discover"
          onClick={() => setMode("hide")}
        >
          Hide
        </FilterChip>
      </FilterGroup>
      <div className="dc-fgroup dc-labels">
        <div className="dc-fname">
          Genres and tags
          {something && (
            <button
              type="button"
              className="kav-link"
              onClick={() => setRules({ ...rules, include: [], genres: [], words: [] })}
            >
              Reset
            </button>
          )}
        </div>
        <p className="dc-muted">
          Click once to show only series with it, twice to hide it, again to reset.
          {something && ` ${counts.shown} series shown`}
          {something && counts.hidden > 0 && `, ${counts.hidden} hidden`}
        </p>
        {rules.include.length > 1 && (
          <div className="dc-match" role="group" aria-label="Show series with">
            <span>Show series with</span>
            <FilterChip on={rules.match === "all"} onClick={() => setRules({ ...rules, match: "all" })}>
              all of them
            </FilterChip>
            <FilterChip on={rules.match === "any"} onClick={() => setRules({ ...rules, match: "any" })}>
              any of them
            </FilterChip>
          </div>
        )}
        {totalLabels > 12 && (
          <input
            className="kav-input dc-find"
            type="search"
            placeholder="Find a genre or tag"
            aria-label="Find a genre or tag"
            value={find}
            onChange={(e) => setFind(e.target.value)}
          />
        )}
        {genres.length > 0 && (
          <>
            <div className="dc-fsub">{`Genres · ${genres.length}`}</div>
            <div className="dc-chipset">{genres.map(labelChip)}</div>
          </>
        )}
        {options.tags.length === 0 ? (
          <p className="dc-muted">
            The loaded catalog has no tags yet.{" "}
            <button type="button" className="kav-link" disabled={refreshing} onClick={refresh}>
              {refreshing ? "Refreshing…" : "Refresh catalog"}
            </button>
          </p>
        ) : (
          <>
            <div className="dc-fsub">
              {trimmed
                ? `Most used tags · ${tags.length} of ${options.tags.length}`
                : `Tags · ${tags.length}`}
              {!f && options.tags.length > TAGS_SHOWN && (
                <button type="button" className="kav-link" onClick={() => setAllTags((a) => !a)}>
                  {allTags ? "Show fewer" : `Show all ${options.tags.length} tags`}
                </button>
              )}
            </div>
            <div className="dc-chipset">{tags.map(labelChip)}</div>
          </>
        )}
      </div>
      <div className="dc-fgroup">
        <div className="dc-fname">Hide words</div>
        <p className="dc-muted">
          For anything without a tag: hides series whose title or description mentions a word or phrase.
        </p>
        <form
          className="dc-word"
          onSubmit={(e) => {
            e.preventDefault();
            setRules(addWord(rules, word));
            setWord("");
          }}
        >
          <input
            className="kav-input"
            placeholder="Add a word or phrase"
            aria-label="Add a word or phrase"
            value={word}
            onChange={(e) => setWord(e.target.value)}
          />
          <button type="submit" className="kav-btn" disabled={!word.trim()}>
            Hide
          </button>
        </form>
        {rules.words.length > 0 && (
          <div className="dc-chipset">
            {rules.words.map((w) => (
              <button
                key={w}
                type="button"
                className="kav-chip on"
                title={`Stop hiding “${w}”`}
                aria-label={`Stop hiding “${w}”`}
                onClick={() => setRules({ ...rules, words: rules.words.filter((x) => x !== w) })}
              >
                {w} <span aria-hidden="true">×</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function FilterGroup({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="dc-fgroup" role="group" aria-label={name}>
      <div className="dc-fname">{name}</div>
      <div className="dc-chipset">{children}</div>
    </div>
  );
}
