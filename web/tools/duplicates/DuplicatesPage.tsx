// The duplicates page: pick a series, scan it for pages that repeat across chapters, review the
// groups with a preview and delete the copies for good. The rules live in model.ts.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent,
  type Ref,
} from "react";

import { cpuCount } from "../../app/bridge/commands";
import { dedupPageImage, deleteDuplicatePages, scanSeriesDuplicates } from "../../app/bridge/toolCommands";
import { useLocalCovers } from "../../app/model/covers";
import { countOf, plural } from "../../app/pieces/format";
import { useFrame, type SeriesCard } from "../../app/Frame";
import { stopDuplicateScan, type Progress } from "../../app/bridge/jobs";
import { Icon, InfoTip, NoticeBar, PageHeader, SelectionBar, VirtualGrid } from "../../app/pieces/pieces";
import { readNumber, readText, writeNumber } from "../../app/bridge/storage";
import { push } from "../../app/pieces/toasts";
import { EmptyPanel, SeriesPicker } from "../SeriesPicker";
import {
  addGroup,
  clampWidth,
  deleteBody,
  deletePlan,
  deleteTitle,
  deleteToast,
  dividerKey,
  groupLine,
  LEFT_PANE,
  paneLayout,
  pageKey,
  pageSel,
  percentOf,
  pickAll,
  pruneReport,
  reportSummary,
  RIGHT_PANE,
  scanSummary,
  sensitivityWord,
  statusLine,
  storedWidth,
  threadCounts,
  toggle,
  type DupGroup,
  type DupPage,
  type DupReport,
  type WidthRange,
} from "./model";
import "./duplicates.css";

const THREADS_KEY = "kavrel.dedup.threads";
const LEFT_KEY = "kavrel.dedup.leftW";
const RIGHT_KEY = "kavrel.dedup.rightW";

const storedThreads = () => readNumber(THREADS_KEY, 0);

const EXACT_TIP =
  "Finds pages that are byte-for-byte the same file — the same image saved twice, e.g. a credits or ad page repeated in every chapter. Fast: it only compares file contents, no image decoding.";
const SIMILAR_TIP =
  "Also finds pages that look the same but aren't identical files — re-scans, re-compressed or slightly resized copies, a scanlator's page with a different watermark. Slower: every page is decoded to compare how it looks.";
const SENSITIVITY_TIP =
  "Each page gets a visual fingerprint (a perceptual hash); two pages are grouped when their fingerprints differ by no more than this. Strict matches only near-identical pages; balanced is a good start; loose catches small edits too but may group pages that aren't real duplicates. Raise it if duplicates are missed, lower it if unrelated pages get grouped.";
const cpuTip = (r: number) =>
  `How many processor cores the scan may use. More cores = faster scan, but your computer can feel slower meanwhile; fewer keeps Kavrel and the reader smooth. One core is always left free. Recommended: ${r}.`;
const READ_ONLY = "Read-only (CBR/7z) — can't delete";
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

// ---------------------------------------------------------------------------------------------

function PaneDivider({
  label,
  width,
  range,
  leftward,
  onChange,
}: {
  label: string;
  width: number;
  range: WidthRange;
  leftward: boolean;
  onChange(width: number): void;
}) {
  const drag = useRef<{ x: number; w: number } | null>(null);
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    drag.current = null;
    document.body.classList.remove("split-resizing");
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  };
  return (
    <div
      className="kav-dup-divider"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={range.min}
      aria-valuemax={range.max}
      aria-valuenow={width}
      tabIndex={0}
      title="Drag to resize"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        drag.current = { x: e.clientX, w: width };
        e.currentTarget.setPointerCapture?.(e.pointerId);
        document.body.classList.add("split-resizing");
        e.preventDefault();
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        const dx = e.clientX - drag.current.x;
        onChange(clampWidth(drag.current.w + (leftward ? -dx : dx), range));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(e) => {
        const next = dividerKey(e.key, e.shiftKey, width, range, leftward);
        if (next === null) return;
        e.preventDefault();
        onChange(next);
      }}
    />
  );
}

function ScanOptions(props: {
  open: boolean;
  setOpen(open: boolean): void;
  summary: string;
  exact: boolean;
  setExact(on: boolean): void;
  similar: boolean;
  setSimilar(on: boolean): void;
  threshold: number;
  setThreshold(t: number): void;
  cores: number;
  threads: number;
  setThreads(n: number): void;
}) {
  const { open, setOpen } = props;
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const first = useRef<HTMLInputElement>(null);
  const t = threadCounts(props.cores, props.threads);
  const close = useCallback(() => setOpen(false), [setOpen]);

  useEffect(() => {
    if (!open) return;
    first.current?.focus();
    const onDown = (e: globalThis.PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
      button.current?.focus();
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, close]);

  return (
    <div className="kav-dup-options" ref={box}>
      <button
        ref={button}
        type="button"
        className="kav-btn"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name="sparkle" size={14} /> {props.summary}
      </button>
      {open && (
        <div className="kav-dup-popover" role="dialog" aria-label="Scan options">
          <OptionSwitch
            ref={first}
            label="Exact"
            tip={EXACT_TIP}
            checked={props.exact}
            onChange={props.setExact}
          />
          <OptionSwitch
            label="Similar"
            tip={SIMILAR_TIP}
            checked={props.similar}
            onChange={props.setSimilar}
          />
          {props.similar && (
            <div className="kav-dup-opt slider">
              <label>
                <span className="kav-dup-opt-row">
                  Sensitivity
                  <span className="kav-dup-dim">
                    {sensitivityWord(props.threshold)} · ≤{props.threshold}
                  </span>
                </span>
                <input
                  type="range"
                  min={1}
                  max={12}
                  value={props.threshold}
                  onChange={(e) => props.setThreshold(Number(e.target.value))}
                />
              </label>
              <InfoTip label="About Sensitivity" body={SENSITIVITY_TIP} />
            </div>
          )}
          {props.cores > 2 && (
            <div className="kav-dup-opt slider">
              <label>
                <span className="kav-dup-opt-row">
                  CPU usage
                  <span className="kav-dup-dim">
                    {t.shown}/{props.cores} cores{t.shown === t.recommended ? " · rec." : ""}
                  </span>
                </span>
                <input
                  type="range"
                  min={1}
                  max={t.max}
                  value={t.shown}
                  onChange={(e) => props.setThreads(Number(e.target.value))}
                />
              </label>
              <InfoTip label="About CPU usage" body={cpuTip(t.recommended)} />
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function OptionSwitch({
  ref,
  label,
  tip,
  checked,
  onChange,
}: {
  ref?: Ref<HTMLInputElement>;
  label: string;
  tip: string;
  checked: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <div className="kav-dup-opt">
      <label>
        <input
          ref={ref}
          type="checkbox"
          role="switch"
          checked={checked}
          onChange={(e) => onChange(e.target.checked)}
        />
        {label}
      </label>
      <InfoTip label={`About ${label}`} body={tip} />
    </div>
  );
}

function ScanProgress({ title, progress }: { title: string; progress: Progress | null }) {
  const done = progress?.done ?? 0;
  const total = progress?.total ?? 0;
  const pct = percentOf(done, total);
  return (
    <div className="kav-dup-progress">
      <h3>Scanning {title}…</h3>
      <div
        className="kav-dup-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
      >
        <span style={{ width: `${pct}%` }} />
      </div>
      <p className="kav-dup-dim">
        {pct}% · {progress?.label || "Working…"} · {done} / {total}
      </p>
    </div>
  );
}

const GROUP_H = 262;

function Groups({
  report,
  selected,
  setSelected,
  selectable,
  previewKey,
  onPreview,
}: {
  report: DupReport;
  selected: Set<string>;
  setSelected(s: Set<string>): void;
  selectable: boolean;
  previewKey: string;
  onPreview(p: DupPage): void;
}) {
  return (
    <div className="kav-dup-groups">
      <div className="kav-dup-groups-bar">
        <span className="kav-dup-dim">
          {countOf(report.scanned_pages, "page")} · {countOf(report.chapters, "chapter")} scanned
        </span>
        <span className="kav-dup-spacer" />
        <button
          type="button"
          className="kav-selbtn"
          disabled={!selectable}
          title="Pick every copy but the first page of each group"
          onClick={() => setSelected(pickAll(report.groups, true))}
        >
          Select copies
        </button>
        <button
          type="button"
          className="kav-selbtn"
          disabled={!selectable}
          title="Pick every page, the first ones too — nothing of these pages is left"
          onClick={() => setSelected(pickAll(report.groups, false))}
        >
          Select every page
        </button>
        {selected.size > 0 && (
          <button type="button" className="kav-selbtn" onClick={() => setSelected(new Set())}>
            Clear
          </button>
        )}
      </div>
      <VirtualGrid
        items={report.groups}
        columns={1}
        gap={12}
        estimate={() => GROUP_H}
        itemKey={(g) => g.id}
        render={(g) => (
          <GroupRow
            group={g}
            selected={selected}
            setSelected={setSelected}
            previewKey={previewKey}
            onPreview={onPreview}
          />
        )}
      />
    </div>
  );
}

function GroupRow({
  group,
  selected,
  setSelected,
  previewKey,
  onPreview,
}: {
  group: DupGroup;
  selected: Set<string>;
  setSelected(s: Set<string>): void;
  previewKey: string;
  onPreview(p: DupPage): void;
}) {
  const readOnly = group.pages.filter((p) => !p.deletable).length;
  return (
    <section className="kav-dup-group" style={{ height: GROUP_H }} aria-label={`Group ${group.id + 1}`}>
      <header className="kav-dup-group-head">
        <span className={"kav-dup-kind " + group.kind}>
          {group.kind === "exact" ? "Identical" : "Similar"}
        </span>
        <span className="kav-dup-dim">{groupLine(group)}</span>
        {readOnly > 0 && (
          <span
            className="kav-dup-readonly"
            title="CBR/7z archives can't be rewritten, so these pages can't be deleted"
          >
            <Icon name="lock" size={12} /> {readOnly}
          </span>
        )}
        <span className="kav-dup-spacer" />
        <button
          type="button"
          className="kav-link"
          onClick={() => setSelected(addGroup(selected, group, true))}
        >
          Select copies
        </button>
        <button
          type="button"
          className="kav-link"
          onClick={() => setSelected(addGroup(selected, group, false))}
        >
          All
        </button>
      </header>
      <div className="kav-dup-tiles">
        {group.pages.map((p, i) => {
          const key = pageKey(p);
          const picked = selected.has(key);
          return (
            <div
              key={key}
              className={
                "kav-dup-tile" +
                (picked ? " picked" : "") +
                (previewKey === key ? " previewed" : "") +
                (p.deletable ? "" : " readonly")
              }
              title={`${p.chapter_label} · ${p.name}`}
            >
              <button
                type="button"
                className="kav-dup-thumb"
                aria-label={`Open ${p.chapter_label} · ${p.name}`}
                onClick={() => onPreview(p)}
              >
                {p.thumb ? (
                  <img src={p.thumb} alt="" draggable={false} />
                ) : (
                  <span className="kav-dup-nothumb" />
                )}
              </button>
              {i === 0 && !picked && (
                <span className="kav-dup-keep" title="Kept: the copies are picked, this one stays">
                  keep
                </span>
              )}
              {p.deletable ? (
                <input
                  type="checkbox"
                  className="kav-dup-check"
                  checked={picked}
                  aria-label={picked ? "Deselect" : "Select for deletion"}
                  title={picked ? "Deselect" : "Select for deletion"}
                  onChange={() => setSelected(toggle(selected, p))}
                />
              ) : (
                <span className="kav-dup-lock" title={READ_ONLY} aria-label={READ_ONLY} role="img">
                  <Icon name="lock" size={12} />
                </span>
              )}
              <span className="kav-dup-tile-label">{p.chapter_label}</span>
            </div>
          );
        })}
      </div>
    </section>
  );
}

function PagePreview({
  page,
  width,
  overlay,
  selected,
  onToggle,
  onClose,
}: {
  page: DupPage;
  width: number;
  overlay: boolean;
  selected: boolean;
  onToggle(): void;
  onClose(): void;
}) {
  const key = pageKey(page);
  const [image, setImage] = useState<{ key: string; src: string } | null>(null);
  useEffect(() => {
    let current = true;
    void dedupPageImage(pageSel(page)).then((src) => {
      if (current) setImage({ key, src: typeof src === "string" ? src : "" });
    });
    return () => {
      current = false;
    };
  }, [key, page]);
  const loaded = image?.key === key ? image : null;
  return (
    <aside
      className={"kav-dup-preview" + (overlay ? " overlay" : "")}
      style={{ width }}
      aria-label="Page preview"
    >
      <header className="kav-dup-preview-head">
        <div className="kav-dup-preview-name">
          <strong>{page.chapter_label}</strong>
          <span className="kav-dup-dim">{page.name}</span>
        </div>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label="Close preview"
          title="Close preview"
          onClick={onClose}
        >
          <Icon name="close" />
        </button>
      </header>
      <div className="kav-dup-preview-image">
        {!loaded ? (
          <span className="kav-dup-dim">Loading…</span>
        ) : loaded.src ? (
          <img src={loaded.src} alt={`${page.chapter_label} · ${page.name}`} />
        ) : (
          <span className="kav-dup-dim">Couldn't load this page.</span>
        )}
      </div>
      {page.deletable ? (
        <button type="button" className={"kav-btn" + (selected ? " danger-solid" : "")} onClick={onToggle}>
          {selected ? "Selected for deletion" : "Select for deletion"}
        </button>
      ) : (
        <p className="kav-dup-readonly-note">
          <Icon name="lock" size={12} /> {READ_ONLY}
        </p>
      )}
    </aside>
  );
}
