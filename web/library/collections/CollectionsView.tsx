// The Collections view: the reading lists (one per status) and the user's own collections, as an
// overview of tiles and as one list at a time. Only series of the catalogue are shown; ids the
// catalogue does not know stay in the document untouched.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";

import { normalizeCover, type CatalogRecord } from "../../app/catalog/match";
import {
  ageText,
  COLLECTION_SORTS,
  countsLine,
  effectiveSeriesSort,
  matchesSearch,
  mosaic,
  SERIES_SORTS,
  sortCollections,
  sortSeries,
  STATUSES,
  storedSeriesSort,
  storedSort,
  storeSeriesSort,
  storeSort,
  updateTime,
  type Collection,
  type CollectionSort,
  type SeriesSort,
  type StatusKey,
} from "../../app/model/collections";
import { SelectPopup } from "../../app/pieces/dialogs";
import { useFrame } from "../../app/Frame";
import { menuItems, menuKeyDown } from "../../app/pieces/menuKeys";
import { PageHeader } from "../../app/pieces/pieces";
import "./collections.css";

type Shown = { kind: "overview" } | { kind: "status"; key: StatusKey } | { kind: "collection"; id: string };

export default function CollectionsView() {
  const frame = useFrame();
  const store = frame.collections;
  const doc = useSyncExternalStore(store.subscribe, store.snapshot);
  const [shown, setShown] = useState<Shown>({ kind: "overview" });
  const [query, setQuery] = useState("");
  const byId = useMemo(() => {
    const map = new Map<string, CatalogRecord>();
    for (const r of frame.catalog.list) if (r.id !== undefined && r.id !== null) map.set(String(r.id), r);
    return map;
  }, [frame.catalog.list]);
  const known = (ids: readonly string[]): CatalogRecord[] =>
    ids.flatMap((id) => {
      const r = byId.get(id);
      return r ? [r] : [];
    });

  const open = (next: Shown) => {
    setQuery("");
    setShown(next);
  };
  // A collection removed elsewhere (another view, the account) takes the view back to the overview.
  const openCollection =
    shown.kind === "collection" ? doc.collections.find((c) => c.id === shown.id) : undefined;
  if (shown.kind === "collection" && !openCollection) setShown({ kind: "overview" });

  const statusIds = (key: StatusKey) =>
    Object.entries(doc.status)
      .filter(([, k]) => k === key)
      .map(([id]) => id);

  const openSeries = (r: CatalogRecord) => frame.openDiscoverSearch(String(r.title ?? ""));
  const toDiscover = () => frame.openDiscoverSearch("");

  if (shown.kind === "status") {
    const label = STATUSES.find((s) => s.key === shown.key)!.label;
    return (
      <SeriesList
        title={label}
        statusList
        series={known(statusIds(shown.key))}
        query={query}
        setQuery={setQuery}
        onBack={() => open({ kind: "overview" })}
        onOpen={openSeries}
        onRemove={(r) => store.setStatus(r.id, null)}
        empty={
          <>
            Empty — set a series' status from <DiscoverLink onClick={toDiscover} />.
          </>
        }
      />
    );
  }
  if (openCollection) {
    return (
      <SeriesList
        title={openCollection.name}
        statusList={false}
        series={known(openCollection.ids)}
        query={query}
        setQuery={setQuery}
        onBack={() => open({ kind: "overview" })}
        onOpen={openSeries}
        onRemove={(r) => store.toggleInCollection(openCollection.id, r.id)}
        empty={
          <>
            Empty — add series from <DiscoverLink onClick={toDiscover} />.
          </>
        }
      />
    );
  }

  const lists = STATUSES.map((s) => ({ ...s, series: known(statusIds(s.key)) }));
  const anyStatus = lists.some((l) => l.series.length > 0);
  return (
    <div className="col-page" data-testid="collections-page">
      <PageHeader
        title="Collections"
        subtitle="Your reading lists and the collections you make from your series."
      />
      <section className="col-section" aria-labelledby="col-lists">
        <h2 id="col-lists" className="col-h2">
          Reading lists
        </h2>
        {anyStatus ? (
          <div className="col-tiles">
            {lists.map((l) => (
              <button
                key={l.key}
                type="button"
                className="col-tile col-tile-open"
                onClick={() => open({ kind: "status", key: l.key })}
              >
                <Mosaic series={l.series} />
                <span className="col-tile-name">{l.label}</span>
                <span className="col-tile-meta">{l.series.length} series</span>
              </button>
            ))}
          </div>
        ) : (
          <div className="col-empty">
            <strong>No series in your reading lists yet</strong>
            <p>
              Set a status on any series from its page or from <DiscoverLink onClick={toDiscover} /> and it
              shows up here.
            </p>
            <div className="col-chips">
              {STATUSES.map((s) => (
                <span key={s.key} className="col-chip">
                  {s.label}
                </span>
              ))}
            </div>
          </div>
        )}
      </section>
      <MyCollections
        collections={doc.collections}
        known={known}
        onOpen={(c) => open({ kind: "collection", id: c.id })}
      />
    </div>
  );
}

function DiscoverLink({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="kav-link col-inline-link" onClick={onClick}>
      Discover
    </button>
  );
}

function MyCollections({
  collections,
  known,
  onOpen,
}: {
  collections: readonly Collection[];
  known: (ids: readonly string[]) => CatalogRecord[];
  onOpen: (c: Collection) => void;
}) {
  const { collections: store } = useFrame();
  const [sort, setSort] = useState<CollectionSort>(storedSort);
  // The ages of the tiles move on by themselves.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30000);
    return () => clearInterval(timer);
  }, []);
  const sorted = useMemo(() => sortCollections(collections, sort), [collections, sort]);
  return (
    <section className="col-section" aria-labelledby="col-mine">
      <div className="col-section-head">
        <h2 id="col-mine" className="col-h2">
          My collections <span className="col-count">{collections.length}</span>
        </h2>
        {collections.length > 1 && (
          <SelectPopup
            ariaLabel="Sort collections"
            size="sm"
            align="right"
            value={sort}
            options={COLLECTION_SORTS.map((o) => ({ value: o.value, label: o.label }))}
            onChange={(v) => {
              setSort(v as CollectionSort);
              storeSort(v as CollectionSort);
            }}
          />
        )}
      </div>
      <div className="col-tiles">
        {sorted.map((c) => (
          <CollectionTile
            key={c.id}
            collection={c}
            series={known(c.ids)}
            now={now}
            onOpen={() => onOpen(c)}
          />
        ))}
        <NewCollectionTile onCreate={(name) => store.createCollection(name)} />
      </div>
    </section>
  );
}

function CollectionTile({
  collection: c,
  series,
  now,
  onOpen,
}: {
  collection: Collection;
  series: CatalogRecord[];
  now: number;
  onOpen: () => void;
}) {
  const { collections: store } = useFrame();
  const [renaming, setRenaming] = useState(false);
  const updated = updateTime(c);
  return (
    <div className="col-tile">
      <button type="button" className="col-tile-cover" tabIndex={-1} aria-hidden="true" onClick={onOpen}>
        <Mosaic series={series} />
      </button>
      <div className="col-tile-row">
        {renaming ? (
          <RenameField
            name={c.name}
            onDone={(name) => {
              if (name !== null && name.trim() && name.trim() !== c.name) store.renameCollection(c.id, name);
              setRenaming(false);
            }}
          />
        ) : (
          <button type="button" className="col-tile-name col-name-btn" onClick={onOpen}>
            {c.name}
          </button>
        )}
        <OptionsMenu
          name={c.name}
          onRename={() => setRenaming(true)}
          onDelete={() => store.deleteCollection(c.id)}
        />
      </div>
      <span className="col-tile-meta">
        {series.length} series
        {updated > 0 && (
          <span title={new Date(updated).toLocaleString()}> · updated {ageText(now - updated)}</span>
        )}
      </span>
    </div>
  );
}

/** Enter or leaving the field hands back the text; Escape hands back null (the old name stays). */
function RenameField({ name, onDone }: { name: string; onDone: (name: string | null) => void }) {
  const [text, setText] = useState(name);
  const done = useRef(false);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      className="kav-input col-rename"
      autoFocus
      aria-label={`Rename ${name}`}
      value={text}
      onFocus={(e) => e.target.select()}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(text);
        else if (e.key === "Escape") {
          e.stopPropagation();
          finish(null);
        }
      }}
      onBlur={() => finish(text)}
    />
  );
}

function OptionsMenu({
  name,
  onRename,
  onDelete,
}: {
  name: string;
  onRename: () => void;
  onDelete: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const close = (refocus: boolean) => {
    setOpen(false);
    setAsking(false);
    if (refocus) button.current?.focus();
  };
  // A press outside closes it; Escape and Tab are the menu's keys below.
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (box.current?.contains(e.target as Node)) return;
      setOpen(false);
      setAsking(false);
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [open]);
  const focusFirst = (el: HTMLDivElement | null) => {
    menu.current = el;
    if (el && !el.contains(document.activeElement)) menuItems(el)[0]?.focus();
  };
  return (
    <div ref={box} className="col-options" onKeyDown={(e) => menuKeyDown(e, menu.current, close)}>
      <button
        ref={button}
        type="button"
        className="kav-icon-btn col-options-btn"
        aria-label={`Options for ${name}`}
        title={`Options for ${name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? close(false) : setOpen(true))}
      >
        ⋯
      </button>
      {open && (
        <div
          ref={focusFirst}
          key={asking ? "ask" : "menu"}
          className="col-menu"
          role="menu"
          aria-label={`Options for ${name}`}
        >
          {asking ? (
            <>
              <p className="col-ask">Delete “{name}”? The series stay in your library.</p>
              <button
                type="button"
                role="menuitem"
                className="col-menu-item danger"
                onClick={() => {
                  close(false);
                  onDelete();
                }}
              >
                Delete collection
              </button>
              <button type="button" role="menuitem" className="col-menu-item" onClick={() => close(true)}>
                Cancel
              </button>
            </>
          ) : (
            <>
              <button
                type="button"
                role="menuitem"
                className="col-menu-item"
                onClick={() => {
                  close(false);
                  onRename();
                }}
              >
                Rename
              </button>
              <button
                type="button"
                role="menuitem"
                className="col-menu-item danger"
                onClick={() => setAsking(true)}
              >
                Delete
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function NewCollectionTile({ onCreate }: { onCreate: (name: string) => void }) {
  const [naming, setNaming] = useState(false);
  const [text, setText] = useState("");
  const stop = () => {
    setText("");
    setNaming(false);
  };
  if (!naming)
    return (
      <button type="button" className="col-tile col-new" onClick={() => setNaming(true)}>
        <span className="col-new-plus" aria-hidden="true">
          +
        </span>
        <span className="col-tile-name">New collection</span>
      </button>
    );
  const create = () => {
    onCreate(text);
    stop();
  };
  return (
    <div className="col-tile col-new naming">
      <input
        className="kav-input"
        autoFocus
        placeholder="Collection name…"
        aria-label="New collection name"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") create();
          else if (e.key === "Escape") stop();
        }}
        onBlur={() => naming && create()}
      />
    </div>
  );
}

function Mosaic({ series }: { series: readonly CatalogRecord[] }) {
  const { kind, cells } = mosaic(series);
  if (kind === "empty")
    return (
      <span className="col-mosaic empty" aria-hidden="true">
        <svg width="34" height="34" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6">
          <path d="M4 7h16v12H4zM7 4h10M9 11h6" />
        </svg>
      </span>
    );
  return (
    <span className={`col-mosaic ${kind}`} aria-hidden="true">
      {cells.map((r, i) => (r ? <Cover key={i} record={r} /> : <span key={i} className="col-cell blank" />))}
    </span>
  );
}

function Cover({ record, className = "col-cell" }: { record: CatalogRecord; className?: string }) {
  const [failed, setFailed] = useState(false);
  const src = normalizeCover(record.coverImage);
  if (src && !failed)
    return <img className={className} src={src} alt="" loading="lazy" onError={() => setFailed(true)} />;
  const glyph =
    typeof record.glyph === "string" && record.glyph ? record.glyph : String(record.title ?? "?").slice(0, 1);
  return (
    <span
      className={`${className} glyph`}
      style={
        typeof record.coverColor === "string" ? { background: record.coverColor, color: "#fff" } : undefined
      }
    >
      {glyph}
    </span>
  );
}

function SeriesList({
  title,
  statusList,
  series,
  query,
  setQuery,
  onBack,
  onOpen,
  onRemove,
  empty,
}: {
  title: string;
  statusList: boolean;
  series: CatalogRecord[];
  query: string;
  setQuery: (q: string) => void;
  onBack: () => void;
  onOpen: (r: CatalogRecord) => void;
  onRemove: (r: CatalogRecord) => void;
  empty: ReactNode;
}) {
  const [stored, setStored] = useState<SeriesSort>(storedSeriesSort);
  const sort = effectiveSeriesSort(stored, statusList);
  const choices = SERIES_SORTS.filter((s) => !(statusList && s.value === "added"));
  const shown = useMemo(
    () => sortSeries(series, sort).filter((r) => matchesSearch(r, query)),
    [series, sort, query],
  );
  return (
    <div className="col-page" data-testid="collections-page">
      <div className="col-list-head">
        <button type="button" className="kav-btn col-back" onClick={onBack}>
          ← Back
        </button>
        <h1 className="kav-page-title col-list-title">{title}</h1>
        <span className="col-count">{series.length}</span>
        {series.length > 0 && (
          <div className="col-list-tools">
            <SelectPopup
              ariaLabel="Sort series"
              size="sm"
              align="right"
              value={sort}
              options={choices.map((o) => ({ value: o.value, label: o.label }))}
              onChange={(v) => {
                setStored(v as SeriesSort);
                storeSeriesSort(v as SeriesSort);
              }}
            />
            <div className="col-search">
              <input
                className="kav-input"
                type="search"
                placeholder="Search this list…"
                aria-label="Search this list…"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") {
                    e.stopPropagation();
                    setQuery("");
                  }
                }}
              />
              {query && (
                <button
                  type="button"
                  className="kav-icon-btn col-search-clear"
                  aria-label="Clear search"
                  title="Clear search"
                  onClick={() => setQuery("")}
                >
                  ×
                </button>
              )}
            </div>
          </div>
        )}
      </div>
      {series.length === 0 ? (
        <p className="col-empty-line">{empty}</p>
      ) : shown.length === 0 ? (
        <p className="col-empty-line">No series match “{query}”.</p>
      ) : (
        <div className="col-grid">
          {shown.map((r) => {
            const name = String(r.title ?? "");
            const counts = countsLine(r);
            return (
              <div key={String(r.id)} className="col-card">
                <button type="button" className="col-card-open" aria-label={name} onClick={() => onOpen(r)}>
                  <Cover record={r} className="col-card-cover" />
                  <span className="col-card-title">{name}</span>
                  {counts && <span className="col-card-meta">{counts}</span>}
                </button>
                <button
                  type="button"
                  className="kav-icon-btn col-card-remove"
                  title="Remove from this list"
                  aria-label={`Remove ${name} from this list`}
                  onClick={() => onRemove(r)}
                >
                  ×
                </button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
