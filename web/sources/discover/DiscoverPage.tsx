// Discover: the maker's whole catalogue with filters, hidden labels and words, the adult mode,
// six sorts, the "Recently added" and "Recently updated" sections, and the drawer of one series.
// The page state outlives the page, so leaving and coming back finds it as it was.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { quillbrookOn } from "../../app/account/quillbrook";
import { onAppEvent } from "../../app/bridge/appEvents";
import { findByTitle, ownedTitleKeys, titleKey, type CatalogRecord } from "../../app/catalog/match";
import { useFrame } from "../../app/Frame";
import { deployment } from "../../app/bridge/deployment";
import { FailureNote } from "../../app/pieces/FailureNote";
import { RecentSearchesDropdown } from "../../app/pieces/pieces";
import {
  addRecentSearch,
  clearRecentSearches,
  recentSearches,
  removeRecentSearch,
} from "../../app/pieces/recentSearches";
import { readString, writeText } from "../../app/bridge/storage";
import { pickHash } from "../../library/listing";
import { reportPopularSearch } from "../../service/readers";
import { SeriesDrawer } from "./drawer/SeriesDrawer";
import {
  additionGroup,
  applyNsfwMode,
  discoverSpotlight,
  filterCatalog,
  freshness,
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
  type HiddenRules,
  type NsfwMode,
  type SortId,
} from "./discover";
import type { PageState } from "./pageState";
import { Card, CardList, DiscoverSpotlight, Empty, Section } from "./DiscoverCards";
import { FilterPanel } from "./FilterPanel";
import "./discover.css";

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
