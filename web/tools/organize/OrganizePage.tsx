// The Organize page: step 1 chooses the series (library picks or a folder), step 2 sets the format
// and the file names, previews the volumes and runs; the history undoes any run.
import { useEffect, useState } from "react";

import { inDesktop } from "../../app/bridge/bridge";
import { openFolder } from "../../app/bridge/commands";
import { type Completeness } from "../../app/bridge/toolCommands";
import { countOf, plural } from "../../app/pieces/format";
import { useFrame } from "../../app/Frame";
import {
  addCoversToSeries,
  catalogMatch,
  chooseOrgCandidate,
  chooseOrgFolder,
  clearOrgSelection,
  DEFAULT_TEMPLATE,
  openOrganizeFromRail,
  partialVolumes,
  refreshCompleteness,
  seriesCompleteness,
  runOrganize,
  runOrganizeSelected,
  cancelOrganizeQueue,
  selectOrgFolder,
  setAddCovers,
  setOrgFormat,
  setOrgNameTemplate,
  setOrgPicks,
  organizeState,
  undoOrganizeHistory,
  useOrganize,
  type BulkGateAnswer,
  type BulkGateItem,
  type GateAnswer,
  type OrgFormat,
  type SingleGateRequest,
} from "../../app/model/organize";
import { PageHeader } from "../../app/pieces/pieces";
import { storedRoots } from "../../app/roots/store";
import { push } from "../../app/pieces/toasts";
import { BulkGate, SingleGate } from "./GateDialogs";
import {
  chapterChips,
  chipLegend,
  exampleName,
  historyConfirm,
  historyMeta,
  dateTime,
  incompleteTitle,
  isPreset,
  organizedFormats,
  previewCards,
  PRESETS,
} from "./logic";
import { Switch } from "../../app/pieces/Switch";
import { SeriesListHead, SeriesRow, useLibraryPicks, type Series } from "./pieces";
import { RunHistoryDialog } from "./RunHistoryDialog";
import "./tools.css";

const FORMATS: { id: OrgFormat; label: string; hint: string }[] = [
  { id: "cbz", label: ".cbz", hint: "Best for manga readers" },
  { id: "epub", label: ".epub", hint: "Best for e-readers" },
  { id: "pdf", label: ".pdf", hint: "Easy to share" },
];

const dirOf = (file: string) => file.replace(/[/\\][^/\\]*$/, "");
const organizeStatePicks = () => organizeState().picks;

export default function OrganizePage() {
  const frame = useFrame();
  const st = useOrganize();
  const picks = st.picks;
  const setPicks = setOrgPicks;
  const [query, setQuery] = useState("");
  const [custom, setCustom] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);

  const { library, covers, byPath, picked } = useLibraryPicks(picks, setOrgPicks);
  const working = st.org === "working";

  // Coming in: a seeded folder, else the rail's choice; a library series selected elsewhere is picked.
  useEffect(() => {
    const seed = frame.toolSeed;
    if (seed?.view === "organize" && seed.path && !st.orgRootPath && !st.orgPath)
      void selectOrgFolder(seed.path);
    else openOrganizeFromRail();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Picks of series that left the library are dropped.
  useEffect(() => {
    void refreshCompleteness();
  }, [st.orgPath, st.orgName, st.forcedMatch]);

  const toggle = (path: string) => {
    if (working || st.orgQueue?.running) return;
    const next = picks.includes(path) ? picks.filter((p) => p !== path) : [...picks, path];
    setPicks(next);
    if (next.length === 1) {
      const s = byPath.get(next[0]!)!;
      chooseOrgCandidate({ path: s.path, title: s.title, chapters: Number(s.chapters) || 0 });
    } else clearOrgSelection();
  };

  const formatsOf = (s: Series) => organizedFormats(s, st.orgHistory);
  const libraryRow = (s: Series) => (
    <SeriesRow
      key={s.path}
      s={s}
      cover={covers.get(s.path) ?? ""}
      checked={picks.includes(s.path)}
      disabled={working || queueRunning}
      detail={countOf(Number(s.chapters) || 0, "chapter")}
      onToggle={() => toggle(s.path)}
      folderButton
    >
      {formatsOf(s).map((f) => (
        <span key={f} className="tool-tag">
          Already organized as {f}
        </span>
      ))}
    </SeriesRow>
  );
  const q = query.trim().toLowerCase();
  const shown = library.filter((s) => !q || s.title.toLowerCase().includes(q));
  const open = shown.filter((s) => formatsOf(s).length === 0);
  const done = shown.filter((s) => formatsOf(s).length > 0);
  const selectable = library.filter((s) => formatsOf(s).length === 0);

  const outside = st.orgPath !== "" && !byPath.has(st.orgPath);
  const root = storedRoots()[0] ?? "";
  const source =
    picked.length > 1
      ? `${picked.length} series from ${root || "your library"}`
      : picked.length === 1
        ? picked[0]!.path
        : outside
          ? st.orgPath
          : st.orgRootPath || root || (library.length ? "Your library" : "No folder selected");

  // After a run over picks, the series last organized stays in view.
  const lastRun = picked.length === 0 && !outside && st.org === "done" && st.orgPath !== "";
  const name =
    picked.length > 1
      ? `${picked.length} series selected`
      : picked.length === 1
        ? picked[0]!.title
        : outside || lastRun
          ? st.orgName
          : "";
  const totalChapters = picked.reduce((n, s) => n + (Number(s.chapters) || 0), 0);
  const line =
    picked.length > 1
      ? `${countOf(totalChapters, "chapter")} across ${picked.length} series`
      : picked.length === 1
        ? `${countOf(Number(picked[0]!.chapters) || 0, "chapter")} selected`
        : outside || lastRun
          ? `${countOf(st.orgChapters, "chapter")} found locally`
          : "Choose a series or folder to begin";
  const hasSource = picked.length > 0 || outside;

  const match = st.orgPath ? catalogMatch({ path: st.orgPath, title: st.orgName }) : null;
  const plan = match?.plan ?? [];
  const chapters = picked.length === 1 ? Number(picked[0]!.chapters) || 0 : st.orgChapters;
  const cards = previewCards(chapters, plan, st.orgCompleteness);
  const chips = chapterChips(chapters, plan, st.orgCompleteness);
  const legend = chipLegend(chips);
  const incomplete = cards.filter((c) => c.missing).length;

  const example = exampleName(
    st.orgNameTemplate,
    picked.length === 1 || outside ? name : "Example Series",
    1,
    st.orgFormat,
  );
  const showField = custom || !isPreset(st.orgNameTemplate);

  const queueRunning = !!st.orgQueue?.running;
  const mainLabel =
    picked.length > 0
      ? `Organize selected (${picked.length})`
      : st.org === "done"
        ? "Organize again"
        : working
          ? "Organizing…"
          : "Organize automatically";
  const enabled = !working && (picked.length > 0 || outside);
  const incompleteCount = st.orgIncomplete?.partials.length ?? 0;
  const markIncomplete = incompleteCount > 0 && st.org !== "done";

  const run = async () => {
    if (picked.length > 0) {
      const organized = await runOrganizeSelected(
        picked.map((s) => ({ path: s.path, title: s.title, chapters: Number(s.chapters) || 0 })),
      );
      if (organized.length > 0) setOrgPicks(organizeStatePicks().filter((p) => !organized.includes(p)));
    } else await runOrganize();
  };

  const coverTarget =
    picked.length === 1 ? picked[0]! : outside || lastRun ? { path: st.orgPath, title: st.orgName } : null;
  const showCovers =
    !!coverTarget && (st.org === "done" || (picked.length === 1 && formatsOf(picked[0]!).includes("CBZ")));
  const addCovers = async () => {
    if (!coverTarget) return;
    const answer = await addCoversToSeries({ path: coverTarget.path, title: coverTarget.title });
    if (!answer) return;
    push(
      `Added ${answer.added} of ${answer.total} ${plural(answer.total, "cover")} — rescan the series if the grid still shows the old ones.`,
      { kind: answer.added > 0 ? "success" : "error" },
    );
  };

  const organizeGate = frame.organizeGate as SingleGateRequest | null;
  const bulkGate = frame.bulkOrganizeGate as BulkGateItem[] | null;

  return (
    <div className="tool-page" data-testid="organize-page">
      <PageHeader
        title="Organize"
        subtitle="Turn loose chapter folders or archives into clean, catalog-matched volumes. Every step is recorded and can be undone."
      />
      {st.orgError && (
        <div className="tool-error" role="alert">
          {st.orgError}
        </div>
      )}

      <section className="tool-panel" aria-labelledby="org-step1">
        <div className="tool-step-head">
          <div>
            <div className="tool-eyebrow">STEP 1</div>
            <h2 id="org-step1">Choose what to organize</h2>
          </div>
          <button type="button" className="kav-btn" onClick={() => void chooseOrgFolder()} disabled={working}>
            Browse
          </button>
        </div>
        <div className="tool-source">
          <span className="tool-eyebrow">CURRENT SOURCE</span>
          <span className="tool-source-path">{source}</span>
        </div>
        {library.length > 0 ? (
          <div className="tool-series">
            <SeriesListHead
              selected={`${picked.length} selected`}
              query={query}
              onQuery={setQuery}
              selectAllCount={selectable.length}
              disabled={working || queueRunning}
              onSelectAll={() => {
                const all = selectable.map((s) => s.path);
                setPicks(all);
                if (all.length === 1) {
                  const s = selectable[0]!;
                  chooseOrgCandidate({ path: s.path, title: s.title, chapters: Number(s.chapters) || 0 });
                } else clearOrgSelection();
              }}
              onClear={() => {
                setPicks([]);
                clearOrgSelection();
              }}
            />
            <ul className="tool-series-list" aria-label="Library series">
              {open.map(libraryRow)}
              {done.length > 0 && (
                <li className="tool-divider" role="presentation">
                  Already organized <span className="tool-dim">{done.length}</span>
                </li>
              )}
              {done.map(libraryRow)}
            </ul>
          </div>
        ) : (
          <div className="tool-empty">
            <p>No library series loaded yet.</p>
            <p className="tool-dim">Use Browse to pick a folder with loose chapters.</p>
          </div>
        )}
      </section>

      <section className="tool-panel" aria-labelledby="org-step2">
        <div className="tool-step-head">
          <div>
            <div className="tool-eyebrow">STEP 2</div>
            <h2 id="org-step2">Review and run</h2>
          </div>
          {st.orgHistory.length > 0 && (
            <button
              type="button"
              className="kav-btn"
              title="Recent organize operations"
              onClick={() => setHistoryOpen(true)}
            >
              History
            </button>
          )}
        </div>

        <div className="tool-summary">
          <span className="tool-glyph" aria-hidden="true">
            {(name || "No series selected").charAt(0).toUpperCase()}
          </span>
          <div>
            <strong className="tool-summary-name">{name || "No series selected"}</strong>
            <div className="tool-dim">{line}</div>
          </div>
        </div>

        <div className="tool-field">
          <span className="tool-label">Output format</span>
          <div className="tool-choices" role="group" aria-label="Output format">
            {FORMATS.map((f) => (
              <button
                key={f.id}
                type="button"
                className={"tool-choice" + (st.orgFormat === f.id ? " active" : "")}
                aria-pressed={st.orgFormat === f.id}
                disabled={working}
                onClick={() => setOrgFormat(f.id)}
              >
                <strong>{f.label}</strong>
                <span>{f.hint}</span>
              </button>
            ))}
          </div>
        </div>

        <div className="tool-field">
          <span className="tool-label">
            File name format <span className="tool-tag">editable</span>
          </span>
          <p className="tool-dim">
            Choose how Kavrel should name each volume file. You can use the buttons below or write your own
            pattern.
          </p>
          <div className="tool-choices small" role="group" aria-label="File name format">
            {PRESETS.map((p) => (
              <button
                key={p.template}
                type="button"
                className={"tool-chip" + (!showField && st.orgNameTemplate === p.template ? " active" : "")}
                aria-pressed={!showField && st.orgNameTemplate === p.template}
                onClick={() => {
                  setCustom(false);
                  setOrgNameTemplate(p.template);
                }}
              >
                {p.label}
              </button>
            ))}
            <button
              type="button"
              className={"tool-chip" + (showField ? " active" : "")}
              aria-pressed={showField}
              onClick={() => setCustom(true)}
            >
              Custom
            </button>
          </div>
          {showField && (
            <>
              <input
                className="kav-input mono"
                aria-label="File name template"
                placeholder={DEFAULT_TEMPLATE}
                value={st.orgNameTemplate}
                onChange={(e) => setOrgNameTemplate(e.target.value)}
              />
              <div className="tool-tokens tool-dim">
                <span>{"{series} = title"}</span>
                <span>{"{volume2} = 01"}</span>
                <span>{"{volume} = 1"}</span>
                <span>{"{slug} = safe-title"}</span>
              </div>
            </>
          )}
          <div className="tool-example">
            <span className="tool-eyebrow">Example output</span>
            <code data-testid="org-example">{example}</code>
          </div>
        </div>

        {st.orgFormat === "cbz" && (
          <div className="tool-field tool-switch-row">
            <div>
              <strong>Add volume covers</strong>
              <div className="tool-dim">Bakes each volume’s real cover in as its first page.</div>
            </div>
            <Switch
              label="Add volume covers"
              on={st.addCovers}
              disabled={working}
              onChange={(on) => setAddCovers(on)}
            />
          </div>
        )}

        {st.org !== "done" && (
          <div className="tool-preview">
            <div className="tool-preview-head">
              <strong>{hasSource ? "Preview" : "Waiting for source"}</strong>
              {picked.length > 1 && <span className="tool-dim">{picked.length} series</span>}
            </div>
            {!hasSource ? (
              <p className="tool-dim">
                Choose a library series or browse to any folder that contains loose chapter files.
              </p>
            ) : picked.length > 1 ? (
              <SeveralPreview series={picked} />
            ) : (
              <>
                <div className="tool-counts">
                  <span>
                    From {chapters} {plural(chapters, "chapter")}
                  </span>
                  <span>
                    To {cards.length} {plural(cards.length, "volume")}
                    {incomplete > 0 ? ` · ${incomplete} incomplete` : ""}
                  </span>
                </div>
                <div className="tool-cards">
                  {cards.map((c) => (
                    <div
                      key={c.key}
                      className={"tool-card" + (c.missing ? " warn" : "")}
                      title={c.missingTitle}
                    >
                      <strong>VOL.{c.label}</strong>
                      <span>{c.range}</span>
                      <span className="tool-dim">{c.count}</span>
                      {c.missing && <span className="tool-warn">{c.missing}</span>}
                    </div>
                  ))}
                </div>
                <div className="tool-chips" aria-label="Chapters">
                  {chips.map((c) => (
                    <span
                      key={c.key}
                      className={"tool-mini" + (c.missing ? " missing" : "")}
                      title={c.missing}
                    >
                      {c.text}
                    </span>
                  ))}
                </div>
                {legend && <p className="tool-warn">{legend}</p>}
              </>
            )}
          </div>
        )}

        {st.org === "done" && st.orgResult.length > 0 && (
          <div className="tool-results" data-testid="org-results">
            <div className="tool-preview-head">
              <strong>Organized volumes</strong>
              {inDesktop() && (
                <button
                  type="button"
                  className="kav-btn"
                  onClick={() => void openFolder(dirOf(st.orgResult[0]!.file))}
                >
                  Open folder
                </button>
              )}
            </div>
            <div className="tool-cards">
              {st.orgResult.map((r) =>
                "series" in r ? (
                  <div key={r.file} className="tool-card done">
                    <strong>{r.title}</strong>
                    <span className="tool-dim">
                      {r.volumes} {plural(r.volumes, "volume")}
                    </span>
                  </div>
                ) : (
                  <div key={r.file} className="tool-card done" title={r.file}>
                    <strong>VOL.{r.n}</strong>
                    <span>{r.range}</span>
                    <span className="tool-dim">{countOf(r.chapters, "chapter")}</span>
                    <span className="tool-file mono">{r.file.split(/[/\\]/).pop()}</span>
                  </div>
                ),
              )}
            </div>
          </div>
        )}

        {queueRunning && st.orgQueue && (
          <div className="tool-queue">
            <span>
              Queue {st.orgQueue.index}/{st.orgQueue.total}: {st.orgQueue.current}
            </span>
            {st.orgQueue.total > 1 && (
              <button type="button" className="kav-btn" disabled={st.stopping} onClick={cancelOrganizeQueue}>
                {st.stopping ? "Stopping…" : "Stop after this series"}
              </button>
            )}
          </div>
        )}

        <div className="tool-runbar">
          <button
            type="button"
            className={"kav-btn accent-solid tool-run" + (markIncomplete ? " warn" : "")}
            disabled={!enabled}
            title={markIncomplete ? incompleteTitle(incompleteCount, picked.length > 1) : undefined}
            onClick={() => void run()}
          >
            {mainLabel}
          </button>
          {showCovers && coverTarget && (
            <button
              type="button"
              className="kav-btn"
              title="Fetch each volume's real cover and bake it in (CBZ only)"
              disabled={!!st.coverBusy || working}
              onClick={() => void addCovers()}
            >
              {st.coverBusy === coverTarget.path ? "Adding covers…" : "Add covers"}
            </button>
          )}
          <div className="tool-progress" aria-hidden="true">
            <span style={{ width: `${st.orgPct}%` }} />
          </div>
          <span className="tool-dim tool-runlabel" data-testid="org-label">
            {working ? (st.coverBusy ? "Adding covers…" : st.orgLabel || `${st.orgPct}%`) : ""}
          </span>
          <span className="tool-sr-only" role="status">
            {working
              ? queueRunning && st.orgQueue
                ? `Organizing ${st.orgQueue.index} of ${st.orgQueue.total}: ${st.orgQueue.current}`
                : "Organizing…"
              : ""}
          </span>
        </div>
      </section>

      {historyOpen && (
        <RunHistoryDialog
          entries={st.orgHistory}
          heading="Recent organize operations"
          note="Undo removes the volumes a run packed."
          meta={(e) => historyMeta(e, dateTime(e.at))}
          confirmText={historyConfirm}
          onUndo={(e) => undoOrganizeHistory(e)}
          onClose={() => setHistoryOpen(false)}
        />
      )}
      {organizeGate && (
        <SingleGate request={organizeGate} onAnswer={(a: GateAnswer) => frame.closeOrganizeGate(a)} />
      )}
      {bulkGate && (
        <BulkGate items={bulkGate} onAnswer={(a: BulkGateAnswer) => frame.closeBulkOrganizeGate(a)} />
      )}
    </div>
  );
}

function SeveralPreview({ series }: { series: Series[] }) {
  const [known, setKnown] = useState<{ key: string; map: Map<string, Completeness[] | null> }>({
    key: "",
    map: new Map(),
  });
  const key = series.map((s) => s.path).join("\n");
  useEffect(() => {
    let wanted = true;
    void Promise.all(series.map((s) => seriesCompleteness(s).catch(() => null))).then((lists) => {
      if (wanted) setKnown({ key, map: new Map(series.map((s, i) => [s.path, lists[i] ?? null])) });
    });
    return () => {
      wanted = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return (
    <div className="tool-cards">
      {series.map((s) => {
        const chapters = Number(s.chapters) || 0;
        const list = known.key === key ? known.map.get(s.path) : null;
        const vols = list ? list.filter((c) => c.present > 0).length : Math.ceil(chapters / 8);
        const partials = list ? partialVolumes(list) : [];
        const missing = partials.reduce((n, p) => n + p.missing.length, 0);
        return (
          <div key={s.path} className={"tool-card" + (partials.length ? " warn" : "")}>
            <strong>{s.title}</strong>
            <span className="tool-dim">{countOf(chapters, "chapter")}</span>
            {missing > 0 && (
              <span className="tool-warn">
                {missing} missing {plural(missing, "chapter")}
              </span>
            )}
            <span>
              {vols} {plural(vols, "vol")}
              {partials.length > 0 ? ` · ${partials.length} incomplete` : ""}
            </span>
          </div>
        );
      })}
    </div>
  );
}
