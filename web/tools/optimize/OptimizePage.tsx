// The Optimize page: step 1 chooses a folder or library series, step 2 shows what is there now and
// what the settings should give, the settings themselves, and the run with its result.
import { useEffect, useState } from "react";
import { countOf, plural } from "../../app/pieces/format";
import { useFrame } from "../../app/Frame";
import { InfoTip } from "../../app/pieces/Tooltip";
import { PageHeader } from "../../app/pieces/pieces";
import { RunHistoryDialog } from "../organize/RunHistoryDialog";
import { dateTime } from "../organize/logic";
import { SeriesListHead, SeriesRow, useLibraryPicks, type Series } from "../organize/pieces";
import {
  cancelQueue,
  chooseOptimizeCandidate,
  chooseOptimizeFolder,
  loadCores,
  measureSizes,
  runOptimize,
  runOptimizeAll,
  runOptimizeSelected,
  seedFromSeries,
  setSort,
  settingsOf,
  stopOptimize,
  undoOptimizeHistory,
  useOptimize,
  setOptPicks,
  type OptimizeState,
} from "./controller";
import {
  estimate,
  historyMeta,
  recommended,
  savedPct,
  sizeText,
  sortSeries,
  undoConfirm,
  type Savings,
} from "./logic";
import { OptimizeSettings } from "./OptimizeSettings";
import { BatchSummary, RunResult } from "./RunResults";
import { UnitChooser } from "./UnitChooser";
import "../organize/tools.css";
import "./optimize.css";

function savingText(rec: Savings | undefined): string {
  if (!rec || !(rec.input > rec.output)) return "";
  return `−${sizeText(rec.input - rec.output)} (−${savedPct(rec.input, rec.output)}%)`;
}

export default function OptimizePage() {
  const frame = useFrame();
  const st = useOptimize();
  const picks = st.picks;
  const setPicks = setOptPicks;
  const [query, setQuery] = useState("");
  const [choosing, setChoosing] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [askUndo, setAskUndo] = useState(false);

  const { library, covers, byPath, picked } = useLibraryPicks(picks, setOptPicks);

  useEffect(() => {
    void loadCores();
    const seed = frame.toolSeed;
    const from =
      seed?.view === "optimize" && seed.path
        ? (byPath.get(seed.path) ?? { path: seed.path })
        : frame.currentSeries;
    void seedFromSeries(from ?? null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => measureSizes(library), [library]);

  const running = st.optRunning || !!st.queue?.running;

  const targetOf = (s: Series) => st.sizes[s.path]?.target?.dir || s.path;
  const sizeOf = (s: Series) => st.sizes[s.path]?.bytes ?? 0;
  const volumesOf = (s: Series) => st.sizes[s.path]?.target?.volumes ?? 0;

  const toggle = (path: string) => {
    if (running) return;
    const next = picks.includes(path) ? picks.filter((p) => p !== path) : [...picks, path];
    setPicks(next);
    if (next.length === 1) {
      const s = byPath.get(next[0]!)!;
      void chooseOptimizeCandidate({ path: s.path, title: s.title, dir: targetOf(s) });
    }
  };

  const q = query.trim().toLowerCase();
  const sortKey = st.seriesLoading ? "title" : st.sortKey;
  const shown = sortSeries(
    library.filter((s) => !q || s.title.toLowerCase().includes(q)),
    sortKey,
    st.sortDir,
    (s) => (sortKey === "size" ? sizeOf(s) : volumesOf(s)),
  );
  const pickedBytes = picked.reduce((n, s) => n + sizeOf(s), 0);

  const settings = settingsOf(st);
  const rec = recommended(st.optAnalysis);
  const unitsKind = st.optUnits.some((u) => u.kind === "archive") ? "volumes" : "chapters";
  const chosenBytes = st.optUnits.filter((u) => st.optOnly.includes(u.key)).reduce((n, u) => n + u.bytes, 0);
  const allBytes = st.optUnits.reduce((n, u) => n + u.bytes, 0);
  const est = estimate(
    st.optAnalysis,
    st.optPreview,
    settings,
    st.optOnly.length > 0
      ? { count: st.optOnly.length, share: allBytes > 0 ? chosenBytes / allBytes : 1 }
      : null,
  );
  const showUnits = picked.length <= 1 && !!st.optPath && (st.optUnits.length > 1 || st.optUnitsLoading);
  const choosingUnits = showUnits && choosing;

  const r = st.optResult;
  const resumable = !!r?.cancelled || (!!st.optError && !st.queue?.running && picked.length <= 1);

  let mainLabel: string;
  let mainAction: () => void;
  let mainDisabled = false;
  if (st.queue?.running) {
    mainLabel = "Cancel queue";
    mainAction = cancelQueue;
  } else if (st.optRunning) {
    mainLabel = "Stop";
    mainAction = () => void stopOptimize();
  } else if (picked.length > 1 || (picked.length === 1 && !choosingUnits)) {
    mainLabel = `Optimize selected (${picked.length})`;
    mainAction = () =>
      void runOptimizeSelected(picked.map((s) => ({ path: s.path, title: s.title, dir: targetOf(s) })));
  } else {
    mainAction = () => void runOptimize();
    if (choosingUnits && st.optOnly.length === 0) {
      mainLabel = "Pick volumes to optimize";
      mainDisabled = true;
    } else if (resumable) mainLabel = "Resume optimize";
    else if (st.optOnly.length > 0) mainLabel = `Optimize ${st.optOnly.length} selected`;
    else mainLabel = "Optimize images";
    if (!st.optPath) mainDisabled = true;
  }
  // One picked series runs through the queue, so its progress and result show like a single run's.
  const queueOfOne = st.queue?.running && st.queue.total === 1;

  const statusChip = st.queue?.running
    ? `${st.queue.index}/${st.queue.total}`
    : st.optRunning
      ? `${st.optProgress && st.optProgress.total > 0 ? Math.round((st.optProgress.done / st.optProgress.total) * 100) : 0}%`
      : r
        ? r.cancelled
          ? "stopped"
          : "done"
        : "";

  const pct =
    st.optProgress && st.optProgress.total > 0
      ? Math.round((st.optProgress.done / st.optProgress.total) * 100)
      : 0;

  return (
    <div className="tool-page" data-testid="optimize-page">
      <PageHeader
        title="Optimize"
        subtitle="Shrink volumes by re-encoding their pages, with a preview before anything changes and an undo afterwards."
      />

      <section className="tool-panel" aria-labelledby="opt-step1">
        <div className="tool-step-head">
          <div>
            <div className="tool-eyebrow">STEP 1</div>
            <h2 id="opt-step1">Choose what to optimize</h2>
          </div>
          <button
            type="button"
            className="kav-btn"
            disabled={running}
            onClick={() => void chooseOptimizeFolder()}
          >
            Browse
          </button>
        </div>
        <div className="tool-source">
          <span className="tool-eyebrow">CURRENT SOURCE</span>
          <span className="tool-source-path">{st.optPath || st.optRootPath || "No folder selected"}</span>
        </div>

        {library.length > 0 && (
          <div className="tool-series">
            <SeriesListHead
              selected={`${picked.length} selected${pickedBytes > 0 ? ` · ${sizeText(pickedBytes)}` : ""}`}
              query={query}
              onQuery={setQuery}
              selectAllCount={shown.length}
              disabled={running}
              onSelectAll={() => {
                const all = shown.map((s) => s.path);
                setPicks(all);
                if (all.length === 1) {
                  const s = shown[0]!;
                  void chooseOptimizeCandidate({ path: s.path, title: s.title, dir: targetOf(s) });
                }
              }}
              onClear={() => setPicks([])}
            >
              <label className="opt-sort">
                <span className="tool-dim">Sort</span>
                <select
                  className="kav-input"
                  value={st.sortKey}
                  onChange={(e) => setSort(e.target.value as OptimizeState["sortKey"], st.sortDir)}
                >
                  <option value="title">Title A–Z</option>
                  <option value="size">Series size</option>
                  <option value="volumes">Volume count</option>
                </select>
              </label>
              <button
                type="button"
                className="kav-icon-btn"
                aria-label={st.sortDir === "asc" ? "Ascending" : "Descending"}
                title={st.sortDir === "asc" ? "Ascending" : "Descending"}
                onClick={() => setSort(st.sortKey, st.sortDir === "asc" ? "desc" : "asc")}
              >
                {st.sortDir === "asc" ? "↑" : "↓"}
              </button>
            </SeriesListHead>
            {shown.length === 0 ? (
              <p className="tool-dim">No series match “{query}”.</p>
            ) : (
              <ul className="tool-series-list" aria-label="Library series">
                {shown.map((s) => {
                  const v = volumesOf(s);
                  const saving = savingText(st.optSavings[targetOf(s)] ?? st.optSavings[s.path]);
                  const isCurrent =
                    !picks.includes(s.path) && (st.optPath === s.path || st.optPath === targetOf(s));
                  return (
                    <SeriesRow
                      key={s.path}
                      s={s}
                      cover={covers.get(s.path) ?? ""}
                      checked={picks.includes(s.path)}
                      disabled={running}
                      onToggle={() => toggle(s.path)}
                      detail={
                        (v > 0 ? countOf(v, "volume") : countOf(Number(s.chapters) || 0, "chapter")) +
                        (st.sizes[s.path] ? ` · ${sizeText(sizeOf(s))}` : "") +
                        (saving ? ` · optimized ${saving}` : "")
                      }
                    >
                      {isCurrent && <span className="tool-tag good">Current source</span>}
                    </SeriesRow>
                  );
                })}
              </ul>
            )}
          </div>
        )}

        {st.optCandidates.length > 0 ? (
          <div className="tool-series">
            <div className="tool-series-head">
              <strong>Series found in this folder</strong>
              {st.queue?.running ? (
                <button type="button" className="kav-btn" onClick={cancelQueue}>
                  Cancel queue
                </button>
              ) : (
                <button
                  type="button"
                  className="kav-btn"
                  disabled={st.optRunning}
                  onClick={() => void runOptimizeAll()}
                >
                  Optimize all
                </button>
              )}
              {st.queue?.running && (
                <span className="tool-dim">
                  Queue {st.queue.index}/{st.queue.total} · {st.queue.current}
                </span>
              )}
            </div>
            <ul className="tool-series-list">
              {st.optCandidates.map((c) => (
                <li key={c.path} className={"tool-row" + (st.optPath === c.path ? " picked" : "")}>
                  <button
                    type="button"
                    className="tool-row-main opt-row-button"
                    disabled={!!st.queue?.running}
                    onClick={() => void chooseOptimizeCandidate({ path: c.path, title: c.title })}
                  >
                    <span className="tool-row-text">
                      <strong>{c.title}</strong>
                      <span className="tool-dim">{countOf(c.chapters, "chapter")}</span>
                    </span>
                    <span className="tool-tag">
                      {c.optimized ? `optimized ${savingText(st.optSavings[c.path])}`.trim() : "pending"}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ) : (
          library.length === 0 && (
            <div className="tool-empty">
              <p>No library series loaded yet.</p>
              <p className="tool-dim">Use Browse to pick a folder with images or CBZ archives.</p>
            </div>
          )
        )}
      </section>

      <section className="tool-panel" aria-labelledby="opt-step2">
        <div className="tool-step-head">
          <div>
            <div className="tool-eyebrow">STEP 2</div>
            <h2 id="opt-step2">
              Settings &amp; run{" "}
              <InfoTip
                title="How Optimize works"
                body={`Converts loose image pages or CBZ/ZIP archives to WebP or AVIF, resizes them and sets their quality. Originals stay untouched; optimized archives are rebuilt as CBZ in optimized … (${settings.format}).`}
              />
            </h2>
          </div>
          <div className="tool-step-side">
            {statusChip && <span className="tool-tag">{statusChip}</span>}
            <button
              type="button"
              className="kav-btn"
              title="Recent optimize operations"
              onClick={() => setHistoryOpen(true)}
            >
              History
            </button>
          </div>
        </div>

        <div className="opt-now">
          <div className="opt-stat" data-testid="opt-now">
            <span className="tool-eyebrow">Now</span>
            {st.optAnalysis && st.optAnalysis.files > 0 ? (
              <>
                <strong>{sizeText(st.optAnalysis.total_bytes)}</strong>
                <span className="tool-dim">
                  {st.optAnalysis.files} {plural(st.optAnalysis.files, "image")} · average{" "}
                  {sizeText(st.optAnalysis.average_bytes)}
                </span>
                {st.optAnalysis.dimensions[0] && (
                  <span className="tool-dim">
                    Mostly {st.optAnalysis.dimensions[0].width}×{st.optAnalysis.dimensions[0].height}
                  </span>
                )}
              </>
            ) : st.optAnalysis ? (
              <span className="tool-dim">No images found in this folder.</span>
            ) : st.optAnalyzing ? (
              <span className="tool-dim">Reading the images…</span>
            ) : (
              <span className="tool-dim">Pick a series to see its size.</span>
            )}
          </div>
          <div className="opt-stat" data-testid="opt-estimate">
            <span className="tool-eyebrow">
              Estimated result{" "}
              <InfoTip
                body={
                  (est?.sampled
                    ? "Projected from a real encoded sample of this folder's first pages."
                    : "Approximated from current sizes and dimensions; the final size varies with artwork detail and original format.") +
                  " Any page that wouldn't shrink keeps its original file, so nothing inflates."
                }
              />
            </span>
            {st.optPreviewing ? (
              <span className="tool-dim">Encoding a sample…</span>
            ) : est ? (
              <>
                <strong>≈ {sizeText(est.bytes)}</strong>
                <span className="tool-dim">{est.text}</span>
                {est.notSmaller && (
                  <span className="tool-warn">
                    Not smaller than the originals — try AVIF or a lower quality.
                  </span>
                )}
              </>
            ) : (
              <span className="tool-dim">Shows once the images are read.</span>
            )}
          </div>
        </div>

        <OptimizeSettings st={st} settings={settings} rec={rec} running={running} />

        {showUnits && (
          <UnitChooser
            st={st}
            choosing={choosing}
            setChoosing={setChoosing}
            running={running}
            unitsKind={unitsKind}
            chosenBytes={chosenBytes}
          />
        )}

        {st.optError && (
          <div className="tool-error" role="alert">
            {st.optError}
          </div>
        )}

        {r && !running && <RunResult r={r} askUndo={askUndo} setAskUndo={setAskUndo} />}

        {st.optBatchResult && !running && <BatchSummary batch={st.optBatchResult} />}

        <div className="tool-runbar">
          <button
            type="button"
            className="kav-btn accent-solid tool-run"
            disabled={mainDisabled}
            onClick={mainAction}
          >
            {mainLabel}
          </button>
          {running ? (
            <>
              <span className="tool-dim tool-runlabel" data-testid="opt-label">
                {st.queue?.running && !queueOfOne ? `Series ${st.queue.index}/${st.queue.total} · ` : ""}
                {st.optProgress?.waiting
                  ? st.optProgress.label
                  : `${
                      st.optProgress && st.optProgress.total > 0
                        ? `${st.optProgress.done}/${st.optProgress.total}`
                        : "Starting…"
                    } ${st.optProgress?.label ?? ""}`}
              </span>
              <span className="tool-dim">
                {pct}%{st.optEta ? ` · ${st.optEta} left` : ""}
              </span>
              <div className="tool-progress" aria-hidden="true">
                <span style={{ width: `${pct}%` }} />
              </div>
            </>
          ) : (
            <span className="tool-dim">
              {settings.format.toUpperCase()} · q{settings.quality}
              {settings.width > 0 ? ` · ${settings.width}px` : ""}
              {settings.grayscale ? " · gray" : ""}
              {est ? ` · ≈ ${sizeText(est.bytes)}` : ""}
            </span>
          )}
          <span className="tool-sr-only" role="status">
            {running
              ? st.queue?.running
                ? `Optimizing series ${st.queue.index} of ${st.queue.total}: ${st.queue.current}`
                : "Optimizing…"
              : ""}
          </span>
        </div>
      </section>

      {historyOpen && (
        <RunHistoryDialog
          entries={st.optHistory}
          heading="Recent optimize operations"
          note="Undo deletes the run's optimized folder. Originals are never touched."
          emptyText="No optimize runs yet. Each finished run shows up here so you can undo it."
          meta={(e) => historyMeta(e, dateTime(e.at))}
          confirmText={(e) => undoConfirm(e, st.optHistory)}
          onUndo={(e) => undoOptimizeHistory(e)}
          onClose={() => setHistoryOpen(false)}
        />
      )}
    </div>
  );
}
