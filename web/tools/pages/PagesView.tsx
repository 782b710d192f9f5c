// The Pages view ("Page editor"): pick a series, open one of its files or several together in the
// page editor, and restore or discard the backups of recent edits in the history drawer.
import { useEffect, useMemo, useRef, useState } from "react";

import { discardPageEdit, pageEditHistory, pageEditUnits } from "../../app/bridge/toolCommands";
import { useLocalCovers } from "../../app/model/covers";
import { baseName, countOf, formatSizeRounded, plural } from "../../app/pieces/format";
import { useFrame, type SeriesCard } from "../../app/Frame";
import { openPageEditor, restorePageEdit, usePageEdits } from "../../app/model/pageEdits";
import { Icon } from "../../app/pieces/Icon";
import { PageHeader } from "../../app/pieces/pieces";
import { push } from "../../app/pieces/toasts";
import { EmptyPanel, SeriesPicker, SortDirToggle, type SortDir } from "../SeriesPicker";
import {
  ageText,
  pickedTarget,
  shownUnits,
  unitKey,
  type EditUnit,
  type HistoryItem,
  type UnitSort,
} from "./model";
import "./pages.css";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export default function PagesView() {
  const frame = useFrame();
  const { revision } = usePageEdits();
  const covers = useLocalCovers(frame.library);
  const [chosen, setChosen] = useState<SeriesCard | null>(null);
  const [units, setUnits] = useState<EditUnit[] | "loading">("loading");
  const [error, setError] = useState("");
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<UnitSort>("reading");
  const [dir, setDir] = useState<SortDir>("asc");
  const [picks, setPicks] = useState<Set<string>>(new Set());
  const [history, setHistory] = useState<HistoryItem[]>([]);
  const [drawer, setDrawer] = useState(false);
  const [restoring, setRestoring] = useState<string | null>(null);
  const request = useRef(0);
  const path = chosen?.path ?? "";

  const loadHistory = () =>
    pageEditHistory<HistoryItem>().then(
      (list) => setHistory(Array.isArray(list) ? list : []),
      () => setHistory([]),
    );
  useEffect(() => void loadHistory(), [revision]);

  // The units again after every edit; only the answer of the latest request counts.
  useEffect(() => {
    if (!path) return;
    const mine = ++request.current;
    pageEditUnits<EditUnit>(path).then(
      (list) => {
        if (mine !== request.current) return;
        setError("");
        setUnits(Array.isArray(list) ? list : []);
      },
      (e: unknown) => {
        if (mine !== request.current) return;
        setError(message(e));
        setUnits([]);
      },
    );
  }, [path, revision]);

  const choose = (s: SeriesCard) => {
    if (s.path === path) return;
    setChosen(s);
    setUnits("loading");
    setError("");
    setFilter("");
    setPicks(new Set());
  };

  const list = units === "loading" ? [] : units;
  const several = list.length > 1;
  const shown = useMemo(
    () => (units === "loading" ? [] : shownUnits(units, several ? filter : "", sort, dir === "desc")),
    [units, several, filter, sort, dir],
  );

  const open = (target: { label: string; indices: number[] }) => {
    if (!chosen?.path) return;
    openPageEditor({
      path: chosen.path,
      indices: target.indices,
      title: `${chosen.title} · ${target.label}`,
      label: target.label,
      series: chosen,
    });
  };
  const togglePick = (u: EditUnit) =>
    setPicks((p) => {
      const next = new Set(p);
      const key = unitKey(u);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const editPicked = () => {
    const target = pickedTarget(shown, picks);
    if (!target) return;
    setPicks(new Set());
    open(target);
  };

  const restore = async (item: HistoryItem) => {
    const ok = await frame.askConfirm({
      title: `Restore “${item.title || baseName(item.seriesPath)}”?`,
      body: "Its files go back to how they were before this edit. Any later edits to the same files are lost.",
      okLabel: "Restore",
    });
    if (ok !== true) return;
    setRestoring(item.id);
    try {
      await restorePageEdit(item.id);
      push("Pages restored.", { kind: "success" });
    } catch (e) {
      push(message(e), { kind: "error", duration: 8000 });
    } finally {
      setRestoring(null);
      void loadHistory();
    }
  };

  const discard = async (item: HistoryItem) => {
    const ok = await frame.askConfirm({
      title: "Discard this backup?",
      body: `Frees ${formatSizeRounded(item.bytes)}. The edit stays as it is and can no longer be undone.`,
      okLabel: "Discard",
      danger: true,
    });
    if (ok !== true) return;
    try {
      await discardPageEdit(item.id);
    } catch (e) {
      push(message(e), { kind: "error" });
    }
    void loadHistory();
  };

  const withFolder = frame.library.some((s) => !!s.path);
  const pickedCount = shown.filter((u) => picks.has(unitKey(u))).length;

  return (
    <div className="pg-root" data-testid="pages-view">
      <PageHeader
        title="Page editor"
        subtitle="Open a volume or chapter to reorder, delete or rotate its pages, or pick a new cover."
      >
        {history.length > 0 && (
          <button type="button" className="kav-btn pg-history-btn" onClick={() => setDrawer(true)}>
            <Icon name="history" /> History <span className="pg-count">{history.length}</span>
          </button>
        )}
      </PageHeader>
      <div className="pg-body">
        <aside className="pg-side">
          <SeriesPicker
            series={frame.library}
            coverOf={(s) => (s.cover as string | undefined) || covers.get(s.path ?? "")}
            chosenPath={path}
            heading="Series"
            label="Series to edit"
            onChoose={choose}
          />
        </aside>
        <main className="pg-main">
          {!chosen ? (
            withFolder ? (
              <EmptyPanel
                icon="pages"
                title="Pick a series to edit its pages"
                steps={[
                  "Pick a series on the left",
                  "Open a volume or chapter — or pick several to edit together",
                  "Reorder, rotate, split, crop or delete pages, then save",
                ]}
              />
            ) : (
              <EmptyPanel icon="pages" tone="dim" title="Add a series to your library first" />
            )
          ) : (
            <>
              <div className="pg-crumbs">
                <nav aria-label="Breadcrumb">
                  <button type="button" className="kav-link" onClick={() => setChosen(null)}>
                    Pages
                  </button>
                  <span aria-hidden="true"> / </span>
                  <strong>{chosen.title}</strong>
                </nav>
                {units !== "loading" && (
                  <span className="pg-dim">
                    {list.length} {plural(list.length, "file")}
                  </span>
                )}
                <span className="pg-space" />
                {several && (
                  <>
                    <input
                      className="kav-input pg-filter"
                      type="search"
                      value={filter}
                      placeholder="Filter files…"
                      aria-label="Filter files"
                      onChange={(e) => setFilter(e.target.value)}
                    />
                    <select
                      className="pg-sort"
                      value={sort}
                      aria-label="Sort files by"
                      onChange={(e) => setSort(e.target.value as UnitSort)}
                    >
                      <option value="reading">Reading order</option>
                      <option value="name">Name</option>
                    </select>
                    <SortDirToggle dir={dir} onToggle={setDir} />
                  </>
                )}
              </div>
              {error && (
                <div className="pg-error" role="alert">
                  {error}
                </div>
              )}
              {units === "loading" ? (
                <p className="pg-dim">Loading…</p>
              ) : list.length === 0 && !error ? (
                <p className="pg-dim">No editable files found in this series.</p>
              ) : (
                <div className="pg-grid" role="list">
                  {shown.map((u) => {
                    const key = unitKey(u);
                    const picked = picks.has(key);
                    return (
                      <div
                        key={key}
                        role="listitem"
                        className={"pg-tile" + (picked ? " picked" : "")}
                        title={
                          u.convert
                            ? `${u.label} — RAR/7z, saving converts it to CBZ`
                            : `Edit pages of ${u.label}`
                        }
                      >
                        <button
                          type="button"
                          className="pg-open"
                          aria-label={`Edit pages of ${u.label}`}
                          onClick={() => (picks.size > 0 ? togglePick(u) : open(u))}
                        >
                          <span className="pg-thumb">
                            {u.thumb ? <img src={u.thumb} alt="" loading="lazy" /> : null}
                            {u.convert && <span className="pg-badge">RAR → CBZ</span>}
                          </span>
                          <span className="pg-label">{u.label}</span>
                          {u.indices.length > 1 && (
                            <span className="pg-dim">{countOf(u.indices.length, "chapter")}</span>
                          )}
                        </button>
                        {several && (
                          <input
                            type="checkbox"
                            className="pg-pick"
                            checked={picked}
                            aria-label={`Pick ${u.label} to edit together`}
                            title={picked ? "Unpick" : "Pick to edit together with other files"}
                            onChange={() => togglePick(u)}
                          />
                        )}
                      </div>
                    );
                  })}
                </div>
              )}
              {pickedCount > 0 && (
                <div className="pg-picks" role="toolbar" aria-label="Picked files">
                  <span>
                    {pickedCount} {plural(pickedCount, "file")}
                  </span>
                  <button
                    type="button"
                    className="kav-btn accent-solid"
                    title={pickedCount > 1 ? "Move pages between them, or merge one into another" : undefined}
                    onClick={editPicked}
                  >
                    {pickedCount > 1 ? "Edit together" : "Edit pages"}
                  </button>
                  <button
                    type="button"
                    className="kav-icon-btn"
                    aria-label="Clear picks"
                    title="Clear picks"
                    onClick={() => setPicks(new Set())}
                  >
                    <Icon name="close" />
                  </button>
                </div>
              )}
            </>
          )}
        </main>
      </div>
      {drawer && (
        <HistoryDrawer
          items={history}
          restoring={restoring}
          onClose={() => setDrawer(false)}
          onRestore={(item) => void restore(item)}
          onDiscard={(item) => void discard(item)}
        />
      )}
    </div>
  );
}

function HistoryDrawer({
  items,
  restoring,
  onClose,
  onRestore,
  onDiscard,
}: {
  items: HistoryItem[];
  restoring: string | null;
  onClose: () => void;
  onRestore: (item: HistoryItem) => void;
  onDiscard: (item: HistoryItem) => void;
}) {
  const box = useRef<HTMLElement>(null);
  const latest = useRef(onClose);
  useEffect(() => {
    latest.current = onClose;
  });
  useEffect(() => {
    // Only when nothing sits above the drawer (a confirmation, the editor).
    const above = () => !!document.querySelector(".kav-confirm, [data-testid=page-editor]");
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !above()) latest.current();
    };
    const onDown = (e: PointerEvent) => {
      if (!above() && box.current && !box.current.contains(e.target as Node)) latest.current();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onDown, true);
    box.current?.focus();
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onDown, true);
    };
  }, []);
  return (
    <aside className="pg-drawer" ref={box} tabIndex={-1} aria-label="Edit history" data-testid="edit-history">
      <header className="pg-drawer-head">
        <div>
          <h2>Edit history</h2>
          <p className="pg-dim">The last 5 edits keep a backup you can restore.</p>
        </div>
        <button type="button" className="kav-icon-btn" aria-label="Close" title="Close" onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
      {items.length === 0 ? (
        <p className="pg-dim">No edits with a backup.</p>
      ) : (
        <ul className="pg-entries">
          {items.map((item) => (
            <li key={item.id} className="pg-entry">
              <strong>{item.title || baseName(item.seriesPath) || "Page edit"}</strong>
              <span className="pg-dim">
                {ageText(item.created)} · {countOf(item.kept, "page")} kept
                {item.deleted > 0 ? ` · ${item.deleted} deleted` : ""} · backup{" "}
                {formatSizeRounded(item.bytes)}
              </span>
              {!item.available && (
                <span className="pg-warn">The files were moved or deleted, so this can't be restored.</span>
              )}
              <div className="pg-entry-buttons">
                <button
                  type="button"
                  className="kav-btn"
                  disabled={!item.available || restoring !== null}
                  onClick={() => onRestore(item)}
                >
                  {restoring === item.id ? "Restoring…" : "Restore"}
                </button>
                <button type="button" className="kav-btn" onClick={() => onDiscard(item)}>
                  Discard backup
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
