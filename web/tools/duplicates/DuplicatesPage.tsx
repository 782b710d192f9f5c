// The duplicates page: pick a series, scan it for pages that repeat across chapters, review the
// groups with a preview and delete the copies for good. The rules live in model.ts.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { cpuCount } from "../../app/bridge/commands";
import { deleteDuplicatePages, scanSeriesDuplicates } from "../../app/bridge/toolCommands";
import { useLocalCovers } from "../../app/model/covers";
import { plural } from "../../app/pieces/format";
import { useFrame, type SeriesCard } from "../../app/Frame";
import { stopDuplicateScan, type Progress } from "../../app/bridge/jobs";
import { SelectionBar } from "../../app/pieces/SelectionBar";
import { NoticeBar, PageHeader } from "../../app/pieces/pieces";
import { readNumber, readText, writeNumber } from "../../app/bridge/storage";
import { push } from "../../app/pieces/toasts";
import { EmptyPanel, SeriesPicker } from "../SeriesPicker";
import {
  deleteBody,
  deletePlan,
  deleteTitle,
  deleteToast,
  LEFT_PANE,
  paneLayout,
  pageKey,
  pageSel,
  pruneReport,
  reportSummary,
  RIGHT_PANE,
  scanSummary,
  statusLine,
  storedWidth,
  threadCounts,
  toggle,
  type DupPage,
  type DupReport,
} from "./model";
import { Groups } from "./Groups";
import { PagePreview } from "./PagePreview";
import { PaneDivider } from "./PaneDivider";
import { ScanOptions } from "./ScanOptions";
import { ScanProgress } from "./ScanProgress";
import "./duplicates.css";

const THREADS_KEY = "kavrel.dedup.threads";
const LEFT_KEY = "kavrel.dedup.leftW";
const RIGHT_KEY = "kavrel.dedup.rightW";

const storedThreads = () => readNumber(THREADS_KEY, 0);

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export default function DuplicatesPage() {
  const frame = useFrame();
  const covers = useLocalCovers(frame.library);
  const [series, setSeries] = useState<SeriesCard | null>(null);
  const [exact, setExact] = useState(true);
  const [similar, setSimilar] = useState(false);
  const [threshold, setThreshold] = useState(5);
  const [cores, setCores] = useState(0);
  const [threads, setThreads] = useState(storedThreads);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [report, setReport] = useState<DupReport | null>(null);
  const [error, setError] = useState("");
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [deleting, setDeleting] = useState(false);
  const [preview, setPreview] = useState<DupPage | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const seq = useRef(0);

  useEffect(() => {
    let live = true;
    void cpuCount().then((n) => {
      if (!live) return;
      const count = Math.max(1, Math.floor(Number(n) || 1));
      setCores(count);
      // The first visit stores the recommended count, so the scan sends what the slider shows.
      if (storedThreads() <= 0) {
        const rec = threadCounts(count, 0).recommended;
        writeNumber(THREADS_KEY, rec);
        setThreads(rec);
      }
    });
    return () => {
      live = false;
    };
  }, []);

  const title = series?.title || "";
  const groups = useMemo(() => report?.groups ?? [], [report]);
  const summary = scanSummary(exact, similar, threshold);

  const choose = (s: SeriesCard) => {
    if (scanning) return;
    setSeries(s);
    setError("");
    setReport(null);
    setSelected(new Set());
    setPreview(null);
  };

  const scan = async () => {
    if (!series?.path || scanning) return;
    if (!exact && !similar) {
      setError("Pick at least one: exact or similar.");
      return;
    }
    const mine = ++seq.current;
    setOptionsOpen(false);
    setScanning(true);
    setError("");
    setReport(null);
    setSelected(new Set());
    setPreview(null);
    setProgress({ done: 0, total: 0, label: "Starting…" });
    try {
      const answer = await scanSeriesDuplicates(series.path, { exact, similar, threshold }, (p) => {
        if (seq.current === mine) setProgress(p);
      });
      if (seq.current !== mine) return;
      const got = answer as DupReport | null;
      setReport(got);
      if (got?.cancelled) push("Scan cancelled.");
      else if (got && got.groups.length === 0) push("No duplicates found.");
    } catch (e) {
      if (seq.current === mine) setError(message(e));
    } finally {
      if (seq.current === mine) {
        setScanning(false);
        setProgress(null);
      }
    }
  };

  const stop = () => void stopDuplicateScan().catch(() => {});

  const remove = async () => {
    if (!series || selected.size === 0 || deleting) return;
    const plan = deletePlan(groups, selected);
    const ok = await frame.askConfirm({
      title: deleteTitle(plan.pages.length),
      body: deleteBody(plan.emptied),
      detail: title,
      okLabel: "Delete permanently",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (ok !== true) return;
    setDeleting(true);
    try {
      const result = await deleteDuplicatePages(plan.pages.map(pageSel));
      if (!result) return;
      const warnings = Array.isArray(result.warnings) ? result.warnings : [];
      const toast = deleteToast({ ...result, warnings });
      push(toast.message, { kind: toast.kind });
      for (const w of warnings) push(w, { kind: "error", duration: 6000 });
      if (report) {
        const pruned = pruneReport(report, plan.pages, warnings);
        setReport(pruned.report);
        setPreview((p) => (p && pruned.removed.has(pageKey(p)) ? null : p));
      }
      setSelected(new Set());
    } catch (e) {
      setError(message(e));
    } finally {
      setDeleting(false);
    }
  };

  // Panes
  const area = useRef<HTMLDivElement>(null);
  const [areaW, setAreaW] = useState(0);
  const [leftW, setLeftW] = useState(() => storedWidth(readText(LEFT_KEY), LEFT_PANE));
  const [rightW, setRightW] = useState(() => storedWidth(readText(RIGHT_KEY), RIGHT_PANE));
  const resizeLeft = (w: number) => {
    setLeftW(w);
    writeNumber(LEFT_KEY, w);
  };
  const resizeRight = (w: number) => {
    setRightW(w);
    writeNumber(RIGHT_KEY, w);
  };
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const update = () => setAreaW(el.getBoundingClientRect().width);
    update();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(el);
    window.addEventListener("resize", update);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", update);
    };
  }, []);
  const layout = paneLayout(areaW, leftW, rightW);

  const selectable = groups.some((g) => g.pages.some((p) => p.deletable));
  const canScan = !!series?.path && (exact || similar);
  const status = statusLine(title, scanning, progress, report);

  return (
    <div className="kav-dup">
      <PageHeader
        title="Duplicate pages"
        subtitle="Find pages that repeat across a series' chapters — recurring credits, ads or re-uploads — and remove them."
      />
      <div className="kav-dup-area" ref={area}>
        <aside className="kav-dup-left" style={{ width: leftW }}>
          <SeriesPicker
            series={frame.library}
            coverOf={(s) =>
              (typeof s.cover === "string" && s.cover) || (s.path ? covers.get(s.path) : "") || ""
            }
            chosenPath={series?.path}
            busy={scanning}
            label="Series to scan"
            onChoose={choose}
          />
        </aside>
        <PaneDivider
          label="Resize series list"
          width={leftW}
          range={LEFT_PANE}
          leftward={false}
          onChange={resizeLeft}
        />
        <main className="kav-dup-middle">
          <div className="kav-dup-head">
            <div className="kav-dup-head-text">
              <h2>{title || "No series picked"}</h2>
              {report && groups.length > 0 && <span className="kav-dup-dim">{reportSummary(groups)}</span>}
            </div>
            <ScanOptions
              open={optionsOpen}
              setOpen={setOptionsOpen}
              summary={summary}
              exact={exact}
              setExact={setExact}
              similar={similar}
              setSimilar={setSimilar}
              threshold={threshold}
              setThreshold={setThreshold}
              cores={cores}
              threads={threads}
              setThreads={(n) => {
                writeNumber(THREADS_KEY, n);
                setThreads(n);
              }}
            />
            {scanning ? (
              <button type="button" className="kav-btn" onClick={stop}>
                Stop
              </button>
            ) : (
              <button
                type="button"
                className="kav-btn accent-solid"
                // Without a scan type the press still counts: it says what is missing.
                disabled={!series?.path}
                aria-disabled={!canScan}
                title={!series?.path ? "Pick a series first" : !canScan ? "Pick exact or similar" : undefined}
                onClick={() => void scan()}
              >
                {report ? "Re-scan" : "Scan"}
              </button>
            )}
          </div>
          {error && <NoticeBar tone="danger">{error}</NoticeBar>}
          <div className="kav-dup-body">
            {scanning ? (
              <ScanProgress title={title} progress={progress} />
            ) : report && groups.length > 0 ? (
              <Groups
                report={report}
                selected={selected}
                setSelected={setSelected}
                selectable={selectable}
                previewKey={preview ? pageKey(preview) : ""}
                onPreview={setPreview}
              />
            ) : report && !report.cancelled ? (
              <EmptyPanel
                icon="check"
                tone="green"
                title="No duplicates found"
                body="Every page in this series is unique with these settings."
              />
            ) : series ? (
              <EmptyPanel
                icon="copies"
                title={`Scan ${title} for duplicates`}
                body={`${summary}. Each group keeps its first page, so you only pick the copies.`}
              />
            ) : (
              <EmptyPanel
                icon="copies"
                title="Pick a series to scan for repeated pages"
                steps={[
                  "Pick a series on the left",
                  "Choose Exact (fast) or Similar (slower, finds re-scans)",
                  "Review the groups, then delete the copies you don't need",
                ]}
              />
            )}
          </div>
          {selected.size > 0 && (
            <div className="kav-dup-selbar">
              <SelectionBar
                count={selected.size}
                noun={plural(selected.size, "page")}
                onClear={() => setSelected(new Set())}
                parts={[
                  {
                    type: "button",
                    icon: "trash",
                    tone: "danger",
                    label: deleting ? "Deleting…" : "Delete permanently",
                    disabled: deleting,
                    action: () => void remove(),
                  },
                ]}
              />
            </div>
          )}
        </main>
        {preview && !layout.overlay && (
          <PaneDivider
            label="Resize page preview"
            width={rightW}
            range={RIGHT_PANE}
            leftward
            onChange={resizeRight}
          />
        )}
        {preview && (
          <PagePreview
            page={preview}
            width={layout.previewW}
            overlay={layout.overlay}
            selected={selected.has(pageKey(preview))}
            onToggle={() => setSelected((s) => toggle(s, preview))}
            onClose={() => setPreview(null)}
          />
        )}
      </div>
      <div className="kav-dup-sr" role="status" aria-live="polite">
        {status}
      </div>
    </div>
  );
}
